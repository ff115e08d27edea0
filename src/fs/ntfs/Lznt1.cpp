#include "fs/ntfs/Lznt1.h"

#include <cstring>

namespace brindle {

namespace {

// A compressed chunk: flag bytes, each announcing eight tokens, lowest bit
// first; a 0 bit is a literal byte, a 1 bit a 16-bit back-reference.
bool decodeChunk(std::span<const uint8_t> chunk, std::span<uint8_t> out, size_t& at) {
  const size_t chunkStart = at;
  size_t p = 0;
  while (p < chunk.size()) {
    const uint8_t flags = chunk[p++];
    for (int bit = 0; bit < 8 && p < chunk.size(); ++bit) {
      if (!(flags & (1 << bit))) {
        if (at >= out.size()) return false;
        out[at++] = chunk[p++];
        continue;
      }
      if (p + 1 >= chunk.size()) return false;  // a token cannot start in the chunk's last byte
      const uint16_t token = static_cast<uint16_t>(chunk[p] | chunk[p + 1] << 8);
      p += 2;
      // LZNT1 back-references split displacement and length by the position
      // in the chunk: the further in, the more bits the displacement takes.
      unsigned k = 0;
      const size_t inChunk = at - chunkStart;
      for (size_t q = inChunk > 0 ? inChunk - 1 : 0; q > 15 && k < 12; q >>= 1) ++k;
      const size_t displacement = (token >> (12 - k)) + 1;
      const size_t length = (token & (0x0FFFu >> k)) + 3;
      if (displacement > at) continue;  // before the unit's start: nothing to copy
      for (size_t i = 0; i < length; ++i) {
        if (at >= out.size()) return false;
        out[at] = out[at - displacement];  // one at a time: overlaps repeat the pattern
        ++at;
      }
    }
  }
  return true;
}

}  // namespace

bool lznt1DecodeUnit(std::span<const uint8_t> in, std::span<uint8_t> out, size_t& produced) {
  size_t pos = 0, at = 0;
  produced = 0;
  while (pos + 1 < in.size()) {
    const uint16_t header = static_cast<uint16_t>(in[pos] | in[pos + 1] << 8);
    if ((header & 0x0FFF) == 0) break;
    const size_t size = (header & 0x0FFFu) + 3;  // the header included
    if (pos + size > in.size()) {
      produced = at;
      return false;
    }
    const auto body = in.subspan(pos + 2, size - 2);
    if (!(header & 0x8000) && size == 4098) {  // stored uncompressed
      if (at + 4096 > out.size()) {
        produced = at;
        return false;
      }
      std::memcpy(out.data() + at, body.data(), 4096);
      at += 4096;
    } else if (!decodeChunk(body, out, at)) {
      produced = at;
      return false;
    }
    pos += size;
  }
  produced = at;
  return true;
}

}  // namespace brindle
