// Saving NTFS data over volumes built record by record: sparse, unreadable
// and uninitialised stretches, attribute lists, compression units.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "base/SaveReport.h"
#include "fs/ntfs/NtfsParser.h"
#include "support/Engines.h"
#include "support/Fixtures.h"
#include "support/NtfsBuilder.h"

namespace brindle {
namespace {

using test::NtfsBuilder;
constexpr uint32_t C = NtfsBuilder::kCluster;

struct Built {
  explicit Built(const NtfsBuilder& b) : disk(b.build()), parser(test::viewOf(*disk, 0, 4 << 20)) {}
  void fill(uint64_t lcn, uint32_t clusters, char first) {
    for (uint64_t i = 0; i < uint64_t{clusters} * C; ++i)
      disk->bytes.at(lcn * C + i) = static_cast<uint8_t>(first + (i / C) % 20 + i % 7);
  }
  void put(uint64_t at, const std::vector<uint8_t>& bytes) {
    std::copy(bytes.begin(), bytes.end(), disk->bytes.begin() + static_cast<long>(at));
  }
  std::vector<uint8_t> cluster(uint64_t lcn, size_t bytes = C) const {
    return std::vector<uint8_t>(disk->bytes.begin() + static_cast<long>(lcn * C),
                                disk->bytes.begin() + static_cast<long>(lcn * C + bytes));
  }
  void parse() {
    StandaloneJob job;
    ASSERT_TRUE(parser.parse(ParseSettings{}, job).completed());
  }
  std::vector<uint8_t> save(int64_t index, SaveOutcome* outcome = nullptr) {
    const auto o = parser.saveEntryToFile(index, dir / "out.bin");
    if (outcome) *outcome = o;
    EXPECT_TRUE(o.created);
    EXPECT_EQ(o.sha256, test::sha256OfFile(dir / "out.bin"));
    return test::readFile(dir / "out.bin");
  }
  std::unique_ptr<test::MemoryDisk> disk;
  NtfsParser parser;
  test::TempDir dir;
};

std::vector<uint8_t> zeros(size_t n) { return std::vector<uint8_t>(n, 0); }
void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& more) { to.insert(to.end(), more.begin(), more.end()); }

TEST(NtfsSave, SparseAndUnreadableClustersKeepTheDataAfterThemInPlace) {
  NtfsBuilder b;
  // 1 cluster at 0x40, 2 sparse, 1 far beyond the 4 MiB volume, 1 at 0x41.
  b.record(16).fileName(5, u"holes.bin").nonResidentData(
      {0x11, 0x01, 0x40, 0x01, 0x02, 0x31, 0x01, 0x00, 0x00, 0x01, 0x31, 0x01, 0x01, 0x00, 0xFF, 0x00}, 5 * C - 100, 0, 4);
  Built v(b);
  v.fill(0x40, 2, 'a');
  v.parse();
  SaveOutcome o;
  const auto got = v.save(16, &o);
  std::vector<uint8_t> want = v.cluster(0x40);
  append(want, zeros(3 * C));
  append(want, v.cluster(0x41, C - 100));
  EXPECT_EQ(got, want);
  EXPECT_EQ(o.expected, 5u * C - 100);
  EXPECT_EQ(o.written, o.expected);
  EXPECT_EQ(o.unreadable, C) << "the cluster beyond the volume is counted";
}

// A run that reaches past the disk's end: the clusters that can be read are
// kept, only those beyond the end become zeros and are counted.
TEST(NtfsSave, ARunCrossingTheDisksEndKeepsItsReadableClusters) {
  NtfsBuilder b;
  // Four clusters from 1022 on; the 4 MiB disk ends after cluster 1023.
  b.record(16).fileName(5, u"edge.bin").nonResidentData({0x21, 0x04, 0xFE, 0x03, 0x00}, 4 * C, 0, 3);
  Built v(b);
  v.fill(1022, 2, 'k');
  v.parse();
  SaveOutcome o;
  const auto got = v.save(16, &o);
  std::vector<uint8_t> want = v.cluster(1022, 2 * C);
  append(want, zeros(2 * C));
  EXPECT_EQ(got, want);
  EXPECT_EQ(o.unreadable, 2u * C);
}

TEST(NtfsSave, BytesPastTheInitializedSizeAreZeros) {
  NtfsBuilder b;
  b.record(16).fileName(5, u"prealloc.bin").nonResidentData({0x11, 0x02, 0x40, 0x00}, 2 * C, 0, 1).patchLast(56, 5000, 8);
  Built v(b);
  v.fill(0x40, 2, 'p');
  v.parse();
  auto want = v.cluster(0x40, 5000);
  append(want, zeros(2 * C - 5000));
  EXPECT_EQ(v.save(16), want);
}

TEST(NtfsSave, AttributeListPiecesOnceEachInVcnOrder) {
  NtfsBuilder b;
  // The base record keeps VCNs 0-1; records 41 and 40 hold 4-5 and 2-3; the
  // list names 40 twice and 41 first, and 41 also holds a named stream.
  b.record(16).fileName(5, u"fragmented.bin").attributeList({{0x80, 16, 0}, {0x80, 41, 4}, {0x80, 40, 2}, {0x80, 40, 2}});
  b.record(16).nonResidentData({0x11, 0x02, 0x40, 0x00}, 6 * C - 10, 0, 1);
  b.record(40).base = 16;
  b.record(40).nonResidentData({0x11, 0x02, 0x50, 0x00}, 0, 2, 3);
  b.record(41).base = 16;
  b.record(41).residentData("stream bytes", u"extra").nonResidentData({0x11, 0x02, 0x60, 0x00}, 0, 4, 5);
  Built v(b);
  v.fill(0x40, 2, 'a');
  v.fill(0x50, 2, 'k');
  v.fill(0x60, 2, 'u');
  v.parse();
  auto want = v.cluster(0x40, 2 * C);
  append(want, v.cluster(0x50, 2 * C));
  append(want, v.cluster(0x60, 2 * C - 10));
  EXPECT_EQ(v.save(16), want);
  EXPECT_EQ(v.parser.entryDataSize(16), 6u * C - 10);
}

TEST(NtfsSave, CompressionUnitsStayInPlace) {
  NtfsBuilder b;
  // Units of 16 clusters: (1) compressed in one cluster, (2) compressed but
  // damaged, (3) sparse, (4) stored whole. Flags: compressed | sparse.
  const uint64_t unit = 16 * C;
  b.record(16)
      .fileName(5, u"packed.bin")
      .nonResidentData({0x11, 0x01, 0x50, 0x01, 0x0F, 0x11, 0x01, 0x01, 0x01, 0x0F, 0x01, 0x10, 0x11, 0x10, 0x0F, 0x00},
                       4 * unit - 500, 0, 63)
      .patchLast(12, 0x8001, 2)
      .patchLast(34, 4, 2);
  Built v(b);
  v.put(0x50 * C, {0x04, 0xB0, 0x04, 'a', 'b', 0x03, 0x10});  // "abababab"
  v.put(0x51 * C, {0xFF, 0xBF, 0x00, 'z'});                   // a chunk longer than the unit's data
  v.fill(0x60, 16, 'A');
  v.parse();
  auto want = std::vector<uint8_t>{'a', 'b', 'a', 'b', 'a', 'b', 'a', 'b'};
  append(want, zeros(unit - 8));
  append(want, zeros(unit));  // the damaged unit keeps its size
  append(want, zeros(unit));
  append(want, v.cluster(0x60, unit - 500));
  const auto got = v.save(16);
  ASSERT_EQ(got.size(), want.size());
  const auto diff = std::mismatch(got.begin(), got.end(), want.begin());
  EXPECT_EQ(diff.first, got.end()) << "first difference at byte " << (diff.first - got.begin());
}

TEST(NtfsSave, ResidentDataDirectoriesAndTimes) {
  NtfsBuilder b;
  const uint64_t ft2022 = 133017168000000000ull;  // 2022-07-08T01:20:00Z, 1657243200 on the host
  b.record(16).standardInformation(ft2022, ft2022 + 10000000, ft2022 + 20000000).fileName(5, u"small.txt").residentData(
      "hello, resident world");
  b.record(17).fileName(5, u"dir", 1, true);
  Built v(b);
  v.parse();
  ASSERT_TRUE(v.parser.saveEntryToFile(16, v.dir / "out.bin").created);
  struct stat st {};  // before anything reads the file and moves its access time
  ASSERT_EQ(::stat((v.dir / "out.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1657243201);
  EXPECT_EQ(st.st_atim.tv_sec, 1657243202);
  const auto got = v.save(16);
  EXPECT_EQ(std::string(got.begin(), got.end()), "hello, resident world");
  EXPECT_TRUE(v.save(17).empty()) << "a directory has no data";
}

}  // namespace
}  // namespace brindle

namespace brindle {
namespace {

// Sizes from a damaged record never size a host file, a buffer or a loop
// beyond what the volume and the run list describe: data past the runs is
// not invented, runs of more clusters than the volume holds end the file,
// and a sparse run becomes a hole whose zeros are not hashed past a bound.
TEST(NtfsSave, SizesFromADamagedRecordAreBoundedByTheVolume) {
  constexpr uint64_t kHuge = uint64_t{1} << 57;  // 128 PiB
  constexpr uint64_t kHole = uint64_t{20} << 30;  // a sparse run of 20 GiB
  struct Case {
    const char* what;
    std::vector<uint8_t> pairs;
    uint64_t lastVcn;
    uint64_t realSize;
    SaveStatus status;
    uint64_t written;
    bool hashed;
  } cases[] = {
      {"a 128 PiB size over one cluster", {0x11, 0x01, 0x40, 0x00}, 0, kHuge, SaveStatus::Short, C, true},
      {"a run of 2^32 clusters on a volume of 1,024", {0x15, 0x00, 0x00, 0x00, 0x00, 0x01, 0x40, 0x00},
       (uint64_t{1} << 32) - 1, kHuge,
       SaveStatus::Failed, 0, false},
      {"one cluster, then a sparse run of 20 GiB", {0x11, 0x01, 0x40, 0x04, 0x00, 0x00, 0x50, 0x00, 0x00},
       kHole / C, C + kHole,
       SaveStatus::Complete, C + kHole, false},
  };
  for (const auto& c : cases) {
    NtfsBuilder b;
    b.record(16).fileName(5, u"damaged.bin").nonResidentData(c.pairs, c.realSize, 0, c.lastVcn);
    Built v(b);
    v.fill(0x40, 1, 'd');
    v.parse();
    const auto path = v.dir / "out.bin";
    const SaveOutcome o = v.parser.saveEntryToFile(16, path);
    EXPECT_EQ(saveStatusOf(o), c.status) << c.what;
    EXPECT_EQ(o.written, c.written) << c.what;
    EXPECT_EQ(o.expected, c.realSize) << c.what;
    EXPECT_EQ(!o.sha256.empty(), c.hashed) << c.what;
    if (c.status == SaveStatus::Failed) {
      EXPECT_FALSE(std::filesystem::exists(path)) << c.what << ": nothing usable is left behind";
      continue;
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << c.what;
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), c.written) << c.what;
    EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, uint64_t{64} << 20) << c.what << ": the hole takes no space";
    if (c.status == SaveStatus::Short) {
      EXPECT_NE(o.reason.find("end before its size"), std::string::npos) << o.reason;
    }
    std::filesystem::remove(path);
  }
}

// A stop reaches the hashing of a hole: the save ends at once, without a sha256.
TEST(NtfsSave, AStopEndsTheHashingOfAHole) {
  NtfsBuilder b;
  // A sparse run of 512 MiB: within the bound, so it would be hashed.
  b.record(16).fileName(5, u"sparse.bin").nonResidentData({0x04, 0x00, 0x00, 0x02, 0x00}, uint64_t{512} << 20, 0, 0x1FFFF);
  Built v(b);
  v.parse();
  StandaloneJob job;
  job.requestStop();
  const SaveOutcome o = v.parser.saveEntryToFile(16, SaveTarget{HostPlace(v.dir / "out.bin"), nullptr, &job});
  EXPECT_TRUE(o.sha256.empty());
  EXPECT_EQ(o.written, uint64_t{512} << 20) << "the hole itself costs nothing to write";
}

}  // namespace
}  // namespace brindle

