// The lookup table of a reflected 32-bit CRC: PNG, ZIP and 7z use the
// polynomial 0xEDB88320, VHDX's CRC-32C 0x82F63B78.
#pragma once

#include <array>
#include <cstdint>

namespace brindle {

template <uint32_t Polynomial>
const std::array<uint32_t, 256>& reflectedCrcTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = c & 1 ? Polynomial ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table;
}

}  // namespace brindle
