#include "raw/WalkReader.h"

#include <cctype>

namespace brindle::walk {

const std::array<uint32_t, 256>& crcTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table;
}

uint32_t crc32Of(Reader& r, uint64_t at, uint64_t length, bool& readable) {
  const auto& table = crcTable();
  uint32_t crc = 0xFFFFFFFFu;
  readable = true;
  for (uint64_t i = 0; i < length; ++i) {
    const auto b = r.at(at + i);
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
