/*
 * Tests the boot-record parsers of BootRecords.h against sectors built in a MemoryDisk or in plain
 * byte vectors. Each test writes a record with the disk's helpers, cuts a 512-byte sector out with
 * sectorOf, and checks whether the parser accepts it and what size it reports. FAT acceptance is
 * checked as a single rule against three kinds of input: single-field changes to a valid sector,
 * NTFS, exFAT and MBR sectors, and random bytes.
 */
#include "volumes/BootRecords.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "support/MemoryDisk.h"

namespace brindle::boot {
namespace {

// Sector n covers bytes n*512 to n*512+511. For example, sector 2 starts at byte 1024, where the
// ext superblock of a volume at byte 0 is written.
std::span<const uint8_t> sectorOf(const test::MemoryDisk& d, uint64_t sector) {
  return std::span(d.bytes).subspan(sector * 512, 512);
}

// FAT volumes are known by their structure, whatever tool wrote the OEM name,
// and their type by the cluster count (FAT32 when the 16-bit FAT size is 0).
TEST(FatBootSector, RecognisedByStructureNotByName) {
  // fatSize16 goes into the BPB's 16-bit FAT size, total is the sector count and spc the sectors
  // per cluster. As a worked case, 8000 sectors at 4 per cluster give at most 2000 clusters, below
  // 4085, hence FAT12; 60000 at 4 give at most 15000, hence FAT16.
  struct Case {
    const char* oem;
    uint16_t fatSize16;
    uint32_t total;
    uint8_t spc;
    FatKind kind;
  } cases[] = {
      {"mkfs.fat", 239, 60000, 4, FatKind::Fat16},   // 239 sectors per FAT is FAT16 too
      {"MTOO4043", 128, 40000, 2, FatKind::Fat16},
      {"MSDOS5.0", 200, 81920, 4, FatKind::Fat16},
      {"mkfs.fat", 0, 204800, 1, FatKind::Fat32},
      {"BSD  4.4", 12, 8000, 4, FatKind::Fat12},     // fewer than 4085 clusters
  };
  for (const auto& c : cases) {
    test::MemoryDisk d(4096);
    d.fatBoot(0, c.oem, c.fatSize16, c.total, c.spc, 1600);
    const auto fat = fatBootSector(sectorOf(d, 0));
    ASSERT_TRUE(fat) << c.oem << " " << c.fatSize16;
    EXPECT_EQ(fat->kind(), c.kind) << c.oem << " " << c.fatSize16;
    // The size comes from the total sector count times 512, e.g. 60000 sectors give 30,720,000
    // bytes.
    EXPECT_EQ(fat->sizeBytes(), uint64_t{c.total} * 512);
  }
}

// The one test the volume scanner and the FAT parser share: every volume
// the format tools make passes (a damaged jump or signature alone does not
// hide it), and sectors that are not FAT boot sectors do not.
TEST(FatBootSector, OneRuleForTheScannerAndTheParser) {
  // Offsets are those of the FAT BPB: 11 bytes per sector, 13 sectors per cluster, 14 reserved
  // sectors, 16 table count, 17 root entries, 19 and 32 total sectors, 21 media byte, 22 and 36
  // table size, 510 signature.
  struct Case {
    const char* what;
    std::function<void(test::MemoryDisk&)> change;
    bool accepted;
  } cases[] = {
      {"as mkfs.fat writes it", [](auto&) {}, true},
      {"no 0x55AA, the jump intact", [](auto& d) { d.put16(510, 0); }, true},
      {"no jump, the signature intact", [](auto& d) { d.put8(0, 0x33); }, true},
      {"a near jump (E9)", [](auto& d) { d.put8(0, 0xE9); }, true},
      {"one table", [](auto& d) { d.put8(16, 1); }, true},
      {"four tables", [](auto& d) { d.put8(16, 4); }, true},
      {"floppy media byte F0", [](auto& d) { d.put8(21, 0xF0); }, true},
      {"neither jump nor signature", [](auto& d) { d.put8(0, 0x33); d.put16(510, 0); }, false},
      {"EB without NOP and no signature", [](auto& d) { d.put8(2, 0x00); d.put16(510, 0); }, false},
      {"bytes per sector 300", [](auto& d) { d.put16(11, 300); }, false},
      {"bytes per sector 8192", [](auto& d) { d.put16(11, 8192); }, false},
      {"sectors per cluster 3", [](auto& d) { d.put8(13, 3); }, false},
      {"sectors per cluster 0", [](auto& d) { d.put8(13, 0); }, false},
      {"no reserved sector", [](auto& d) { d.put16(14, 0); }, false},
      {"no table", [](auto& d) { d.put8(16, 0); }, false},
      {"five tables", [](auto& d) { d.put8(16, 5); }, false},
      {"media byte 00", [](auto& d) { d.put8(21, 0x00); }, false},
      {"table size 0", [](auto& d) { d.put16(22, 0); d.put32(36, 0); }, false},
      {"no sectors", [](auto& d) { d.put16(19, 0); d.put32(32, 0); }, false},
      {"FAT16 without root entries", [](auto& d) { d.put16(17, 0); }, false},
  };
  for (const auto& c : cases) {
    test::MemoryDisk d(4096);
    d.fatBoot(0, "mkfs.fat", 239, 60000);
    // The unchanged sector must pass first, so any rejection below comes from the case's change
    // alone.
    ASSERT_TRUE(fatBootSector(sectorOf(d, 0))) << c.what;
    c.change(d);
    EXPECT_EQ(fatBootSector(sectorOf(d, 0)).has_value(), c.accepted) << c.what;
  }
  // Each foreign record goes in its own sector of one 16-sector disk.
  test::MemoryDisk d(8192);
  d.ntfsBoot(0, 100000);
  EXPECT_FALSE(fatBootSector(sectorOf(d, 0))) << "an NTFS boot sector has no reserved sectors";
  d.exfatBoot(1, 100000);
  EXPECT_FALSE(fatBootSector(sectorOf(d, 1))) << "an exFAT boot sector has a zero BPB";
  d.tableEntry(2, 0, 0x07, 2048, 100000);
  EXPECT_FALSE(fatBootSector(sectorOf(d, 2))) << "an MBR: its signature alone makes no FAT";
  // Random sectors that happen to end in 0x55AA.
  std::mt19937 rng(11);
  // The fixed seed makes the 2000 sectors the same on every run. Each sector gets the 0x55AA
  // signature, so only the structural checks can turn it away.
  int taken = 0;
  for (int i = 0; i < 2000; ++i) {
    std::vector<uint8_t> sector(512);
    for (auto& b : sector) b = static_cast<uint8_t>(rng());
    sector[510] = 0x55;
    sector[511] = 0xAA;
    taken += fatBootSector(sector).has_value();
  }
  EXPECT_EQ(taken, 0);
}

TEST(ExtSuperblock, OnlyAPrimarySuperblockWithSaneCounts) {
  struct Case {
    const char* what;
    // Block size is 1024 shifted left by log: log 2 gives 4096, so 5120 blocks give 20,971,520
    // bytes. A nonzero group marks a backup copy.
    uint32_t blocks, log;
    uint16_t group;
    bool accepted;
    uint64_t size;
  } cases[] = {{"4 KiB blocks", 5120, 2, 0, true, 5120ull * 4096},
               {"1 KiB blocks", 8192, 0, 0, true, 8192ull * 1024},
               {"a backup in group 1", 5120, 2, 1, false, 0},
               {"log block size 7", 5120, 7, 0, false, 0},
               {"no blocks", 0, 2, 0, false, 0}};
  for (const auto& c : cases) {
    test::MemoryDisk d(4096);
    d.extSuperblock(0, c.blocks, c.log, c.group);
    // The superblock of a volume at byte 0 sits at byte 1024, which is sector 2.
    const auto sb = extSuperblock(sectorOf(d, 2));
    EXPECT_EQ(sb.has_value(), c.accepted) << c.what;
    if (sb) {
      EXPECT_EQ(sb->sizeBytes(), c.size) << c.what;
    }
  }
  test::MemoryDisk d(4096);
  d.extSuperblock(0, 5120);
  d.put32(1024 + 96, 0x80);  // 64bit: the block count's high half counts
  // The block count's high 32 bits are set to 1, so the count becomes 2^32 + 5120 blocks of 4096
  // bytes.
  d.put32(1024 + 0x150, 1);
  EXPECT_EQ(extSuperblock(sectorOf(d, 2))->sizeBytes(), ((1ull << 32) + 5120) * 4096);
}

TEST(OtherBootRecords, NtfsExfatHfsPlusAndGptEntries) {
  test::MemoryDisk d(8192);
  d.ntfsBoot(0, 204799);
  ASSERT_TRUE(ntfsBootSector(sectorOf(d, 0)));
  EXPECT_EQ(ntfsBootSector(sectorOf(d, 0))->totalSectors, 204799u);
  EXPECT_EQ(ntfsBootSector(sectorOf(d, 0))->sizeBytes(), 204799u * 512);
  d.put16(11, 4096);  // a volume of 4 KiB sectors
  EXPECT_EQ(ntfsBootSector(sectorOf(d, 0))->sizeBytes(), 204799u * 4096);
  // 3000 is not a power of two, so the sector size is refused.
  d.put16(11, 3000);
  EXPECT_FALSE(ntfsBootSector(sectorOf(d, 0)));
  d.put16(11, 512);
  // With the OEM text at byte 3 overwritten, the sector no longer reads as NTFS.
  d.putText(3, "XXXX");
  EXPECT_FALSE(ntfsBootSector(sectorOf(d, 0)));

  d.exfatBoot(1, 65536);
  EXPECT_EQ(exfatBootSector(sectorOf(d, 1))->sizeBytes(), 65536u * 512);

  d.hfsPlusHeader(4, 4096, 2560);  // header in sector 6
  // Size is block size times block count: 4096 × 2560 = 10,485,760 bytes.
  EXPECT_EQ(hfsPlusHeader(sectorOf(d, 6))->sizeBytes, 4096u * 2560);

  // A 128-byte entry, where byte 0 lies in the type GUID. The LBAs at 32 and 40 are little-endian,
  // so a single low byte sets each.
  std::vector<uint8_t> entry(128, 0);
  entry[0] = 0xA2;
  entry[32] = 34;   // StartingLBA
  entry[40] = 200;  // EndingLBA
  const char16_t name[] = u"Basic data partition";
  // Each character is ASCII, so writing the low byte and leaving the high byte zero encodes
  // UTF-16LE from offset 56.
  for (size_t i = 0; name[i]; ++i) entry[56 + 2 * i] = static_cast<uint8_t>(name[i]);
  const auto e = gptEntry(entry);
  EXPECT_FALSE(e.unused);
  EXPECT_EQ(e.startLba, 34u);
  EXPECT_EQ(e.endLba, 200u);
  EXPECT_EQ(e.name, u"Basic data partition");
  // Clearing byte 0 leaves the whole entry zero, and it must read as unused.
  entry[0] = 0;
  EXPECT_TRUE(gptEntry(entry).unused);
}

}  // namespace
}  // namespace brindle::boot
