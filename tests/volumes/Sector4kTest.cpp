// Disks of 4096-byte logical sectors, partitioned by sgdisk and sfdisk on
// 4 KiB loop devices: the partition tables, the volume list, the sweep and
// custom volumes all count 4096-byte sectors, and the volumes' files come
// back as The Sleuth Kit reads them (mmls -b 4096, fls/icat -b 4096).
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "browse/SelectionSaver.h"
#include "browse/Walk.h"
#include "disk/MemoryReader.h"
#include "support/Engines.h"
#include "support/Fixtures.h"
#include "volumes/BootRecords.h"
#include "volumes/VolumeScanner.h"

namespace brindle {
namespace {

constexpr uint64_t k4K = 4096;

struct Partition {
  uint64_t start = 0, length = 0;  // 4096-byte sectors, as mmls -b 4096 counts them
  std::string fs;                  // the name the volume list gives it
};

// The partitions of mmls -b 4096 (no Meta or unallocated rows), in its
// order, with the file system each was formatted as (volumes.txt).
std::vector<Partition> mmlsPartitions(const std::string& fixture) {
  static const std::map<std::string, std::string> kListed = {
      {"NTFS", "NTFS"}, {"FAT16", "FAT16"}, {"FAT32", "FAT32"}, {"exFAT", "FAT64"}, {"ext4", "extX"}};
  std::map<uint64_t, std::string> formatted;
  std::istringstream vols(test::oracleText(fixture, "volumes.txt"));
  for (std::string line; std::getline(vols, line);) {
    std::istringstream l(line);
    uint64_t start = 0, length = 0;
    std::string fs;
    if (l >> start >> length >> fs) formatted[start] = kListed.at(fs);
  }
  std::istringstream in(test::oracleText(fixture, "mmls.txt"));
  EXPECT_NE(in.str().find("Units are in 4096-byte sectors"), std::string::npos);
  std::vector<Partition> out;
  for (std::string line; std::getline(in, line);) {
    std::istringstream row(line);
    std::string slot, kind;
    uint64_t start = 0, end = 0, length = 0;
    if (!(row >> slot >> kind >> start >> end >> length)) continue;
    if (kind == "Meta" || kind.starts_with("---")) continue;
    out.push_back({start, length, formatted.count(start) ? formatted[start] : "?"});
  }
  return out;
}

std::vector<Volume> scanOf(Session& session, const ScanSettings& settings) {
  StandaloneJob job;
  EXPECT_TRUE(session.scanVolumes(settings, job).completed());
  return session.volumes();
}

void expectPartitions(const std::string& what, const std::vector<Volume>& got, const std::vector<Partition>& want) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].startSector(), want[i].start) << what << " volume " << i;
    EXPECT_EQ(got[i].startByte, want[i].start * k4K) << what << " volume " << i;
    EXPECT_EQ(got[i].sectorSize, k4K) << what << " volume " << i;
    EXPECT_EQ(got[i].fileSystemText(), want[i].fs) << what << " volume " << i;
    // The partition's length, or the file system's own (NTFS leaves out its
    // backup boot sector): never more than the partition, at most one sector less.
    EXPECT_LE(got[i].sizeBytes, want[i].length * k4K) << what << " volume " << i;
    EXPECT_GE(got[i].sizeBytes, (want[i].length - 1) * k4K) << what << " volume " << i;
  }
}

class Sector4k : public ::testing::TestWithParam<const char*> {};

TEST_P(Sector4k, TheContainerDeclares4096ByteSectors) {
  auto session = test::openFixture(GetParam());
  EXPECT_EQ(session->facts().logicalSectorSize, 4096u);
  EXPECT_EQ(session->wholeDisk().sectorSize(), 4096u);
  EXPECT_EQ(session->facts().virtualSize, std::stoull(test::oracleText(GetParam(), "virtual_size")));
}

// The partition table (GPT header at byte 4096, entries and LBAs in 4 KiB
// sectors; MBR and the extended chain likewise) as mmls -b 4096 reads it.
TEST_P(Sector4k, TheTablesListThePartitionsAsMmlsDoes) {
  auto session = test::openFixture(GetParam());
  expectPartitions(GetParam(), scanOf(*session, {}), mmlsPartitions(GetParam()));
}

// The sweep steps 4096 bytes at a time and finds every volume where the
// table puts it: boot sectors at a sector's start, the ext superblock 1024
// bytes into its volume's first sector.
TEST_P(Sector4k, TheSweepFindsTheVolumesWhereTheTableHasThem) {
  auto session = test::openFixture(GetParam());
  ScanSettings sweep;
  sweep.advanced = true;
  expectPartitions(GetParam(), scanOf(*session, sweep), mmlsPartitions(GetParam()));
}