namespace brindle {
namespace {

// A file whose data cannot all be given (an unreadable run, a compression
// this cannot decode, a piece whose record is gone) is saved short or not at
// all, and says why; never complete. Where pieces after a lost one are
// saved, they stay at their own offsets.
TEST(NtfsSave, DataThatCannotBeGivenInFullIsNeverComplete) {
  const uint64_t unit = 16 * C;
  // A non-resident $ATTRIBUTE_LIST whose one cluster lies past the volume.
  std::vector<uint8_t> farList(72, 0);
  farList[0] = 0x20;
  farList[4] = 72;
  farList[8] = 1;
  farList[32] = 64;  // mapping pairs offset
  farList[48] = farList[56] = 64;  // real and initialized size
  const uint8_t farPairs[] = {0x21, 0x01, 0x00, 0x10};  // one cluster at 0x1000, past the 1,024 of the volume
  std::copy(std::begin(farPairs), std::end(farPairs), farList.begin() + 64);
  // A resident $DATA whose value would run 100 bytes from offset 24 of a 32-byte attribute.
  std::vector<uint8_t> overlong(32, 0);
  overlong[0] = 0x80;
  overlong[4] = 32;
  overlong[16] = 100;
  overlong[20] = 24;

  struct Case {
    const char* what;
    std::function<void(NtfsBuilder&)> build;
    SaveStatus status;
    const char* why;  // in the reason the report gives
    std::function<void(Built&, const std::vector<uint8_t>&)> check;
    bool destroyRecord = false;  // record 16 overwritten after the parse
  };
  const std::vector<Case> cases = {
      {"a run past the volume's end",
       [](NtfsBuilder& b) { b.record(16).fileName(5, u"f").nonResidentData({0x11, 0x01, 0x40, 0x21, 0x01, 0x00, 0x04, 0x00}, 2 * C, 0, 1); },
       SaveStatus::Short, "could not be read",
       [](Built& v, const std::vector<uint8_t>& got) {
         auto want = v.cluster(0x40);
         append(want, zeros(C));
         EXPECT_EQ(got, want);
       }},
      {"encrypted",
       [](NtfsBuilder& b) { b.record(16).fileName(5, u"f").nonResidentData({0x11, 0x01, 0x40, 0x00}, C, 0, 0).patchLast(12, 0x4000, 2); },
       SaveStatus::Short, "encrypted",
       [](Built& v, const std::vector<uint8_t>& got) { EXPECT_EQ(got, v.cluster(0x40)) << "the stored bytes are kept"; }},
      {"compressed by a method other than LZNT1",
       [](NtfsBuilder& b) { b.record(16).fileName(5, u"f").nonResidentData({0x11, 0x10, 0x60, 0x00}, unit, 0, 15).patchLast(12, 0x0002, 2).patchLast(34, 4, 2); },
       SaveStatus::Failed, "unknown method", nullptr},
      {"LZNT1 without a compression unit",
       [](NtfsBuilder& b) { b.record(16).fileName(5, u"f").nonResidentData({0x11, 0x10, 0x60, 0x00}, unit, 0, 15).patchLast(12, 0x0001, 2); },
       SaveStatus::Failed, "units of 2^0", nullptr},
      {"LZNT1 in units of 2^20 clusters",
       [](NtfsBuilder& b) { b.record(16).fileName(5, u"f").nonResidentData({0x11, 0x10, 0x60, 0x00}, unit, 0, 15).patchLast(12, 0x0001, 2).patchLast(34, 20, 2); },
       SaveStatus::Failed, "units of 2^20", nullptr},
      {"a compression unit that cannot be decoded",
       [](NtfsBuilder& b) { b.record(16).fileName(5, u"f").nonResidentData({0x11, 0x01, 0x51, 0x01, 0x0F, 0x00}, unit, 0, 15).patchLast(12, 0x8001, 2).patchLast(34, 4, 2); },
       SaveStatus::Short, "could not be decoded", nullptr},
      {"a middle piece in a record that is not a file record",
       [](NtfsBuilder& b) {
         b.record(16).fileName(5, u"f").attributeList({{0x80, 16, 0}, {0x80, 40, 2}, {0x80, 41, 4}});
         b.record(16).nonResidentData({0x11, 0x02, 0x40, 0x00}, 6 * C - 10, 0, 1);
         b.record(41).base = 16;
         b.record(41).nonResidentData({0x11, 0x02, 0x60, 0x00}, 0, 4, 5);
       },
       SaveStatus::Short, "MFT record 40",
       [](Built& v, const std::vector<uint8_t>& got) {
         auto want = v.cluster(0x40, 2 * C);
         append(want, zeros(2 * C));
         append(want, v.cluster(0x60, 2 * C - 10));
         EXPECT_EQ(got, want) << "the piece after the lost one stays at VCN 4";
       }},
      {"a middle piece in a record that belongs to another file",
       [](NtfsBuilder& b) {
         b.record(16).fileName(5, u"f").attributeList({{0x80, 16, 0}, {0x80, 40, 2}, {0x80, 41, 4}});
         b.record(16).nonResidentData({0x11, 0x02, 0x40, 0x00}, 6 * C - 10, 0, 1);
         b.record(40).base = 17;
         b.record(40).nonResidentData({0x11, 0x02, 0x50, 0x00}, 0, 2, 3);
         b.record(41).base = 16;
         b.record(41).nonResidentData({0x11, 0x02, 0x60, 0x00}, 0, 4, 5);
       },
       SaveStatus::Short, "MFT record 40",
       [](Built& v, const std::vector<uint8_t>& got) {
         auto want = v.cluster(0x40, 2 * C);
         append(want, zeros(2 * C));
         append(want, v.cluster(0x60, 2 * C - 10));
         EXPECT_EQ(got, want);
       }},
      {"the piece at VCN 0 in a record that cannot be used",
       [](NtfsBuilder& b) {
         b.record(16).fileName(5, u"f").attributeList({{0x80, 40, 0}, {0x80, 41, 2}});
         b.record(41).base = 16;
         b.record(41).nonResidentData({0x11, 0x02, 0x60, 0x00}, 0, 2, 3);
       },
       SaveStatus::Short, "MFT record 40",
       [](Built& v, const std::vector<uint8_t>& got) {
         auto want = zeros(2 * C);
         append(want, v.cluster(0x60, 2 * C));
         EXPECT_EQ(got, want) << "the size is unknown: as far as the pieces reach";
       }},
      {"every piece in a record that cannot be used",
       [](NtfsBuilder& b) { b.record(16).fileName(5, u"f").attributeList({{0x80, 40, 0}}); },
       SaveStatus::Failed, "MFT record 40", nullptr},
      {"an attribute list that cannot be read",
       [&](NtfsBuilder& b) { b.record(16).fileName(5, u"f").raw(farList); },
       SaveStatus::Failed, "attribute list", nullptr},
      {"a resident value that runs past its attribute",
       [&](NtfsBuilder& b) { b.record(16).fileName(5, u"f").raw(overlong); },
       SaveStatus::Failed, "resident data", nullptr},
      {"a record overwritten since the MFT was read",
       [](NtfsBuilder& b) { b.record(16).fileName(5, u"f").residentData("short lived"); },
       SaveStatus::Failed, "MFT record", nullptr, true},
  };
  for (const Case& c : cases) {
    NtfsBuilder b;
    c.build(b);
    Built v(b);
    v.fill(0x40, 2, 'a');
    v.fill(0x50, 2, 'k');
    v.fill(0x60, 16, 'u');
    v.put(0x51 * C, {0xFF, 0xBF, 0x00, 'z'});  // an LZNT1 chunk longer than the data it is in
    v.parse();
    if (c.destroyRecord)
      std::fill_n(v.disk->bytes.begin() + NtfsBuilder::kMftCluster * C + 16 * b.recordSize(), b.recordSize(), 0);
    const auto path = v.dir / "out.bin";
    const SaveOutcome o = v.parser.saveEntryToFile(16, path);
    EXPECT_EQ(saveStatusOf(o), c.status) << c.what << ": " << o.reason;
    EXPECT_NE(shortReason(o).find(c.why), std::string::npos) << c.what << ": " << shortReason(o);
    EXPECT_EQ(std::filesystem::exists(path), c.status != SaveStatus::Failed) << c.what;
    if (c.check && std::filesystem::exists(path)) c.check(v, test::readFile(path));
    std::filesystem::remove(path);
  }
}

}  // namespace
}  // namespace brindle
