// brindle-cli as scripts use it: output, JSON fields and exit statuses.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/Fixtures.h"

namespace brindle {
namespace {

std::string cli(const std::string& args) { return test::cliPath().string() + " " + args; }

TEST(CliInfo, JsonCarriesTheContainerGeometry) {
  const auto r = test::run(cli("info --json " + test::fixturePath("ntfs-mbr-dyn32m").string()));
  ASSERT_EQ(r.status, 0);
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["version"], 1);
  EXPECT_EQ(j["virtual_size"], std::stoull(test::oracleText("ntfs-mbr-dyn32m", "virtual_size")));
  EXPECT_EQ(j["block_size"], 32u << 20);
  EXPECT_EQ(j["logical_sector_size"], 512);
  EXPECT_EQ(j["differencing"], false);
}

TEST(CliInfo, OverridesComeFromGlobalOptions) {
  const auto r = test::run(
      cli("--json --disk-size-mb 8 --block-size 1048576 info " + test::fixturePath("ntfs-mbr-dyn32m").string()));
  ASSERT_EQ(r.status, 0);
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["virtual_size"], 8u << 20);
  EXPECT_EQ(j["block_size"], 1u << 20);
}

TEST(CliExitStatus, FailuresAndBadArguments) {
  test::TempDir dir;
  struct Case {
    std::string args;
    int status;
  } cases[] = {
      {"info " + (dir / "missing.vhdx").string(), 1},
      {"info", 2},
      {"frobnicate", 2},
      {"image " + test::fixturePath("ntfs-mbr-dyn1m").string(), 2},
      {"image " + (dir / "missing.vhdx").string() + " --out " + dir.path().string(), 1},
  };
  for (const auto& c : cases) EXPECT_EQ(test::run(cli(c.args) + " 2>/dev/null").status, c.status) << c.args;
}

TEST(CliImage, WritesTheImageNamedAfterTheContainer) {
  test::TempDir dir;
  const auto r = test::run(cli("image " + test::fixturePath("ntfs-mbr-fixed").string() + " --out " +
                               dir.path().string() + " --json"));
  ASSERT_EQ(r.status, 0) << r.out;
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["image"], (dir / "ntfs-mbr-fixed.vhdx.img").string());
  EXPECT_EQ(j["outcome"], "saved");
  EXPECT_EQ(test::sha256OfFile(dir / "ntfs-mbr-fixed.vhdx.img"), test::oracleText("ntfs-mbr-fixed", "raw.sha256"));
}

}  // namespace
}  // namespace brindle
