/*
 * Computes CRC-32C one byte at a time from a reflected table. For a structure that holds its own
 * checksum, it chains three runs: the bytes before the field, four zeros, then the bytes after.
 */
#include "disk/Crc32c.h"

#include "base/CrcTable.h"

namespace brindle {


uint32_t crc32c(std::span<const uint8_t> bytes, uint32_t crc) {
  const auto& t = reflectedCrcTable<0x82F63B78u>();
  crc = ~crc;
  for (const uint8_t b : bytes) crc = t[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

uint32_t crc32cWithFieldZeroed(std::span<const uint8_t> bytes, size_t field) {
  if (field + 4 > bytes.size()) return crc32c(bytes);
  static constexpr uint8_t kZeros[4] = {};
  uint32_t crc = crc32c(bytes.first(field));
  crc = crc32c(kZeros, crc);
  return crc32c(bytes.subspan(field + 4), crc);
}

}  // namespace brindle
