// Volume lists of disks partitioned and formatted by sfdisk, sgdisk, mkntfs,
// mkfs.fat, mkfs.exfat and mke2fs, against what those tools made
// (volumes.txt: start, length in sectors, file system, per line).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "support/Engines.h"
#include "support/Fixtures.h"
#include "volumes/VolumeScanner.h"

namespace brindle {
namespace {

// One row of volumes.txt, where start and length count 512-byte sectors (expectListed multiplies
// the length by 512).
struct Expected {
  uint64_t start, length;
  std::string fs;
};

// Lines that do not parse as start, length and name are skipped. MSR rows are dropped, since the
// tests compare sizes and expect no volume for them.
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

// Maps a tool's file system name to the name the volume list shows, so exFAT becomes FAT64 and
// ext4 becomes extX. at() throws on any other name, which fails the test.
std::string listedName(const std::string& fs) {
  static const std::map<std::string, std::string> kNames = {
      {"NTFS", "NTFS"}, {"FAT12", "FAT12"}, {"FAT16", "FAT16"}, {"FAT32", "FAT32"}, {"exFAT", "FAT64"}, {"ext4", "extX"}};
  return kNames.at(fs);
}

// Opens a fresh session per call, requires the scan to complete and returns the session's volume
// list.
std::vector<Volume> scan(const std::string& name, const ScanSettings& settings) {
  auto session = test::openFixture(name);
  StandaloneJob job;
  EXPECT_TRUE(session->scanVolumes(settings, job).completed());
  return session->volumes();
}

void expectListed(const std::string& name, const std::vector<Volume>& got, const std::vector<Expected>& want) {
  ASSERT_EQ(got.size(), want.size()) << name;
  for (size_t i = 0; i < want.size(); ++i) {
    // Volumes must be numbered 0, 1, 2… in list order.
    EXPECT_EQ(got[i].index, static_cast<int>(i));
    EXPECT_EQ(got[i].startSector(), want[i].start) << name << " volume " << i;
    EXPECT_EQ(got[i].fileSystemText(), listedName(want[i].fs)) << name << " volume " << i;
    // The partition's length, or the file system's own (NTFS leaves out its backup boot sector).
    EXPECT_NEAR(static_cast<double>(got[i].sizeBytes), static_cast<double>(want[i].length * 512), 1048576.0)
        << name << " volume " << i << ": " << got[i].sizeText();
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
  // With the table zeroed, only the sweep can find the volume.
  EXPECT_TRUE(scan("mbr-zeroed", {}).empty()) << "nothing left in the partition table";
  expectListed("mbr-zeroed", scan("mbr-zeroed", sweep), expectedVolumes("mbr-zeroed"));

  sweep.noSkip = true;
  const auto all = scan("mbr-zeroed", sweep);
  // With noSkip set, the sweep does not jump over the found volume, so the NTFS copy in the
  // partition's last sector shows as a second entry.
  ASSERT_EQ(all.size(), 2u) << "without skipping, the backup boot sector is listed too";
  const auto want = expectedVolumes("mbr-zeroed");
  EXPECT_EQ(all[1].startSector(), want[0].start + want[0].length - 1);
}

TEST(Sweep, FindsAVolumeThroughItsBackupBootSector) {
  for (bool noSkip : {false, true}) {
    ScanSettings sweep;
    sweep.advanced = true;
    sweep.noSkip = noSkip;
    // Both settings must yield exactly the listed volumes, found through the backup copy.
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

// A custom volume without a size on a disk whose block table reaches far
// past its virtual end: measured from its boot sector, or, where that cannot
// be read, up to the disk's end and never beyond.
TEST(CustomVolume, MeasuredOrToTheDisksEnd) {
  auto session = test::openFixture("fat16-rich");
  const uint64_t disk = session->facts().virtualSize;
  const Volume measured = session->customVolume(2048, FileSystemKind::Fat16);
  const auto partitions = scan("fat16-rich", {});
  ASSERT_FALSE(partitions.empty());
  EXPECT_GT(measured.sizeBytes, 0u);
  EXPECT_LE(measured.sizeBytes, partitions[0].sizeBytes) << "the boot sector's own size";
  EXPECT_EQ(measured.sizeText(), std::to_string(measured.sizeBytes / 1048576));
  const Volume unmeasured = session->customVolume(1, FileSystemKind::Fat16);
  // Nothing can be measured at sector 1, so the size runs from byte 512 to the disk's end.
  EXPECT_EQ(unmeasured.sizeBytes, disk - 512) << "nothing to measure at sector 1";
  const Volume past = session->customVolume(disk / 512 + 10, FileSystemKind::Fat16);
  // A start beyond the disk's last sector gives a size of 0.
  EXPECT_EQ(past.sizeBytes, 0u);
  const Volume asked = session->customVolume(2048, FileSystemKind::Fat16, uint64_t{1} << 40);
  // A 1 TiB request is cut to the disk's size minus the 1,048,576 bytes before sector 2048.
  EXPECT_EQ(asked.sizeBytes, disk - 2048 * 512) << "a size given is cut at the disk's end";
}

}  // namespace
}  // namespace brindle
