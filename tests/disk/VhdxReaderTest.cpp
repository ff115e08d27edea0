// The VHDX reader against disks made by qemu-img, checked with what qemu-img
// itself converts them to.
#include "disk/VhdxReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "disk/VolumeView.h"
#include "support/Engines.h"

#include "support/Fixtures.h"

namespace brindle {
namespace {

using test::fixturePath;
using test::oracleText;

struct Opened {
  RecordingMessageSink messages;
  std::unique_ptr<VhdxReader> reader;
  bool ok = false;
};

std::unique_ptr<Opened> openFixture(const std::string& name, GeometryOverrides overrides = {}) {
  auto o = std::make_unique<Opened>();
  o->reader = VhdxReader::open(fixturePath(name), overrides, o->messages);
  o->ok = o->reader != nullptr;
  return o;
}

std::vector<uint8_t> readAt(const DiskReader& r, uint64_t position, size_t size, bool* ok = nullptr) {
  std::vector<uint8_t> buf(size, 0xCC);
  const bool readOk = r.read(position, buf);
  if (ok) *ok = readOk;
  return buf;
}

std::string wholeDiskSha(const DiskReader& r, uint64_t size) {
  test::Sha256 h;
  std::vector<uint8_t> buf(5 << 20);
  for (uint64_t at = 0; at < size;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - at));
    EXPECT_TRUE(r.read(at, std::span(buf.data(), n))) << "at " << at;
    h.update(std::span(buf.data(), n));
    at += n;
  }
  return h.hex();
}

bool allZero(const std::vector<uint8_t>& b, size_t from = 0) {
  return std::all_of(b.begin() + static_cast<std::ptrdiff_t>(from), b.end(), [](uint8_t x) { return x == 0; });
}

class WholeDisk : public ::testing::TestWithParam<const char*> {};

TEST_P(WholeDisk, ReadsExactlyWhatQemuImgConverts) {
  const std::string name = GetParam();
  auto o = openFixture(name);
  ASSERT_TRUE(o->ok) << (o->messages.messages.empty() ? "" : o->messages.messages[0].text);
  const uint64_t size = std::stoull(oracleText(name, "virtual_size"));
  EXPECT_EQ(o->reader->size(), size);
  EXPECT_EQ(o->reader->facts().logicalSectorSize, 512u);
  EXPECT_TRUE(o->reader->facts().itemsByGuid);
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
  EXPECT_EQ(o->reader->presentBlocks(), intact->reader->presentBlocks());
  EXPECT_EQ(wholeDiskSha(*o->reader, o->reader->size()), wholeDiskSha(*intact->reader, intact->reader->size()));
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
  while (regions >> offset >> length >> sha) {
    bool ok = false;
    auto data = readAt(*o->reader, offset, length, &ok);
    EXPECT_TRUE(ok) << "at " << offset;
    EXPECT_EQ(test::sha256Hex(data), sha) << name << " region at " << offset;
    ++seen;
  }
  EXPECT_GE(seen, 4);
  // Between the regions the disk is empty.
  auto gap = readAt(*o->reader, 5ULL << 30, 1 << 20);
  EXPECT_TRUE(allZero(gap));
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
  // The first present block followed by an absent one.
  uint64_t b = 0;
  const uint64_t blocks = dyn->reader->size() / 1048576;
  auto present = [&](uint64_t block) { return dyn->reader->locate(block * 1048576, 1)->present; };
  while (b + 1 < blocks && !(present(b) && !present(b + 1))) ++b;
  ASSERT_LT(b + 1, blocks) << "fixture needs a present block followed by an absent one";
  const uint64_t start = (b + 1) * 1048576 - 1536;
  auto got = readAt(*dyn->reader, start, 1 << 20);
  EXPECT_EQ(got, readAt(*fixed->reader, start, 1 << 20));
  EXPECT_TRUE(allZero(got, 1536));
}

TEST_F(DynamicAgainstFixed, ReadsAtAnyByte) {
  for (uint64_t at : {700ULL, 2048ULL * 512 + 511, 2048ULL * 512 + 1, 2048ULL * 512 + 3}) {
    for (size_t size : {1u, 1000u, 70000u}) EXPECT_EQ(readAt(*dyn->reader, at, size), readAt(*fixed->reader, at, size)) << at;
  }
  auto boot = readAt(*dyn->reader, 2048 * 512 + 3, 8);
  EXPECT_EQ(std::string(boot.begin(), boot.end()), "NTFS    ");
}

