// The allocation maps the parsers build from their file system's bitmap or
// table, against The Sleuth Kit's `blkls -A` (dumpe2fs where an ext volume
// has groups whose bitmap was never written, which blkls takes as wholly
// free), and what a damaged or unreadable bitmap gives: never a free unit
// the file system does not vouch for.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "base/ByteReader.h"
#include "fs/ext/ExtDecode.h"
#include "support/Engines.h"
#include "support/Fixtures.h"
#include "support/MemoryDisk.h"

namespace brindle {
namespace {

// tests/fixtures/<name>.oracle/unallocated.txt: "unit_bytes N", "units N",
// then one "first-last" range of unallocated units a line, numbered as the
// tool numbers them from the volume's start.
struct Unallocated {
  uint64_t unitBytes = 0, units = 0;
  std::vector<std::pair<uint64_t, uint64_t>> ranges;

  bool free(uint64_t unit) const {
    const auto it = std::upper_bound(ranges.begin(), ranges.end(), std::make_pair(unit, UINT64_MAX));
    return it != ranges.begin() && std::prev(it)->second >= unit;
  }
};

Unallocated readUnallocated(const std::string& fixture) {
  Unallocated u;
  std::istringstream in(test::oracleText(fixture, "unallocated.txt"));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    if (key == "unit_bytes") {
      fields >> u.unitBytes;
    } else if (key == "units") {
      fields >> u.units;
    } else {
      const size_t dash = key.find('-');
      u.ranges.emplace_back(std::stoull(key.substr(0, dash)), std::stoull(key.substr(dash + 1)));
    }
  }
  std::sort(u.ranges.begin(), u.ranges.end());
  return u;
}

struct Case {
  const char* fixture;
  FileSystemKind kind;
  uint64_t startSector;
};
std::ostream& operator<<(std::ostream& o, const Case& c) { return o << c.fixture; }

const Case kCases[] = {
    {"ntfs-rich", FileSystemKind::Ntfs, 2048},      // 4 KiB clusters, freed gaps of a fragmented file
    {"fat12-small", FileSystemKind::Fat16, 2048},   // FAT12, 2-sector clusters, a sector past the last one
    {"fat16-rich", FileSystemKind::Fat16, 2048},
    {"fat32-rich", FileSystemKind::Fat32, 2048},
    {"exfat", FileSystemKind::Exfat, 2048},         // a chained root directory, deleted files
    {"ext2-1k", FileSystemKind::Ext, 2048},         // 1 KiB blocks (group g from block 1 + 256 g), meta_bg
    {"ext4-rich", FileSystemKind::Ext, 2048},       // 64-byte descriptors, flex_bg
    {"ext4-bare", FileSystemKind::Ext, 0},          // BLOCK_UNINIT groups with superblock copies (dumpe2fs)
    {"hfsplus-mbr", FileSystemKind::HfsPlus, 2048},
};

// The volume runs to the disk's end: each file system must stop its map
// where its own size says, not where the partition or the disk does.
std::unique_ptr<ParsedVolume> parseDisk(const DiskReader& disk, const Case& c) {
  ParseOutput out = test::parseOn(disk, test::volumeAt(c.kind, c.startSector * 512));
  EXPECT_TRUE(out.volume) << c.fixture << ": " << out.result.failure;
  return std::move(out.volume);
}

std::optional<AllocationMap> allocationOf(const ParsedVolume& volume) {
  StandaloneJob job;
  return volume.allocation(job);
}

// Each of the tool's units, as a byte range of the volume, is free in our
// map exactly where the tool calls it unallocated. Our map ends at the last
// whole cluster; what the tool counts past it must be less than a cluster
// (FAT's sectors after the last cluster) and is not compared.
void expectMatches(const AllocationMap& map, const Unallocated& tsk, const std::string& what,
                   const std::vector<std::pair<uint64_t, uint64_t>>& skip = {}) {
  ASSERT_GT(map.unitBytes, 0u) << what;
  ASSERT_EQ(map.used.size(), (map.units + 7) / 8) << what;
  const uint64_t mapEnd = map.firstUnit + map.units * map.unitBytes;
  const uint64_t tskEnd = tsk.units * tsk.unitBytes;
  ASSERT_LE(mapEnd, tskEnd) << what;
  EXPECT_LT(tskEnd - mapEnd, map.unitBytes) << what << ": the map stops short of the volume's last cluster";
  EXPECT_FALSE(map.isFree(mapEnd)) << what;
  uint64_t mismatches = 0, compared = 0, expectedFree = 0;
  for (uint64_t u = 0; u < tsk.units && (u + 1) * tsk.unitBytes <= mapEnd; ++u) {
    if (std::any_of(skip.begin(), skip.end(), [u](const auto& r) { return u >= r.first && u <= r.second; })) continue;
    ++compared;
    const bool expected = tsk.free(u);
    expectedFree += expected;
    // Every byte of the unit, where a unit of ours is smaller than the tool's.
    bool ours = true;
    for (uint64_t at = u * tsk.unitBytes; at < (u + 1) * tsk.unitBytes; at += std::min(tsk.unitBytes, map.unitBytes))
      ours = ours && map.isFree(at);
    if (ours != expected && ++mismatches <= 5)
      ADD_FAILURE() << what << ": unit " << u << " is " << (ours ? "free" : "in use") << " in our map, "
                    << (expected ? "unallocated" : "allocated") << " in the oracle";
  }
  EXPECT_EQ(mismatches, 0u) << what << ", of " << compared << " units compared";
  EXPECT_GT(expectedFree, 0u) << what;
  EXPECT_LT(expectedFree, compared) << what;
}

class AllocationAgainstOracle : public ::testing::TestWithParam<Case> {};

TEST_P(AllocationAgainstOracle, FreeUnitsAreTheOraclesUnallocatedUnits) {
  const Case& c = GetParam();
  const Unallocated tsk = readUnallocated(c.fixture);
  ASSERT_GT(tsk.units, 0u);
  ASSERT_FALSE(tsk.ranges.empty());
  auto session = test::openFixture(c.fixture);
  auto volume = parseDisk(session->wholeDisk().disk(), c);
  ASSERT_TRUE(volume);
  const auto map = allocationOf(*volume);
  ASSERT_TRUE(map) << c.fixture << " gave no allocation map";
  expectMatches(*map, tsk, c.fixture);

  // A stop asked for before the map is built gives none.
  StandaloneJob stopped;
  stopped.requestStop();
  EXPECT_FALSE(volume->allocation(stopped)) << c.fixture;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AllocationAgainstOracle, ::testing::ValuesIn(kCases), [](const auto& p) {
  std::string name = p.param.fixture;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
});

// ----------------------------------------------------------- damage ---

// A fixture's whole disk in memory, to damage.
std::vector<uint8_t> diskBytes(const std::string& fixture) {
  return test::fixtureBytes(fixture, 0, std::stoull(test::oracleText(fixture, "virtual_size")));
}

uint64_t freeUnits(const AllocationMap& map) {
  uint64_t n = 0;
  for (uint64_t u = 0; u < map.units; ++u) n += !map.unitUsed(u);
  return n;
}

// Where a damaged bitmap can no longer be read, nothing may count as free.
void expectNothingFree(const std::optional<AllocationMap>& map, const std::string& what) {
  if (map) {
    EXPECT_EQ(freeUnits(*map), 0u) << what;
  }
}

constexpr uint64_t kVolume = 2048 * 512;

uint32_t le32At(const std::vector<uint8_t>& d, uint64_t at) {
  return ByteReader(std::span(d).subspan(static_cast<size_t>(at), 4)).le32(0);
}
uint16_t le16At(const std::vector<uint8_t>& d, uint64_t at) {
  return ByteReader(std::span(d).subspan(static_cast<size_t>(at), 2)).le16(0);
}

// NTFS: where record 6 ($Bitmap) lies, and the first run of its unnamed $DATA.
struct NtfsBitmap {
  uint64_t recordAt = 0;            // disk byte
  uint64_t runAt = 0, runBytes = 0;  // disk bytes
};
NtfsBitmap findNtfsBitmap(const std::vector<uint8_t>& d) {
  NtfsBitmap b;
  const uint64_t cluster = uint64_t{le16At(d, kVolume + 11)} * d[kVolume + 13];
  const uint64_t mft = ByteReader(std::span(d).subspan(kVolume + 48, 8)).le64(0) * cluster;
  EXPECT_EQ(static_cast<int8_t>(d[kVolume + 64]), -10);  // 1024-byte records
  b.recordAt = kVolume + mft + 6 * 1024;
  for (uint64_t at = b.recordAt + le16At(d, b.recordAt + 20); at + 72 < b.recordAt + 512;) {
    const uint32_t type = le32At(d, at), length = le32At(d, at + 4);
    if (type == 0xFFFFFFFF || length == 0) break;
    if (type == 0x80 && d[at + 8] == 1 && d[at + 9] == 0) {
      // The first mapping pair: a header byte of field sizes, the length, then the start.
      const uint64_t pair = at + le16At(d, at + 32);
      const int lengthBytes = d[pair] & 0x0F, startBytes = d[pair] >> 4;
      uint64_t clusters = 0, start = 0;
      for (int i = lengthBytes; i-- > 0;) clusters = clusters << 8 | d[pair + 1 + i];
      for (int i = startBytes; i-- > 0;) start = start << 8 | d[pair + 1 + lengthBytes + i];
      b.runAt = kVolume + start * cluster;
      b.runBytes = clusters * cluster;
      break;
    }
    at += length;
  }
  return b;
}

// NTFS: record 6 wiped (the MFT itself still reads), then its data unreadable.
TEST(AllocationDamage, NtfsWithoutItsBitmapGivesNoFreeCluster) {
  const Case& c = kCases[0];
  std::vector<uint8_t> bytes = diskBytes(c.fixture);
  const NtfsBitmap b = findNtfsBitmap(bytes);
  ASSERT_GT(b.runBytes, 0u);
  {
    test::MemoryDisk disk(0);
    disk.bytes = bytes;
    std::fill_n(disk.bytes.begin() + static_cast<long>(b.recordAt), 1024, 0);
    auto volume = parseDisk(disk, c);
    ASSERT_TRUE(volume);
    expectNothingFree(allocationOf(*volume), "ntfs-rich, record 6 wiped");
  }
  test::DamagedDisk disk(bytes, b.runAt, b.runAt + b.runBytes);
  auto volume = parseDisk(disk, c);
  ASSERT_TRUE(volume);
  expectNothingFree(allocationOf(*volume), "ntfs-rich, $Bitmap's clusters unreadable");
}

// FAT: the table in use unreadable, then both copies. The second copy
// holds the same table, so the map still matches the oracle.
TEST(AllocationDamage, FatReadsTheOtherTableCopyAndNothingWhenNoneReads) {
  const Case& c = kCases[2];
  std::vector<uint8_t> bytes = diskBytes(c.fixture);
  const uint64_t sector = le16At(bytes, kVolume + 11);
  const uint64_t firstTable = kVolume + le16At(bytes, kVolume + 14) * sector;  // reserved sectors
  const uint64_t tableBytes = le16At(bytes, kVolume + 22) * sector;            // sectors per table
  ASSERT_EQ(bytes[kVolume + 16], 2);  // two tables
  {
    test::DamagedDisk disk(bytes, firstTable, firstTable + tableBytes);
    auto volume = parseDisk(disk, c);
    ASSERT_TRUE(volume);
    const auto map = allocationOf(*volume);
    ASSERT_TRUE(map);
    expectMatches(*map, readUnallocated(c.fixture), "fat16-rich, first table unreadable");
  }
  test::DamagedDisk disk(bytes, firstTable, firstTable + 2 * tableBytes);
  auto volume = parseDisk(disk, c);
  ASSERT_TRUE(volume);
  expectNothingFree(allocationOf(*volume), "fat16-rich, both tables unreadable");
}

// exFAT: the bitmap entry of the root directory, found as the format places it.
struct ExfatBitmap {
  uint64_t entryAt = 0;   // disk byte of the 0x81 entry
  uint64_t bitmapAt = 0;  // disk byte of its first cluster
  uint64_t length = 0;
};
ExfatBitmap findExfatBitmap(const std::vector<uint8_t>& d) {
  ExfatBitmap b;
  const uint64_t sector = uint64_t{1} << d[kVolume + 108];
  const uint64_t cluster = sector << d[kVolume + 109];
  const uint64_t heap = kVolume + le32At(d, kVolume + 88) * sector;
  const uint64_t root = heap + (le32At(d, kVolume + 96) - 2) * cluster;
  for (uint64_t at = root; at < root + cluster; at += 32)
    if (d[at] == 0x81) {
      b.entryAt = at;
      b.bitmapAt = heap + (le32At(d, at + 20) - 2) * cluster;
      b.length = ByteReader(std::span(d).subspan(static_cast<size_t>(at + 24), 8)).le64(0);
      break;
    }
  return b;
}

TEST(AllocationDamage, ExfatBitmapOffTheVolumeUnreadableOrShortGivesNoFreeClusterItCannotVouchFor) {
  const Case& c = kCases[4];
  std::vector<uint8_t> bytes = diskBytes(c.fixture);
  const ExfatBitmap b = findExfatBitmap(bytes);
  ASSERT_NE(b.entryAt, 0u);
  ASSERT_GT(b.length, 64u);
  {
    test::MemoryDisk disk(0);
    disk.bytes = bytes;
    disk.put32(b.entryAt + 20, 0xFFFFFFF0);  // first cluster far past the heap
    auto volume = parseDisk(disk, c);
    ASSERT_TRUE(volume);
    expectNothingFree(allocationOf(*volume), "exfat, bitmap's first cluster off the volume");
  }
  {
    test::DamagedDisk disk(bytes, b.bitmapAt, b.bitmapAt + b.length);
    auto volume = parseDisk(disk, c);
    ASSERT_TRUE(volume);
    expectNothingFree(allocationOf(*volume), "exfat, bitmap unreadable");
  }
  // A bitmap of 64 bytes covers clusters 2 to 513; the rest counts as in use.
  test::MemoryDisk disk(0);
  disk.bytes = bytes;
  disk.put64(b.entryAt + 24, 64);
  auto volume = parseDisk(disk, c);
  ASSERT_TRUE(volume);
  const auto map = allocationOf(*volume);
  ASSERT_TRUE(map);
  ASSERT_GT(map->units, 512u);
  for (uint64_t u = 512; u < map->units; ++u) ASSERT_TRUE(map->unitUsed(u)) << "cluster " << u + 2;
  const Unallocated tsk = readUnallocated(c.fixture);
  const uint64_t sectorsPerCluster = map->unitBytes / tsk.unitBytes;
  const uint64_t firstUncovered = map->firstUnit / tsk.unitBytes + 512 * sectorsPerCluster;
  expectMatches(*map, tsk, "exfat, 64-byte bitmap", {{firstUncovered, tsk.units - 1}});
}

// ext4: group 0's block bitmap pointer sent past the volume. Group 0
// counts as wholly in use; the other groups still match the oracle.
TEST(AllocationDamage, ExtGroupWithABadBitmapPointerCountsAsInUse) {
  const Case& c = kCases[6];
  test::MemoryDisk disk(0);
  disk.bytes = diskBytes(c.fixture);
  const uint64_t block = 1024u << le32At(disk.bytes, kVolume + 1024 + 0x18);
  ASSERT_EQ(block, 4096u);
  const uint64_t perGroup = le32At(disk.bytes, kVolume + 1024 + 0x20);
  disk.put32(kVolume + block + 0x00, 0xFFFFFFF0);  // bg_block_bitmap_lo of group 0 (descriptors at block 1)
  auto volume = parseDisk(disk, c);
  ASSERT_TRUE(volume);
  const auto map = allocationOf(*volume);
  ASSERT_TRUE(map);
  for (uint64_t b = 0; b < perGroup; ++b) ASSERT_TRUE(map->unitUsed(b)) << "block " << b;
  expectMatches(*map, readUnallocated(c.fixture), "ext4-rich, group 0 without its bitmap", {{0, perGroup - 1}});
}

// HFS+: the allocation file's first extent sent past the volume.
TEST(AllocationDamage, HfsAllocationFileOffTheVolumeGivesNoFreeBlock) {
  const Case& c = kCases[8];
  test::MemoryDisk disk(0);
  disk.bytes = diskBytes(c.fixture);
  disk.putBe32(kVolume + 1024 + 112 + 16, 0xFFFFFFF0);
  auto volume = parseDisk(disk, c);
  ASSERT_TRUE(volume);
  expectNothingFree(allocationOf(*volume), "hfsplus-mbr, allocation file off the volume");
}

// HFS+ keeps a byte's most significant bit for its first block: a byte of
// 0x0F frees the first four of its eight blocks (blkls reads the same
// change so). Byte 1 of the allocation file covers blocks 8 to 15.
TEST(AllocationBitOrder, HfsFirstBlockOfAByteIsItsMostSignificantBit) {
  const Case& c = kCases[8];
  test::MemoryDisk disk(0);
  disk.bytes = diskBytes(c.fixture);
  const uint64_t blockSize = ByteReader(std::span(disk.bytes).subspan(kVolume + 1024 + 40, 4)).be32(0);
  const uint64_t fileBlock = ByteReader(std::span(disk.bytes).subspan(kVolume + 1024 + 112 + 16, 4)).be32(0);
  ASSERT_EQ(disk.bytes.at(kVolume + fileBlock * blockSize + 1), 0xFF);
  disk.put8(kVolume + fileBlock * blockSize + 1, 0x0F);
  auto volume = parseDisk(disk, c);
  ASSERT_TRUE(volume);
  const auto map = allocationOf(*volume);
  ASSERT_TRUE(map);
  Unallocated expected = readUnallocated(c.fixture);
  expected.ranges.emplace_back(8, 11);
  std::sort(expected.ranges.begin(), expected.ranges.end());
  expectMatches(*map, expected, "hfsplus-mbr, allocation byte 1 = 0x0F");
}

// 64-byte descriptors keep the high halves of the bitmap block numbers.
TEST(AllocationBitOrder, ExtWideDescriptorsAddTheBitmapsHighHalves) {
  std::vector<uint8_t> d(64);
  auto put32 = [&d](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) d[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put32(0x00, 0x11111111);  // bg_block_bitmap_lo
  put32(0x04, 0x22222222);  // bg_inode_bitmap_lo
  put32(0x20, 0x3);         // bg_block_bitmap_hi
  put32(0x24, 0x4);         // bg_inode_bitmap_hi
  const extfs::GroupDescriptor wide = extfs::decodeGroupDescriptor(d, 64);
  EXPECT_EQ(wide.blockBitmap, 0x311111111u);
  EXPECT_EQ(wide.inodeBitmap, 0x422222222u);
  const extfs::GroupDescriptor narrow = extfs::decodeGroupDescriptor(std::span(d).first(32), 32);
  EXPECT_EQ(narrow.blockBitmap, 0x11111111u);
  EXPECT_EQ(narrow.inodeBitmap, 0x22222222u);
}

}  // namespace
}  // namespace brindle
