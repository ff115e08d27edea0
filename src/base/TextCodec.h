// Name decoding: UTF-16 from disk to UTF-8, the Windows-1252 code page of
// 8-bit names, and UTF-8 checking.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace brindle::text {

// Code units from little- or big-endian bytes, up to the first NUL when asked.
std::u16string utf16le(std::span<const uint8_t> bytes, bool stopAtNul = true);
std::u16string utf16be(std::span<const uint8_t> bytes, bool stopAtNul = true);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string toUtf8(std::u16string_view units);

// 8-bit Windows-1252 text to UTF-8 (the five unassigned bytes map to the C1
// controls of the same value, as Windows does).
std::string windows1252ToUtf8(std::span<const uint8_t> bytes, bool stopAtNul = true);

// A name taken through the Windows-1252 code page and back: characters the
// code page cannot hold become '?'.
std::u16string throughWindows1252(std::u16string_view units);

void appendUtf8(std::string& out, char32_t c);

// The length of the well-formed UTF-8 sequence that starts at `at` (1 to
// 4), or 0 when the bytes there are ill-formed; `bad` then gets how many
// bytes the ill-formed start takes up (at least 1), so that the byte that
// broke a sequence is read again as the start of the next.
size_t utf8SequenceAt(std::string_view s, size_t at, size_t* bad = nullptr);

}  // namespace brindle::text
