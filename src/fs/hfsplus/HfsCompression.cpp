/*
 * Parses the decmpfs attribute header and maps a method number to where its data lives or to a
 * text naming why it is not decoded. It also inflates one block through zlib into a caller's sink
 * and finds the chunk table inside a resource fork. Everything works on bytes already in memory. A
 * caller decodes the header, picks the place with compressionPlace, then hands each block to
 * inflateBlock.
 */
#include "fs/hfsplus/HfsCompression.h"

#include <zlib.h>

#include <algorithm>
#include <array>

#include "base/ByteReader.h"
#include "fs/hfsplus/HfsLayout.h"

namespace brindle::hfs {

using namespace hfs_layout;

std::optional<CompressionHeader> decodeCompressionHeader(std::span<const uint8_t> attribute) {
  ByteReader r(attribute);
  if (r.le32(kDecmpfsMagic) != kDecmpfsMagicValue) return std::nullopt;
  CompressionHeader h;
  h.type = r.le32(kDecmpfsType);
  h.size = r.le64(kDecmpfsSize);
  // A failed read of the type or size is caught here, so a short attribute yields nullopt even
  // after the magic matched.
  if (!r.ok()) return std::nullopt;
  h.payload = attribute.subspan(kDecmpfsHeaderSize);
  return h;
}

CompressionPlace compressionPlace(uint32_t type) {
  switch (type) {
    case 3: return CompressionPlace::Attribute;
    case 4: return CompressionPlace::ResourceFork;
    default: return CompressionPlace::NotDecoded;
  }
}

std::string undecodedMethodText(uint32_t type) {
  switch (type) {
    case 7:
    case 8: return "compressed with LZVN";
    case 11:
    case 12: return "compressed with LZFSE";
    default: return "compressed with an unknown method " + std::to_string(type);
  }
}

InflateResult inflateBlock(std::span<const uint8_t> in, uint64_t limit,
                           const std::function<bool(std::span<const uint8_t>)>& sink) {
  InflateResult result;
  if (limit == 0 || in.empty()) return result;
  // Example: with limit 100 and a 50-byte block whose first byte is 0xFF, the 49 bytes after it go
  // to the sink, and produced is 49.
  if ((in[0] & 0x0F) == 0x0F) {
    // Kept as it is: deflating did not make it smaller.
    const auto stored = in.subspan(1, std::min<uint64_t>(in.size() - 1, limit));
    if (!stored.empty() && !sink(stored)) result.stopped = true;
    result.produced = result.stopped ? 0 : stored.size();
    return result;
  }
  z_stream z{};
  if (inflateInit(&z) != Z_OK) {
    result.damaged = true;
    return result;
  }
  // zlib takes no const input; it never writes to it.
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(std::min<size_t>(in.size(), UINT32_MAX));
  std::array<uint8_t, 65536> piece{};
  for (;;) {
    // Past the limit the output is only looked at for the stream's end.
    const uint64_t room = limit - result.produced;
    z.next_out = piece.data();
    // Capping avail_out at room keeps produced at or below limit. With limit 70000, the first pass
    // asks for 65536 bytes and the second for 4464.
    z.avail_out = static_cast<uInt>(room == 0 ? piece.size() : std::min<uint64_t>(piece.size(), room));
    const int rc = inflate(&z, Z_NO_FLUSH);
    const size_t got = static_cast<size_t>(z.next_out - piece.data());
    if (got > 0 && room > 0) {
      if (!sink(std::span<const uint8_t>(piece.data(), got))) {
        result.stopped = true;
        break;
      }
      result.produced += got;
    }
    if (rc == Z_STREAM_END) break;
    // Truncated input is neither damaged nor stopped; produced tells how much came out.
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // the input ends inside the stream
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      result.damaged = true;
      break;
    }
    // No output and no input left means zlib can make no progress, so the loop ends instead of
    // spinning.
    if (got == 0 && z.avail_in == 0) break;
  }
  inflateEnd(&z);
  return result;
}

std::optional<uint64_t> chunkTableOffset(std::span<const uint8_t> resourceHeader, uint64_t forkSize) {
  ByteReader r(resourceHeader);
  const uint64_t dataOffset = r.be32(0);
  if (!r.ok()) return std::nullopt;
  // The resource data opens with its length (u32), then the table's count.
  const uint64_t table = dataOffset + 4;
  // dataOffset was widened to 64 bits, so adding 4 cannot wrap. For example, dataOffset 256 gives
  // table 260, and the four count bytes there must fit within forkSize.
  if (dataOffset < kResourceHeaderSize || !rangeFits(table, 4, forkSize)) return std::nullopt;
  return table;
}

}  // namespace brindle::hfs