// Every file of every volume, saved, has the bytes icat -b 4096 gives (and
// the source file had).
TEST_P(Sector4k, EveryFileMatchesIcat) {
  const std::string fixture = GetParam();
  auto session = test::openFixture(fixture);
  const auto volumes = scanOf(*session, {});
  ASSERT_EQ(volumes.size(), mmlsPartitions(fixture).size());
  for (const Volume& v : volumes) {
    const std::string what = fixture + " at " + std::to_string(v.startSector());
    StandaloneJob job;
    ParseOutput out = session->parse(v, ParseSettings{}, job);
    ASSERT_TRUE(out.volume) << what << ": " << out.result.failure;
    test::TempDir dir;
    StandaloneJob saveJob;
    SelectionSaver saver(out.volume->model(), saveJob);
    const SaveSummary s = saver.saveFolderContents(out.volume->model().root(), "/", SaveOptions{dir.path()});
    std::map<std::string, const SavedFile*> byPath;
    for (const SavedFile& f : s.files) byPath[f.path] = &f;
    std::istringstream in(test::oracleText(fixture, "files-" + std::to_string(v.startSector()) + ".sha256"));
    size_t checked = 0;
    for (std::string line; std::getline(in, line);) {
      std::istringstream l(line);
      std::string sha, path;
      l >> sha;
      std::getline(l >> std::ws, path);
      const auto it = byPath.find("/" + path);
      ASSERT_NE(it, byPath.end()) << what << ": not saved: " << path;
      EXPECT_EQ(it->second->status, SaveStatus::Complete) << what << ": " << path;
      EXPECT_EQ(it->second->sha256, sha) << what << ": " << path;
      EXPECT_EQ(test::sha256OfFile(dir / it->second->hostPath), sha) << what << ": " << path;
      ++checked;
    }
    EXPECT_EQ(checked, 4u) << what << ": the oracle names the four files written";
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Sector4k, ::testing::Values("sector4k-gpt", "sector4k-mbr"),
                         test::FixtureParamName());

// Without skipping, the NTFS volume's backup boot sector (its last 4 KiB
// sector) is listed as well, at the sector mmls ends the partition on.
TEST(Sector4kSweep, WithoutSkippingTheNtfsBackupBootSectorIsListedAtItsOwnSector) {
  auto session = test::openFixture("sector4k-gpt");
  ScanSettings sweep;
  sweep.advanced = true;
  sweep.noSkip = true;
  const auto all = scanOf(*session, sweep);
  const auto want = mmlsPartitions("sector4k-gpt");
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[0].startSector(), want[0].start);
  EXPECT_EQ(all[1].fileSystemText(), "NTFS");
  EXPECT_EQ(all[1].startSector(), want[0].start + want[0].length - 1);
}

// The sweep's bounds count 4096-byte sectors: a range of one sector finds
// the one volume that starts there.
TEST(Sector4kSweep, TheRangeCounts4096ByteSectors) {
  struct Case {
    const char* fixture;
    size_t partition;
  } cases[] = {{"sector4k-gpt", 1}, {"sector4k-gpt", 2}, {"sector4k-mbr", 1}};
  for (const Case& c : cases) {
    auto session = test::openFixture(c.fixture);
    const Partition p = mmlsPartitions(c.fixture)[c.partition];
    ScanSettings sweep;
    sweep.advanced = true;
    sweep.sweepFrom = p.start;
    sweep.sweepTo = p.start;
    const auto got = scanOf(*session, sweep);
    ASSERT_EQ(got.size(), 1u) << c.fixture << " " << p.start;
    EXPECT_EQ(got[0].startSector(), p.start) << c.fixture;
    EXPECT_EQ(got[0].fileSystemText(), p.fs) << c.fixture;
  }
}

// A custom volume's start counts the disk's sectors; without a size it is
// measured from its boot sector (mkfs.fat filled the partition).
TEST(Sector4kCustomVolume, StartsAtTheSectorTimes4096) {
  auto session = test::openFixture("sector4k-mbr");
  const Partition fat = mmlsPartitions("sector4k-mbr")[1];
  const Volume v = session->customVolume(fat.start, FileSystemKind::Fat16);
  EXPECT_EQ(v.startByte, fat.start * k4K);
  EXPECT_EQ(v.startSector(), fat.start);
  EXPECT_EQ(v.sizeBytes, fat.length * k4K);
  const uint64_t sectors = session->facts().virtualSize / k4K;
  EXPECT_EQ(session->customVolume(sectors - 1, FileSystemKind::Fat16).sizeBytes, k4K) << "the disk's last sector";
  EXPECT_EQ(session->customVolume(sectors, FileSystemKind::Fat16).sizeBytes, 0u) << "past the disk's end";
}

