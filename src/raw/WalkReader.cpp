/*
 * Sums a Reader's bytes with the reflected CRC-32 table, flagging through `readable` whether each
 * byte lay within the limit, and lower-cases text byte by byte.
 */
#include "raw/WalkReader.h"

#include "base/CrcTable.h"

#include <cctype>

namespace brindle::walk {

const std::array<uint32_t, 256>& crcTable() { return reflectedCrcTable<0xEDB88320u>(); }

uint32_t crc32Of(Reader& r, uint64_t at, uint64_t length, bool& readable) {
  const auto& table = crcTable();
  uint32_t crc = 0xFFFFFFFFu;
  readable = true;
  for (uint64_t i = 0; i < length; ++i) {
    const auto b = r.at(at + i);
    // Past the limit the 0 returned is no checksum; callers must check `readable` first.
    if (!b) {
      readable = false;
      return 0;
    }
    crc = table[(crc ^ *b) & 0xFF] ^ (crc >> 8);
  }
  return crc ^ 0xFFFFFFFFu;
}

std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace brindle::walk
