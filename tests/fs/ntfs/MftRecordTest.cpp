// Decoders of NTFS structures over hand-made bytes.
#include "fs/ntfs/MftRecord.h"

#include <gtest/gtest.h>

namespace brindle::ntfsrec {
namespace {

// Each pair's header byte gives the size of its length field in the low nibble and of its cluster
// field in the high nibble; the cluster field is a signed delta from the previous run's cluster,
// so 0x1000 followed by the one-byte 0xF0 (-16) gives 0x0FF0. A header with no cluster field gives
// a run at cluster 0 and leaves the running value as it was, which is why the third sparse-case
// run lands at 0x1000 + 0x1000.
TEST(MappingPairs, DecodeRunsAsTheFormatDefinesThem) {
  struct Case {
    const char* what;
    std::vector<uint8_t> pairs;
    uint64_t limit;
    // Expected runs as {cluster, cluster count}.
    std::vector<DataRun> runs;
  } cases[] = {
      {"one run", {0x21, 0x18, 0x34, 0x56, 0x00}, 100, {{0x5634, 0x18}}},
      {"negative one-byte delta", {0x21, 0x10, 0x00, 0x10, 0x11, 0x05, 0xF0, 0x00}, 100, {{0x1000, 0x10}, {0x0FF0, 5}}},
      {"three-byte negative delta", {0x31, 0x01, 0x00, 0x00, 0x01, 0x31, 0x01, 0xFF, 0xFF, 0xFF, 0x00}, 10,
       {{0x10000, 1}, {0xFFFF, 1}}},
      {"sparse run", {0x21, 0x04, 0x00, 0x10, 0x01, 0x10, 0x21, 0x04, 0x00, 0x10, 0x00}, 100,
       {{0x1000, 4}, {0, 16}, {0x2000, 4}}},
      {"runs past the last VCN are dropped", {0x11, 0x08, 0x10, 0x11, 0x08, 0x10, 0x00}, 10, {{0x10, 8}}},
      {"cluster numbers above 2^32", {0x51, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}, 10, {{0x100000000LL, 1}}},
      {"lengths above 2^32", {0x15, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00}, 0x200000000ull,
       {{1, 0x100000000ull}}},
      {"a pair running past the attribute ends the list", {0x21, 0x04, 0x00, 0x10, 0x33, 0x01}, 100, {{0x1000, 4}}},
      {"a nine-byte field ends the list", {0x19, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09}, 100, {}},
  };
  for (const auto& c : cases) {
    std::vector<DataRun> runs;
    // A fresh decoder per case, so each list starts from running values of zero.
    RunDecoder d;
    d.decode(c.pairs, c.limit, runs);
    EXPECT_EQ(runs, c.runs) << c.what;
  }
}

// The first list has no 0x00 terminator, so decode returns false but keeps its running cluster;
// the second list's delta 0x10 then lands at 0x20 + 0x10 = 0x30, and runs are appended to the same
// vector.
TEST(MappingPairs, AListWithoutItsEndByteGoesOnWithTheSameRunningValues) {
  RunDecoder d;
  std::vector<DataRun> runs;
  EXPECT_FALSE(d.decode(std::vector<uint8_t>{0x11, 0x04, 0x20}, 100, runs));
  EXPECT_TRUE(d.decode(std::vector<uint8_t>{0x11, 0x04, 0x10, 0x00}, 100, runs));
  EXPECT_EQ(runs, (std::vector<DataRun>{{0x20, 4}, {0x30, 4}}));
}

// Sectors per cluster up to 0x80 is a plain count; above it the byte is a negative power of two,
// so 0xF7 (-9) gives 2^9 sectors of 512, or 262144. A negative per-record byte n gives 2^-n bytes,
// a positive one counts clusters (2 × 512 = 1024), and 0, -40 and -8 fall back to 1024.
TEST(BootParameters, ClusterAndRecordSizesFollowTheirEncodings) {
  struct Case {
    uint8_t spc;
    int8_t perRecord;
    uint64_t cluster;
    uint32_t record;
  } cases[] = {{8, -10, 4096, 1024},        {0x80, -10, 65536, 1024}, {0xF7, -10, 262144, 1024},
               {0xF0, -12, 33554432, 4096}, {1, 2, 512, 1024},        {8, 0, 4096, 1024},
               {8, -40, 4096, 1024},
               {8, -8, 4096, 1024}};  // 256-byte records cannot hold a fixup stride: the default
  for (const auto& c : cases) {
    std::vector<uint8_t> boot(512, 0);
    boot[11] = 0x00;
    boot[12] = 0x02;  // 512 bytes per sector
    boot[13] = c.spc;
    boot[64] = static_cast<uint8_t>(c.perRecord);
    const auto p = decodeBoot(boot);
    EXPECT_EQ(p.bytesPerCluster, c.cluster) << int(c.spc);
    EXPECT_EQ(p.recordSize, c.record) << int(c.perRecord);
  }
}

// Bytes 4 and 6 hold the array's offset and entry count; the array's first two bytes are skipped,
// and each entry after them restores the last two bytes of one 512-byte stride: AA BB to 510-511,
// CC DD to 1022-1023.
TEST(Fixups, RestoreEachStrideEnd) {
  for (uint16_t count : {3, 5}) {
    std::vector<uint8_t> r(1024, 0);
    r[4] = 0x30;  // array at 0x30
    r[6] = static_cast<uint8_t>(count);
    r[0x32] = 0xAA;
    r[0x33] = 0xBB;
    r[0x34] = 0xCC;
    r[0x35] = 0xDD;
    r[510] = r[511] = r[1022] = r[1023] = 0x01;
    applyFixups(r);
    EXPECT_EQ(r[510], 0xAA) << count;
    EXPECT_EQ(r[511], 0xBB);
    EXPECT_EQ(r[1022], 0xCC);
    EXPECT_EQ(r[1023], 0xDD) << "a count of 5 restores no more than the record holds";
  }
}

// A 1024-byte record with the FILE signature, its first attribute at the offset in byte 20, the
// attributes end to end, then a 0xFFFFFFFF end marker.
std::vector<uint8_t> recordWith(const std::vector<std::vector<uint8_t>>& attributes) {
  std::vector<uint8_t> r(1024, 0);
  r[0] = 'F';
  r[1] = 'I';
  r[2] = 'L';
  r[3] = 'E';
  r[20] = 0x38;
  size_t at = 0x38;
  for (const auto& a : attributes) {
    std::copy(a.begin(), a.end(), r.begin() + static_cast<long>(at));
    at += a.size();
  }
  r[at] = r[at + 1] = r[at + 2] = r[at + 3] = 0xFF;
  return r;
}

// Type in bytes 0-3 and length in 4-7; the buffer is at least 24 bytes even when the stated length
// is smaller.
std::vector<uint8_t> attribute(uint32_t type, uint32_t length) {
  std::vector<uint8_t> a(std::max<uint32_t>(length, 24), 0);
  for (int i = 0; i < 4; ++i) a[i] = static_cast<uint8_t>(type >> (8 * i));
  for (int i = 0; i < 4; ++i) a[4 + i] = static_cast<uint8_t>(length >> (8 * i));
  return a;
}

TEST(AttributeWalk, EndsAtBrokenLengths) {
  struct Case {
    const char* what;
    uint32_t secondLength;
    size_t visited;
  } cases[] = {{"intact", 24, 3}, {"length 0", 0, 1}, {"past the record", 4000, 1}, {"wrapping", 0xFFFFFFF8, 1}};
  for (const auto& c : cases) {
    auto second = attribute(0x30, c.secondLength);
    // Cut to 24 bytes so only the stated length is broken, not the record's layout.
    second.resize(24);
    auto r = recordWith({attribute(0x10, 24), second, attribute(0x80, 24)});
    size_t visited = 0;
    forEachAttribute(r, [&](const Attribute&) {
      ++visited;
      return true;
    });
    EXPECT_EQ(visited, c.visited) << c.what;
  }
}

// The name's character count sits at byte 64 and its UTF-16 text from 66, so a 74-byte value holds
// exactly 4 characters; the parent reference fills bytes 0-5.
TEST(FileNameValue, NameMustFitTheValue) {
  std::vector<uint8_t> v(66 + 8, 0);
  v[64] = 4;  // four characters: fits
  v[66] = 'a';
  v[68] = 'b';
  v[70] = 'c';
  v[72] = 'd';
  v[5] = 0x80;  // bit 47 of the parent reference
  auto fn = decodeFileName(v);
  ASSERT_TRUE(fn);
  EXPECT_EQ(fn->name, u"abcd");
  EXPECT_LT(fn->parent, 0) << "sign-extended from bit 47";
  v[64] = 5;
  EXPECT_FALSE(decodeFileName(v)) << "five characters run past the value";
}

// Entries are 32 bytes: type at 0, length at 4, record reference at 16, whose top 16 bits are
// dropped; the third entry's length of 0 ends the list.
TEST(AttributeListValue, EntriesUpToABrokenOne) {
  std::vector<uint8_t> v(32 * 3, 0);
  auto entry = [&](size_t i, uint32_t type, uint16_t length, uint64_t record) {
    for (int b = 0; b < 4; ++b) v[i * 32 + b] = static_cast<uint8_t>(type >> (8 * b));
    v[i * 32 + 4] = static_cast<uint8_t>(length);
    for (int b = 0; b < 8; ++b) v[i * 32 + 16 + b] = static_cast<uint8_t>(record >> (8 * b));
  };
  entry(0, 0x80, 32, 40 | (7ull << 48));
  entry(1, 0x80, 32, 41);
  entry(2, 0x80, 0, 40);
  const auto list = decodeAttributeList(v);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].record, 40u) << "the sequence number is not part of the record number";
  EXPECT_EQ(list[1].record, 41u);
}

}  // namespace
}  // namespace brindle::ntfsrec