// A container that declares 512-byte sectors over a disk of 4 KiB ones:
// --sector-size 4096 reads it as the 4 KiB disk it is.
TEST(Sector4kOverride, TheSectorSizeGivenReadsTheTablesIn4096ByteSectors) {
  const std::string as = test::oracleText("sector4k-mbr-declared512", "volumes_as");
  GeometryOverrides overrides;
  overrides.logicalSectorSize = 4096;
  auto session = test::openFixture("sector4k-mbr-declared512", overrides);
  EXPECT_EQ(session->facts().fileLogicalSectorSize, 512u);
  EXPECT_EQ(session->facts().logicalSectorSize, 4096u);
  expectPartitions("overridden", scanOf(*session, {}), mmlsPartitions(as));

  // As declared, the same table entries count 512-byte sectors.
  auto declared = test::openFixture("sector4k-mbr-declared512");
  const auto asDeclared = scanOf(*declared, {});
  ASSERT_FALSE(asDeclared.empty());
  EXPECT_EQ(asDeclared[0].sectorSize, 512u);
  EXPECT_EQ(asDeclared[0].startByte, mmlsPartitions(as)[0].start * 512);
}

// On a disk held in memory: an MBR whose entry counts 4 KiB sectors, an
// exFAT boot sector of shift 12 at that sector, and the same bytes read as
// a disk of 512-byte sectors.
TEST(Sector4kMemory, MbrEntriesCountTheDisksSectors) {
  auto disk = std::make_shared<MemoryReader>(8 * 1048576);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) disk->bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  disk->bytes[446 + 4] = 0x07;
  put32(446 + 8, 256);   // start
  put32(446 + 12, 1024);  // sectors
  disk->bytes[510] = 0x55;
  disk->bytes[511] = 0xAA;
  uint8_t* boot = disk->bytes.data() + 256 * k4K;
  boot[0] = 0xEB;
  boot[1] = 0x76;
  boot[2] = 0x90;
  std::copy_n("EXFAT   ", 8, boot + 3);
  for (int i = 0; i < 8; ++i) boot[72 + i] = static_cast<uint8_t>(uint64_t{1024} >> (8 * i));
  boot[108] = 12;
  boot[109] = 0;
  boot[510] = 0x55;
  boot[511] = 0xAA;
  ASSERT_TRUE(boot::exfatBootSector(std::span<const uint8_t>(boot, 512)));

  struct Case {
    uint32_t sector;
    FileSystemKind kind;
    uint64_t startByte, sizeBytes;
  } cases[] = {{4096, FileSystemKind::Exfat, 256 * k4K, 1024 * k4K},
               {512, FileSystemKind::Ntfs, 256 * 512, 1024 * 512}};  // type 7 without exFAT where it points
  for (const Case& c : cases) {
    disk->sectorBytes = c.sector;
    StandaloneJob job;
    const auto got = scanVolumes(VolumeView(disk), ScanSettings{}, job);
    ASSERT_EQ(got.size(), 1u) << c.sector;
    EXPECT_EQ(got[0].kind, c.kind) << c.sector;
    EXPECT_EQ(got[0].startByte, c.startByte) << c.sector;
    EXPECT_EQ(got[0].sizeBytes, c.sizeBytes) << c.sector;
    EXPECT_EQ(got[0].startSector(), 256u) << c.sector;
  }
}

// The HFS+ volume header lies 1024 bytes into its volume: inside the first
// sector of a disk of 4 KiB sectors, two sectors on on one of 512-byte
// sectors. The sweep finds the volume where it starts on either, and steps
// on to the sector after it: a second volume right behind the first is
// found on both.
TEST(Sector4kMemory, TheSweepFindsHfsPlusHeadersInsideTheFirstSector) {
  auto disk = std::make_shared<MemoryReader>(8 * 1048576);
  auto hfs = [&](uint64_t volumeByte) {
    uint8_t* h = disk->bytes.data() + volumeByte + 1024;
    h[0] = 'H';
    h[1] = '+';
    h[2] = 0;
    h[3] = 4;
    const uint32_t blockSize = 4096, blocks = 256;  // 1 MiB
    for (int i = 0; i < 4; ++i) {
      h[40 + i] = static_cast<uint8_t>(blockSize >> (8 * (3 - i)));
      h[44 + i] = static_cast<uint8_t>(blocks >> (8 * (3 - i)));
    }
  };
  hfs(16 * k4K);
  hfs(16 * k4K + 1048576);
  for (uint32_t sector : {512u, 4096u}) {
    disk->sectorBytes = sector;
    StandaloneJob job;
    ScanSettings sweep;
    sweep.advanced = true;
    const auto got = scanVolumes(VolumeView(disk), sweep, job);
    ASSERT_GE(got.size(), 1u) << sector;
    EXPECT_EQ(got[0].kind, FileSystemKind::HfsPlus) << sector;
    EXPECT_EQ(got[0].startByte, 16 * k4K) << sector;
    EXPECT_EQ(got[0].startSector(), 16 * k4K / sector) << sector;
    EXPECT_EQ(got[0].sizeBytes, 1048576u) << sector;
    ASSERT_EQ(got.size(), 2u) << sector << ": the volume right after the first";
    EXPECT_EQ(got[1].startByte, 16 * k4K + 1048576) << sector;
  }
}

}  // namespace
}  // namespace brindle
