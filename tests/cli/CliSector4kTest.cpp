// brindle-cli on disks of 4096-byte logical sectors: every sector number it
// prints or takes counts 4096-byte sectors, as mmls -b 4096 does.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "support/Fixtures.h"

namespace brindle {
namespace {

std::string cli(const std::string& args) { return test::cliPath().string() + " " + args; }

// The starts of mmls -b 4096's partitions, in its order.
std::vector<uint64_t> mmlsStarts(const std::string& fixture) {
  std::istringstream in(test::oracleText(fixture, "mmls.txt"));
  std::vector<uint64_t> out;
  for (std::string line; std::getline(in, line);) {
    std::istringstream row(line);
    std::string slot, kind;
    uint64_t start = 0, end = 0, length = 0;
    if (row >> slot >> kind >> start >> end >> length && kind != "Meta" && !kind.starts_with("---"))
      out.push_back(start);
  }
  return out;
}

std::vector<uint64_t> jsonStarts(const std::string& out) {
  std::vector<uint64_t> starts;
  for (const auto& v : nlohmann::json::parse(out)) starts.push_back(v["start_sector"].get<uint64_t>());
  return starts;
}

// `volumes`, as JSON and as the table, with the tables and with the sweep.
TEST(CliSector4k, VolumesPrintStartsIn4096ByteSectors) {
  for (const char* fixture : {"sector4k-gpt", "sector4k-mbr"}) {
    const std::string disk = test::fixturePath(fixture).string();
    const auto want = mmlsStarts(fixture);
    ASSERT_FALSE(want.empty());
    for (const char* scan : {"", " --advanced"}) {
      const auto r = test::run(cli("volumes --json" + std::string(scan) + " " + disk));
      ASSERT_EQ(r.status, 0) << fixture << scan;
      EXPECT_EQ(jsonStarts(r.out), want) << fixture << scan;
    }
    const auto table = test::run(cli("volumes " + disk));
    ASSERT_EQ(table.status, 0);
    std::istringstream rows(table.out);
    std::string line;
    std::getline(rows, line);  // the heading
    std::vector<uint64_t> printed;
    while (std::getline(rows, line)) printed.push_back(std::stoull(line.substr(line.find_last_of(' ') + 1)));
    EXPECT_EQ(printed, want) << fixture << "\n" << table.out;
  }
}

// --sweep-from and --sweep-to count 4096-byte sectors.
TEST(CliSector4k, SweepRangeIn4096ByteSectors) {
  const auto want = mmlsStarts("sector4k-gpt");
  ASSERT_EQ(want.size(), 3u);
  const std::string s = std::to_string(want[1]);
  const auto r = test::run(cli("volumes --json --advanced --sweep-from " + s + " --sweep-to " + s + " " +
                               test::fixturePath("sector4k-gpt").string()));
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(jsonStarts(r.out), std::vector<uint64_t>{want[1]});
}

// --at takes a 4096-byte sector: the custom volume lists the files fls
// lists there, and a sector past the disk's end is refused in those units.
TEST(CliSector4k, AtTakesA4096ByteSector) {
  const std::string disk = test::fixturePath("sector4k-mbr").string();
  const auto starts = mmlsStarts("sector4k-mbr");
  ASSERT_EQ(starts.size(), 2u);
  auto r = test::run(cli("ls --json " + disk + " --at " + std::to_string(starts[1]) + " --fs FAT16 --recursive"));
  ASSERT_EQ(r.status, 0);
  std::vector<std::string> listed;
  for (const auto& e : nlohmann::json::parse(r.out))
    if (e["type"] == "file") listed.push_back(e["path"]);
  std::vector<std::string> want;
  std::istringstream in(test::oracleText("sector4k-mbr", "files-" + std::to_string(starts[1]) + ".sha256"));
  for (std::string line; std::getline(in, line);) want.push_back("/" + line.substr(line.find("  ") + 2));
  std::sort(listed.begin(), listed.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(listed, want);

  const uint64_t sectors = std::stoull(test::oracleText("sector4k-mbr", "virtual_size")) / 4096;
  r = test::run(cli("ls " + disk + " --at " + std::to_string(sectors) + " --fs FAT16 2>&1 >/dev/null"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("it has " + std::to_string(sectors) + " sectors of 4096 bytes"), std::string::npos) << r.out;
}

// A container that declares 512-byte sectors: --sector-size 4096 lists the
// volumes of the 4 KiB disk it holds.
TEST(CliSector4k, SectorSizeOverride) {
  const std::string disk = test::fixturePath("sector4k-mbr-declared512").string();
  const auto want = mmlsStarts(test::oracleText("sector4k-mbr-declared512", "volumes_as"));
  const auto r = test::run(cli("--sector-size 4096 volumes --json " + disk));
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(jsonStarts(r.out), want);
  const auto fs = nlohmann::json::parse(r.out);
  EXPECT_EQ(fs[0]["fs"], "FAT64");
  EXPECT_EQ(fs[1]["fs"], "FAT16");
}

}  // namespace
}  // namespace brindle