// A read stops at the virtual disk's end: what lies past it is zeros and
// fails the read, however far the block table reaches.
TEST_F(DynamicAgainstFixed, NothingIsReadPastTheVirtualEnd) {
  const uint64_t end = dyn->reader->size();
  bool ok = false;
  readAt(*dyn->reader, end - 4096, 4096, &ok);
  EXPECT_TRUE(ok) << "a read that ends exactly at the end succeeds";
  auto across = readAt(*dyn->reader, end - 512, 1024, &ok);
  EXPECT_FALSE(ok) << "a read across the end fails";
  EXPECT_EQ(std::vector<uint8_t>(across.begin(), across.begin() + 512), readAt(*fixed->reader, end - 512, 512))
      << "and still delivers what lies before the end";
  EXPECT_TRUE(allZero(across, 512)) << "and is never left holding stale bytes";
  auto beyond = readAt(*dyn->reader, end + 1048576, 4096, &ok);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(allZero(beyond));
  EXPECT_FALSE(dyn->reader->locate(end, 512));
}

// A disk made smaller than its block table by the user's geometry ends there.
TEST(VhdxReader, AnOverriddenSizeEndsTheDiskThere) {
  auto o = openFixture("ntfs-mbr-dyn32m", GeometryOverrides{4 << 20, 0, 0});
  ASSERT_TRUE(o->ok);
  bool ok = true;
  readAt(*o->reader, (4 << 20) - 512, 1024, &ok);
  EXPECT_FALSE(ok);
  readAt(*o->reader, 100ULL << 30, 512, &ok);
  EXPECT_FALSE(ok) << "not the zeros of the rest of the block table";
}

// Reads hold no position: threads reading at once each get their own bytes.
TEST_F(DynamicAgainstFixed, ThreadsReadAtOnce) {
  const uint64_t size = dyn->reader->size();
  std::vector<std::string> sums(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < sums.size(); ++t)
    threads.emplace_back([&, t] {
      test::Sha256 h;
      // Each thread walks the disk in its own order of odd-sized pieces.
      std::vector<uint8_t> buf(65536 + 512 * t + 7);
      for (uint64_t at = 0; at < size; at += buf.size()) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), size - at));
        dyn->reader->read(at, std::span(buf.data(), n));
        h.update(std::span(buf.data(), n));
      }
      sums[t] = h.hex();
    });
  for (auto& t : threads) t.join();
  for (const std::string& sum : sums) EXPECT_EQ(sum, oracleText("ntfs-mbr-dyn1m", "raw.sha256"));
}

// A volume view adds its start and stops at the volume's end.
TEST_F(DynamicAgainstFixed, AVolumeViewStopsAtTheVolumesEnd) {
  std::shared_ptr<const DiskReader> disk(dyn->reader.get(), [](const DiskReader*) {});
  const VolumeView view(disk, 2048 * 512, 4096);
  EXPECT_EQ(view.size(), 4096u);
  bool ok = false;
  auto head = readAt(*fixed->reader, 2048 * 512, 4096, &ok);
  std::vector<uint8_t> got(4096);
  EXPECT_TRUE(view.read(0, got));
  EXPECT_EQ(got, head);
  std::vector<uint8_t> across(1024, 0xCC);
  EXPECT_FALSE(view.read(4096 - 512, across));
  EXPECT_EQ(std::vector<uint8_t>(across.begin(), across.begin() + 512),
            std::vector<uint8_t>(head.end() - 512, head.end()));
  EXPECT_TRUE(allZero(across, 512)) << "the bytes after the volume are not the volume's";
  const VolumeView beyond(disk, dyn->reader->size() - 512, 1 << 20);
  EXPECT_EQ(beyond.size(), 512u) << "a view never reaches past the disk's end";
  EXPECT_EQ(beyond.resized(10 << 20).size(), 512u);
  EXPECT_EQ(view.resized(8192).size(), 8192u);
}

TEST(VhdxReader, NonZeroOverridesWinOverTheMetadata) {
  auto plain = openFixture("ntfs-mbr-dyn32m");
  ASSERT_TRUE(plain->ok);
  EXPECT_EQ(plain->reader->facts().blockSize, 32u << 20);
  auto bootAt1MiB = readAt(*plain->reader, 1 << 20, 512);
  EXPECT_EQ(std::string(bootAt1MiB.begin() + 3, bootAt1MiB.begin() + 7), "NTFS");

  auto o = openFixture("ntfs-mbr-dyn32m", GeometryOverrides{8 << 20, 1 << 20, 4096});
  ASSERT_TRUE(o->ok);
  const auto& f = o->reader->facts();
  EXPECT_EQ(f.blockSize, 1u << 20);
  EXPECT_EQ(f.fileBlockSize, 32u << 20);
  EXPECT_EQ(f.logicalSectorSize, 4096u);
  EXPECT_EQ(f.chunkRatio, 32768u);
  EXPECT_EQ(o->reader->size(), 8u << 20);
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
