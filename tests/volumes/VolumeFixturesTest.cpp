// Volume lists of disks partitioned and formatted by sfdisk, sgdisk, mkntfs,
// mkfs.fat, mkfs.exfat and mke2fs, against what those tools made
// (volumes.txt: start, length in sectors, file system, per line).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "app/CBrindleApp.h"
#include "support/Fixtures.h"
#include "volumes/VolumeSelection.h"

namespace brindle {
namespace {

struct Expected {
  uint64_t start, length;
  std::string fs;
};

std::vector<Expected> expectedVolumes(const std::string& name) {
  std::istringstream in(test::oracleText(name, "volumes.txt"));
  std::vector<Expected> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    Expected e;
    if (l >> e.start >> e.length >> e.fs && e.fs != "MSR") out.push_back(e);
  }
  return out;
}

std::string listedName(const std::string& fs) {
  static const std::map<std::string, std::string> kNames = {
      {"NTFS", "NTFS"}, {"FAT12", "FAT12"}, {"FAT16", "FAT16"}, {"FAT32", "FAT32"}, {"exFAT", "FAT64"}, {"ext4", "extX"}};
  return kNames.at(fs);
}

std::vector<VolumeRecord> scan(const std::string& name, const ScanSettings& settings) {
  CBrindleApp app;
  RecordingMessageSink messages;
  EXPECT_TRUE(app.openReader(test::fixturePath(name), messages));
  if (!app.currentReader) return {};
  NullProgressSink progress;
  StopFlag stop{false};
  return scanVolumes(*app.currentReader, app.totalSectors, settings, progress, stop);
}

void expectListed(const std::string& name, const std::vector<VolumeRecord>& got, const std::vector<Expected>& want) {
  ASSERT_EQ(got.size(), want.size()) << name;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].volumeName, std::to_string(i));
    EXPECT_EQ(got[i].startSector, want[i].start) << name << " volume " << i;
    EXPECT_EQ(got[i].fileSystem, listedName(want[i].fs)) << name << " volume " << i;
    const auto mb = static_cast<int64_t>(sizeTextMegabytes(got[i].sizeText));
    EXPECT_NEAR(mb, static_cast<int64_t>(want[i].length / 2048), 1) << name << " volume " << i << ": " << got[i].sizeText;
  }
}

class StandardScan : public ::testing::TestWithParam<const char*> {};

TEST_P(StandardScan, ListsTheDataPartitions) {
  const std::string name = GetParam();
  expectListed(name, scan(name, {}), expectedVolumes(name));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, StandardScan,
                         ::testing::Values("mbr-mixed", "gpt-mixed", "mbr-firstempty", "ext4-bare", "fat16-oddfat"),
                         test::FixtureParamName());

TEST(StandardScan, GptBoxTickedGivesTheSameList) {
  ScanSettings gpt;
  gpt.gpt = true;
  expectListed("gpt-mixed", scan("gpt-mixed", gpt), expectedVolumes("gpt-mixed"));
}

TEST(Sweep, FindsTheVolumeOfAZeroedMbr) {
  ScanSettings sweep;
  sweep.advanced = true;
  EXPECT_TRUE(scan("mbr-zeroed", {}).empty()) << "nothing left in the partition table";
  expectListed("mbr-zeroed", scan("mbr-zeroed", sweep), expectedVolumes("mbr-zeroed"));

  sweep.noSkip = true;
  const auto all = scan("mbr-zeroed", sweep);
  ASSERT_EQ(all.size(), 2u) << "without skipping, the backup boot sector is listed too";
  const auto want = expectedVolumes("mbr-zeroed");
  EXPECT_EQ(all[1].startSector, want[0].start + want[0].length - 1);
}

TEST(Sweep, FindsAVolumeThroughItsBackupBootSector) {
  for (bool noSkip : {false, true}) {
    ScanSettings sweep;
    sweep.advanced = true;
    sweep.noSkip = noSkip;
    expectListed("mbr-zeroed-noboot", scan("mbr-zeroed-noboot", sweep), expectedVolumes("mbr-zeroed-noboot"));
  }
}

TEST(Sweep, FindsEveryVolumeOfAPartitionedDisk) {
  ScanSettings sweep;
  sweep.advanced = true;
  auto want = expectedVolumes("mbr-mixed");
  const auto got = scan("mbr-mixed", sweep);
  expectListed("mbr-mixed", got, want);
}

}  // namespace
}  // namespace brindle
