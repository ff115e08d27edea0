// The VHDX reader against disks made by qemu-img, checked with what qemu-img
// itself converts them to.
#include "disk/FileReadSeekVHDX.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "support/Fixtures.h"

namespace brindle {
namespace {

using test::fixturePath;
using test::oracleText;

// Returned through a unique_ptr so the message sink, whose address the reader keeps, never moves;
// ok and totalSectors are what open reports.
struct Opened {
  RecordingMessageSink messages;
  std::unique_ptr<FileReadSeekVHDX> reader;
  uint64_t totalSectors = 0;
  bool ok = false;
};

// A failed open leaves ok false, and the first message, if any, is what WholeDisk prints.
std::unique_ptr<Opened> openFixture(const std::string& name, GeometryOverrides overrides = {}) {
  auto o = std::make_unique<Opened>();
  o->reader = std::make_unique<FileReadSeekVHDX>(&o->messages);
  o->ok = o->reader->open(fixturePath(name), overrides, o->totalSectors);
  return o;
}

std::vector<uint8_t> readAt(readWriteInterface& r, int64_t position, size_t size, bool* ok = nullptr) {
  // Prefilled with 0xCC, so a zero seen after a read was written by the reader rather than left in
  // the buffer; the buffer comes back even when seek or read failed.
  std::vector<uint8_t> buf(size, 0xCC);
  const bool seekOk = r.seek(position);
  const bool readOk = r.read(buf.data(), size);
  if (ok) *ok = seekOk && readOk;
  return buf;
}

// Hashes in 5 MiB pieces, the last cut to what remains: a 24 MiB disk goes 5, 5, 5, 5, 4 MiB.
std::string wholeDiskSha(readWriteInterface& r, uint64_t size) {
  test::Sha256 h;
  std::vector<uint8_t> buf(5 << 20);
  for (uint64_t at = 0; at < size;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - at));
    EXPECT_TRUE(r.seek(static_cast<int64_t>(at)));
    EXPECT_TRUE(r.read(buf.data(), n)) << "at " << at;
    h.update(std::span(buf.data(), n));
    at += n;
  }
  return h.hex();
}

class WholeDisk : public ::testing::TestWithParam<const char*> {};

TEST_P(WholeDisk, ReadsExactlyWhatQemuImgConverts) {
  const std::string name = GetParam();
  auto o = openFixture(name);
  ASSERT_TRUE(o->ok) << (o->messages.messages.empty() ? "" : o->messages.messages[0]);
  // qemu-img's virtual size is in bytes, the reader's count in 512-byte sectors.
  const uint64_t size = std::stoull(oracleText(name, "virtual_size"));
  EXPECT_EQ(o->totalSectors * 512, size);
  EXPECT_EQ(o->reader->facts().logicalSectorSize, 512u);
  EXPECT_TRUE(o->reader->facts().itemsByGuid);
  // The hash of every byte read must equal that of qemu-img's raw conversion.
  EXPECT_EQ(wholeDiskSha(*o->reader, size), oracleText(name, "raw.sha256"));
}

INSTANTIATE_TEST_SUITE_P(NtfsMbr, WholeDisk,
                         ::testing::Values("ntfs-mbr-dyn32m", "ntfs-mbr-dyn1m", "ntfs-mbr-fixed",
                                           "ntfs-mbr-badregion"),
                         test::FixtureParamName());

TEST(VhdxReader, DamagedPrimaryRegionTableFallsBackToTheBackup) {
  auto o = openFixture("ntfs-mbr-badregion");
  ASSERT_TRUE(o->ok);
  EXPECT_TRUE(o->reader->facts().usedBackupRegionTable);
  auto intact = openFixture("ntfs-mbr-dyn32m");
  ASSERT_TRUE(intact->ok);
  EXPECT_FALSE(intact->reader->facts().usedBackupRegionTable);
  // The backup region table must lead to the same block table as an intact file.
  EXPECT_EQ(o->reader->blockTable, intact->reader->blockTable);
}

// Beyond the first chunk (4 GiB with 512-byte sectors) every block is
// misplaced unless the sector-bitmap entries are skipped at the right ratio.
class SparseBeyondFirstChunk : public ::testing::TestWithParam<const char*> {};

