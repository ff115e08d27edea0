// LZNT1, the compression of NTFS compressed attributes: units of up to 16
// clusters made of chunks of at most 4096 output bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace brindle {

// Decodes one compression unit into `out` (its capacity is the unit's size).
// `produced` is how many bytes were written. True at the end marker or when
// the input is used up; false on an error (the output then stops short).
bool lznt1DecodeUnit(std::span<const uint8_t> in, std::span<uint8_t> out, size_t& produced);

}  // namespace brindle
