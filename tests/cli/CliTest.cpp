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

namespace brindle {
namespace {

TEST(CliVolumes, JsonListsTheVolumesInOrder) {
  const auto r = test::run(test::cliPath().string() + " volumes --json " + test::fixturePath("mbr-mixed").string());
  ASSERT_EQ(r.status, 0);
  const auto j = nlohmann::json::parse(r.out);
  ASSERT_EQ(j.size(), 4u);
  EXPECT_EQ(j[0]["index"], 0);
  EXPECT_EQ(j[0]["fs"], "NTFS");
  EXPECT_EQ(j[0]["size_text"], "40   MB");
  EXPECT_EQ(j[0]["start_sector"], 2048);
  EXPECT_EQ(j[3]["fs"], "extX");
  EXPECT_EQ(j[3]["index"], 3);
}

TEST(CliVolumes, TableHasTheFourColumns) {
  const auto r = test::run(test::cliPath().string() + " volumes " + test::fixturePath("ext4-bare").string());
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("VOLUME  FILE_SYSTEM  VOLUME_SIZE  START_SECTOR\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("0       extX         64  MB       0"), std::string::npos) << r.out;
}

TEST(CliVolumes, SweepOptionsNeedTheSweep) {
  const std::string disk = test::fixturePath("mbr-zeroed").string();
  EXPECT_EQ(test::run(test::cliPath().string() + " volumes --no-skip " + disk + " 2>/dev/null").status, 2);
  const auto r = test::run(test::cliPath().string() + " volumes --json --advanced " + disk);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(nlohmann::json::parse(r.out).size(), 1u);
}

}  // namespace
}  // namespace brindle
