#include "fs/ntfs/Lznt1.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brindle {
namespace {

// A compressed chunk: header (size - 3, signature 0xB000) then the body.
std::vector<uint8_t> chunk(const std::vector<uint8_t>& body) {
  const uint16_t header = static_cast<uint16_t>(0xB000 | (body.size() + 2 - 3));
  std::vector<uint8_t> c(body.size() + 2);
  c[0] = static_cast<uint8_t>(header);
  c[1] = static_cast<uint8_t>(header >> 8);
  for (size_t i = 0; i < body.size(); ++i) c[2 + i] = body[i];
  return c;
}

std::string decode(const std::vector<uint8_t>& in, size_t capacity, bool* ok = nullptr) {
  std::vector<uint8_t> out(capacity, 0);
  size_t produced = 0;
  const bool result = lznt1DecodeUnit(in, out, produced);
  if (ok) *ok = result;
  return std::string(out.begin(), out.begin() + static_cast<long>(produced));
}

TEST(Lznt1, StoredChunkIsCopied) {
  std::vector<uint8_t> in{0xFF, 0x3F};  // 4098 bytes, compression bit clear
  for (int i = 0; i < 4096; ++i) in.push_back(static_cast<uint8_t>('A' + i % 26));
  bool ok = false;
  const std::string out = decode(in, 65536, &ok);
  EXPECT_TRUE(ok);
  ASSERT_EQ(out.size(), 4096u);
  EXPECT_EQ(out.substr(0, 3), "ABC");
  EXPECT_EQ(out[4095], 'A' + 4095 % 26);
}

TEST(Lznt1, LiteralsAndAnOverlappingBackReference) {
  // "ab", then a token copying 6 bytes from 2 back: the copy repeats its own output.
  const auto in = chunk({0x04, 'a', 'b', 0x03, 0x10});
  EXPECT_EQ(decode(in, 4096), "abababab");
  EXPECT_EQ(decode(chunk({0x00, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0x00, 'i'}), 4096), "abcdefghi");
}

TEST(Lznt1, DisplacementTakesMoreBitsLaterInTheChunk) {
  // 100 literals, then at position 100 the split is 7 bits of displacement
  // and 9 of length: copy 10 bytes from 100 back.
  std::string expected;
  for (int i = 0; i < 100; ++i) expected += static_cast<char>('0' + i % 43);
  // 12 full groups of 8 literals, then a group of 4 literals and the token.
  std::vector<uint8_t> fixed;
  fixed.reserve(128);
  size_t literal = 0;
  for (int group = 0; group < 12; ++group) {
    fixed.push_back(0x00);
    for (int i = 0; i < 8; ++i) fixed.push_back(static_cast<uint8_t>(expected[literal++]));
  }
  fixed.push_back(0x10);  // four literals, then a token
  for (int i = 0; i < 4; ++i) fixed.push_back(static_cast<uint8_t>(expected[literal++]));
  const uint16_t token = static_cast<uint16_t>((99 << 9) | 7);
  fixed.push_back(static_cast<uint8_t>(token));
  fixed.push_back(static_cast<uint8_t>(token >> 8));
  EXPECT_EQ(decode(chunk(fixed), 4096), expected + expected.substr(0, 10));
}

TEST(Lznt1, ErrorsEndTheUnitShort) {
  struct Case {
    const char* what;
    std::vector<uint8_t> in;
    size_t capacity;
    std::string produced;
  } cases[] = {
      {"chunk longer than the input", {0x10, 0xB0, 0x00, 'a', 'b'}, 4096, ""},
      {"token in the chunk's last byte", chunk({0x02, 'a', 0x05}), 4096, "a"},
      {"literal past the unit's end", chunk({0x00, 'a', 'b', 'c'}), 2, "ab"},
      {"copy past the unit's end", chunk({0x04, 'a', 'b', 0x03, 0x10}), 5, "ababa"},
  };
  for (const auto& c : cases) {
    bool ok = true;
    EXPECT_EQ(decode(c.in, c.capacity, &ok), c.produced) << c.what;
    EXPECT_FALSE(ok) << c.what;
  }
  bool ok = false;
  EXPECT_EQ(decode({0x00, 0x00, 'x'}, 16, &ok), "") << "a zero header ends the unit";
  EXPECT_TRUE(ok);
}

}  // namespace
}  // namespace brindle
