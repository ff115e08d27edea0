/*
 * Tests `ByteReader`'s little- and big-endian fixed-width reads, its sticky failure flag on
 * out-of-bounds access, bounds-checked sub-spans, and `rangeFits`' rejection of ranges that run
 * past the end or wrap around.
 */
#include "base/ByteReader.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <limits>

namespace brindle {
namespace {

// The bytes all differ, so the two byte orders give different values; for example, `le16(0)` is
// 0x0201 and `be16(0)` is 0x0102.
const std::array<uint8_t, 8> kBytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};

TEST(ByteReader, ReadsBothByteOrders) {
  ByteReader r(kBytes);
  EXPECT_EQ(r.u8(7), 0x08);
  EXPECT_EQ(r.le16(0), 0x0201);
  EXPECT_EQ(r.be16(0), 0x0102);
  EXPECT_EQ(r.le32(4), 0x08070605u);
  EXPECT_EQ(r.be32(4), 0x05060708u);
  EXPECT_EQ(r.le64(0), 0x0807060504030201ull);
  EXPECT_EQ(r.be64(0), 0x0102030405060708ull);
  EXPECT_TRUE(r.ok());
}

// Each bad read returns 0 and sets the failure flag. Later in-bounds reads still return correct
// data, but the flag stays set.
TEST(ByteReader, OutOfBoundsReadsZeroAndStaysFailed) {
  struct Case {
    const char* what;
    std::function<uint64_t(ByteReader&)> read;
  };
  const Case cases[] = {
      {"le16 straddling the end", [](ByteReader& r) { return r.le16(7); }},
      {"le32 past the end", [](ByteReader& r) { return r.le32(8); }},
      {"le64 one byte short", [](ByteReader& r) { return r.le64(1); }},
      {"be32 at a huge offset", [](ByteReader& r) { return r.be32(std::numeric_limits<size_t>::max() - 1); }},
      {"u8 at the size", [](ByteReader& r) { return r.u8(8); }},
  };
  for (const auto& c : cases) {
    ByteReader r(kBytes);
    EXPECT_EQ(c.read(r), 0u) << c.what;
    EXPECT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.le16(0), 0x0201) << "reads in bounds still work after " << c.what;
    EXPECT_FALSE(r.ok()) << "the error is sticky after " << c.what;
  }
}

TEST(ByteReader, SubSpansAreBoundsChecked) {
  ByteReader r(kBytes);
  EXPECT_EQ(r.bytes(2, 3).size(), 3u);
  EXPECT_EQ(r.bytes(2, 3)[0], 0x03);
  EXPECT_TRUE(r.ok());
  // Offset 6 plus length 3 reaches byte 9 of an 8-byte buffer, so the result is empty and the
  // reader fails.
  EXPECT_TRUE(r.bytes(6, 3).empty());
  EXPECT_FALSE(r.ok());
}

// A range passes only if it ends at or before the size. A zero-length range at offset 9 still
// fails because it starts past 8.
TEST(RangeFits, RejectsWrapAround) {
  EXPECT_TRUE(rangeFits(0, 8, 8));
  EXPECT_TRUE(rangeFits(8, 0, 8));
  EXPECT_FALSE(rangeFits(9, 0, 8));
  EXPECT_FALSE(rangeFits(4, 5, 8));
  // 4 plus (2^64 − 3) wraps around to 1, which a plain sum check would accept.
  EXPECT_FALSE(rangeFits(4, std::numeric_limits<uint64_t>::max() - 2, 8));
}

}  // namespace
}  // namespace brindle
