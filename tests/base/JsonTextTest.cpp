// The streamed JSON writer against the JSON library's own output, and the
// fast UTC time text against the C library's.
#include "base/JsonText.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

namespace brindle {
namespace {

// This is compact output with non-ASCII text kept as raw UTF-8, and invalid UTF-8 replaced by
// U+FFFD rather than throwing.
std::string libraryDump(const std::string& s) {
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ours(const std::string& s) {
  std::string out;
  appendJsonString(out, s);
  return out;
}

TEST(JsonString, EscapesAsTheJsonLibraryDoes) {
  // The cases cover escapes, control bytes, valid multibyte text, and invalid UTF-8 that is lone,
  // cut, overlong, surrogate or out of range. The embedded-NUL string is given its length of 13 so
  // the NUL is kept.
  const std::string cases[] = {
      "",
      "plain name.txt",
      "quote \" and back\\slash",
      std::string("nul\0and\x01\x1f\x7f", 13),
      "\b\f\n\r\t",
      "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
      "lone \xff byte",
      "cut \xe6\x97",
      "\xe6\x97 then ascii",
      "overlong \xc0\xaf and \xe0\x80\xaf",
      "surrogate \xed\xa0\x80",
      "beyond \xf4\x90\x80\x80",
      "\xc3",
      "\x80\x80\x80",
  };
  for (const std::string& s : cases) EXPECT_EQ(ours(s), libraryDump(s)) << testing::PrintToString(s);
}

TEST(JsonString, RandomBytesMatchTheJsonLibrary) {
  std::mt19937 rng(7);
  // Bytes drawn mostly from the ranges where UTF-8 goes wrong.
  const unsigned char pool[] = {'a', '"', '\\', 0x00, 0x1f, 0x7f, 0x80, 0x9f, 0xa0, 0xbf, 0xc0, 0xc2,
                                0xdf, 0xe0, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff, 0x90, 0x8f};
  for (int i = 0; i < 20000; ++i) {
    std::string s;
    // Strings are 0 to 11 bytes long, so truncated and mixed sequences appear often.
    const int length = static_cast<int>(rng() % 12);
    for (int k = 0; k < length; ++k) s += static_cast<char>(pool[rng() % sizeof pool]);
    ASSERT_EQ(ours(s), libraryDump(s)) << testing::PrintToString(s);
  }
}

TEST(IsoUtc, MatchesTheCLibrary) {
  std::vector<int64_t> seconds = {0, -1, 86399, 86400, 951782400 /* 2000-02-29 */, 951868800, -11644473600 /* 1601 */,
                                  253402300799 /* 9999-12-31 23:59:59 */, 1700000000, -62135596800 /* 0001-01-01 */};
  std::mt19937_64 rng(3);
  // Random seconds fall from −1e11 to just under 3e11, covering dates far before and after the
  // epoch.
  for (int i = 0; i < 5000; ++i) seconds.push_back(static_cast<int64_t>(rng() % 400000000000ull) - 100000000000);
  for (int64_t s : seconds) {
    std::string out;
    // The fast appender and `toIsoUtc` receive the same 5-nanosecond timestamp, so their texts
    // must match exactly.
    appendIsoUtc(out, Timestamp{s, 5});
    ASSERT_EQ(out, toIsoUtc(Timestamp{s, 5})) << s;
  }
}

}  // namespace
}  // namespace brindle
