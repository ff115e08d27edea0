// CRC-32C (Castagnoli), the checksum of a VHDX's headers, region tables and
// log entries.
#pragma once

#include <cstdint>
#include <span>

namespace brindle {

uint32_t crc32c(std::span<const uint8_t> bytes, uint32_t crc = 0);

// The checksum of a structure whose own 4-byte checksum field lies at
// `field` inside it: computed as if that field held zeros.
uint32_t crc32cWithFieldZeroed(std::span<const uint8_t> bytes, size_t field);

}  // namespace brindle
