/*
 * Converts names from disk into UTF-8. utf16le and utf16be build code units from byte pairs.
 * toUtf8 joins surrogate pairs and encodes through appendUtf8. windows1252ToUtf8 maps each byte
 * through fromWindows1252. throughWindows1252 replaces units the code page cannot hold with '?'.
 * utf8SequenceAt checks one sequence, using second-byte ranges that exclude overlong forms,
 * surrogates and values past U+10FFFF.
 */
#include "base/TextCodec.h"

#include <array>

namespace brindle::text {

namespace {

// Windows-1252 bytes 0x80..0x9F; 0 marks the five unassigned bytes.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char16_t fromWindows1252(uint8_t b) {
  // Below 0x80 and from 0xA0 up, the byte value is the code point.
  if (b < 0x80 || b >= 0xA0) return b;
  const char16_t c = kHigh[b - 0x80];
  // A zero entry falls back to the byte value itself.
  return c ? c : b;
}

bool inWindows1252(char16_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return true;
  // A linear scan of the 32 entries; zero entries are skipped.
  for (char16_t h : kHigh)
    if (h && h == c) return true;
  return false;
}

template <bool Little>
std::u16string utf16(std::span<const uint8_t> bytes, bool stopAtNul) {
  std::u16string out;
  out.reserve(bytes.size() / 2);
  // i + 1 < size drops a trailing odd byte.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const char16_t c = Little ? static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8)
                              : static_cast<char16_t>(bytes[i] << 8 | bytes[i + 1]);
    if (c == 0 && stopAtNul) break;
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::u16string utf16le(std::span<const uint8_t> bytes, bool stopAtNul) { return utf16<true>(bytes, stopAtNul); }

std::u16string utf16be(std::span<const uint8_t> bytes, bool stopAtNul) { return utf16<false>(bytes, stopAtNul); }

void appendUtf8(std::string& out, char32_t c) {
  // Example: U+00E9 gives 0xC0|(0xE9>>6) = C3, then 0x80|(0xE9&0x3F) = A9.
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string toUtf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // Example: D83D DE00 gives 0x10000 + (0x3D<<10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A surrogate without its partner.
      c = 0xFFFD;
    }
    appendUtf8(out, c);
  }
  return out;
}

std::string windows1252ToUtf8(std::span<const uint8_t> bytes, bool stopAtNul) {
  std::string out;
  for (uint8_t b : bytes) {
    if (b == 0 && stopAtNul) break;
    appendUtf8(out, fromWindows1252(b));
  }
  return out;
}

std::u16string throughWindows1252(std::u16string_view units) {
  std::u16string out(units);
  for (char16_t& c : out)
    if (!inWindows1252(c)) c = u'?';
  return out;
}

size_t utf8SequenceAt(std::string_view s, size_t at, size_t* bad) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 needs A0 or more so that no 3-byte form is overlong. ED stops at 9F so that surrogates
    // are excluded.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // F0 needs 90 or more so that no 4-byte form is overlong. F4 stops at 8F so that nothing
    // passes U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // C0, C1, F5 and up, and a continuation byte seen as a lead.
    if (bad) *bad = 1;
    return 0;
  }
  for (size_t k = 1; k < length; ++k) {
    const size_t i = at + k;
    if (i >= s.size() || byte(i) < (k == 1 ? low : 0x80u) || byte(i) > (k == 1 ? high : 0xBFu)) {
      // Example: E2 82 41 fails at k = 2, so bad is 2 and reading resumes at 41.
      if (bad) *bad = k;
      return 0;
    }
  }
  return length;
}

}  // namespace brindle::text