TEST_P(SparseBeyondFirstChunk, RegionsMatchTheirHashes) {
  const std::string name = GetParam();
  auto o = openFixture(name);
  ASSERT_TRUE(o->ok);
  std::istringstream regions(oracleText("sparse6g-dyn32m", "regions.txt"));  // same raw disk for both
  uint64_t offset = 0, length = 0;
  std::string sha;
  int seen = 0;
  // Each line of the oracle gives a region's offset, length and SHA-256.
  while (regions >> offset >> length >> sha) {
    bool ok = false;
    auto data = readAt(*o->reader, static_cast<int64_t>(offset), length, &ok);
    EXPECT_TRUE(ok) << "at " << offset;
    EXPECT_EQ(test::sha256Hex(data), sha) << name << " region at " << offset;
    ++seen;
  }
  EXPECT_GE(seen, 4);
  // Between the regions the disk is empty.
  auto gap = readAt(*o->reader, 5LL << 30, 1 << 20);
  EXPECT_TRUE(std::all_of(gap.begin(), gap.end(), [](uint8_t b) { return b == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Blocks, SparseBeyondFirstChunk, ::testing::Values("sparse6g-dyn32m", "sparse6g-dyn1m"),
                         test::FixtureParamName());

// The fixed container's reads are checked whole against qemu-img above, so it
// serves as the reference for reads at odd places of the dynamic ones.
class DynamicAgainstFixed : public ::testing::Test {
 protected:
  void SetUp() override {
    dyn = openFixture("ntfs-mbr-dyn1m");
    fixed = openFixture("ntfs-mbr-fixed");
    ASSERT_TRUE(dyn->ok);
    ASSERT_TRUE(fixed->ok);
  }
  std::unique_ptr<Opened> dyn, fixed;
};

TEST_F(DynamicAgainstFixed, ReadSpanningPresentAndAbsentBlocks) {
  const auto& table = dyn->reader->blockTable;
  // Stops at the first present block (nonzero entry) that is followed by an absent one (zero
  // entry).
  size_t b = 0;
  while (b + 1 < table.size() && !(table[b] != 0 && table[b + 1] == 0)) ++b;
  ASSERT_LT(b + 1, table.size()) << "fixture needs a present block followed by an absent one";
  // Starts three sectors before the absent block: with b = 3 the read starts at 4 MiB − 1536 and
  // runs 1 MiB, so its first 1536 bytes are the end of block 3 and the rest is block 4, which
  // reads as zeros.
  const int64_t start = static_cast<int64_t>((b + 1) * 1048576) - 1536;
  auto got = readAt(*dyn->reader, start, 1 << 20);
  EXPECT_EQ(got, readAt(*fixed->reader, start, 1 << 20));
  EXPECT_TRUE(std::all_of(got.begin() + 1536, got.end(), [](uint8_t x) { return x == 0; }));
}

TEST_F(DynamicAgainstFixed, ReadOfAThousandBytesTakesASectorAndAPart) {
  const int64_t at = 2048 * 512;  // the NTFS boot sector and what follows it
  auto whole = readAt(*dyn->reader, at, 1024);
  // 1000 bytes are one whole sector and 488 bytes of the next; they must match the start of the
  // 1024-byte read.
  auto part = readAt(*dyn->reader, at, 1000);
  EXPECT_TRUE(std::equal(part.begin(), part.end(), whole.begin()));
  EXPECT_EQ(dyn->reader->currentPosition, at + 512) << "one whole sector was read";
}

TEST_F(DynamicAgainstFixed, PositionInsideASectorSelectsThatSector) {
  // 700 lies in the sector that starts at 512; 2048 × 512 + 511 and 2048 × 512 + 1 both lie in the
  // one at 1 MiB, and each read must return its sector from the start.
  for (int64_t at : {700LL, 2048LL * 512 + 511, 2048LL * 512 + 1}) {
    const int64_t sectorStart = at / 512 * 512;
    EXPECT_EQ(readAt(*dyn->reader, at, 512), readAt(*fixed->reader, sectorStart, 512)) << at;
  }
}

TEST_F(DynamicAgainstFixed, PositionsAreRelativeToBaseOffset) {
  auto absolute = readAt(*dyn->reader, 2048 * 512, 4096);
  // From here on, position 0 means byte 1 MiB of the disk, where the NTFS boot sector lies.
  dyn->reader->baseOffset = 2048 * 512;
  auto relative = readAt(*dyn->reader, 0, 4096);
  EXPECT_EQ(relative, absolute);
  // Bytes 3 to 10 of an NTFS boot sector hold its OEM name.
  EXPECT_EQ(std::string(relative.begin() + 3, relative.begin() + 11), "NTFS    ");
  // With the base added, this asks for byte −512 of the disk.
  EXPECT_FALSE(dyn->reader->seek(-(2048 * 512) - 512)) << "before the start of the disk";
}

TEST_F(DynamicAgainstFixed, EndOfTheBlockTable) {
  // One table entry per 1 MiB block, so end is the byte just past the last block.
  const int64_t end = static_cast<int64_t>(dyn->reader->blockTable.size()) * 1048576;
  bool ok = false;
  readAt(*dyn->reader, end - 4096, 4096, &ok);
  EXPECT_TRUE(ok) << "a read that ends exactly at the end of the table succeeds";
  EXPECT_FALSE(dyn->reader->seek(end));
  // The read covers the last sector and one sector past the end; that second half must be zeros,
  // not the 0xCC prefill.
  auto beyond = readAt(*dyn->reader, end - 512, 1024, &ok);
  EXPECT_FALSE(ok) << "a sector beyond the table fails the read";
  EXPECT_TRUE(std::all_of(beyond.begin() + 512, beyond.end(), [](uint8_t x) { return x == 0; }))
      << "and is never left holding stale bytes";
}

TEST(VhdxReader, NonZeroOverridesWinOverTheMetadata) {
  auto plain = openFixture("ntfs-mbr-dyn32m");
  ASSERT_TRUE(plain->ok);
  // Without overrides, the metadata's 32 MiB block size holds and the boot sector lies at 1 MiB.
  EXPECT_EQ(plain->reader->facts().blockSize, 32u << 20);
  auto bootAt1MiB = readAt(*plain->reader, 1 << 20, 512);
  EXPECT_EQ(std::string(bootAt1MiB.begin() + 3, bootAt1MiB.begin() + 7), "NTFS");

  // Judging by the checks below: an 8 MiB disk, 1 MiB blocks and 4096-byte logical sectors.
  auto o = openFixture("ntfs-mbr-dyn32m", GeometryOverrides{8 << 20, 1 << 20, 4096});
  ASSERT_TRUE(o->ok);
  const auto& f = o->reader->facts();
  EXPECT_EQ(f.blockSize, 1u << 20);
  // fileBlockSize keeps the 32 MiB from the file's metadata.
  EXPECT_EQ(f.fileBlockSize, 32u << 20);
  EXPECT_EQ(f.logicalSectorSize, 4096u);
  // 32768 is 2^23 × 4096 ÷ 2^20, worked from the overridden sector and block sizes.
  EXPECT_EQ(f.chunkRatio, 32768u);
  // 2048 is 1 MiB ÷ 512, and totalSectors still counts 512-byte sectors: 8 MiB ÷ 512 = 16384.
  EXPECT_EQ(o->reader->sectorsPerBlock, 2048u);
  EXPECT_EQ(o->totalSectors, (8u << 20) / 512);
  // With 1 MiB blocks the second virtual MiB maps to the file's second BAT
  // entry, which is absent in this 24 MiB disk of 32 MiB blocks.
  auto remapped = readAt(*o->reader, 1 << 20, 512);
  EXPECT_TRUE(std::all_of(remapped.begin(), remapped.end(), [](uint8_t x) { return x == 0; }));
}

TEST(VhdxReader, ReportsVersionAndDifferencingFlag) {
  auto o = openFixture("ntfs-mbr-dyn32m");
  ASSERT_TRUE(o->ok);
  EXPECT_EQ(o->reader->facts().version, 1);
  EXPECT_FALSE(o->reader->facts().differencing());
  EXPECT_TRUE(o->reader->facts().regionsByGuid);
}

}  // namespace
}  // namespace brindle
