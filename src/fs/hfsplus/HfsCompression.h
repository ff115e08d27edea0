// Files compressed the way the com.apple.decmpfs attribute describes them:
// the attribute's header, the methods this reader decodes (zlib, in the
// attribute itself or in 64 KiB chunks in the resource fork) and the zlib
// step. No I/O here.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace brindle::hfs {

struct CompressionHeader {
  uint32_t type = 0;
  uint64_t size = 0;                 // of the file, uncompressed
  std::span<const uint8_t> payload;  // what follows the header in the attribute
};

// nullopt when the attribute is shorter than its header or lacks the magic.
std::optional<CompressionHeader> decodeCompressionHeader(std::span<const uint8_t> attribute);

enum class CompressionPlace { Attribute, ResourceFork, NotDecoded };
// Where a method keeps its data, for the methods this reader decodes.
CompressionPlace compressionPlace(uint32_t type);
// Why a file of this method is not saved: "compressed with LZFSE", ...
std::string undecodedMethodText(uint32_t type);

// A chunk never holds more than this: 64 KiB deflated, or kept as it is
// behind one marker byte, with room for zlib's own framing.
inline constexpr uint32_t kMaxChunkBytes = 65536 + 1024;

// Deflate never makes data smaller than about 1/1032 of itself: a stated
// size past this many times the compressed bytes is not believed.
inline constexpr uint64_t kMaxInflateRatio = 1032;

struct InflateResult {
  uint64_t produced = 0;  // bytes handed to the sink
  bool damaged = false;   // not valid zlib data, or it fails its check value
  bool stopped = false;   // the sink refused a piece
};

// One block of compressed data: a zlib stream, or, behind a first byte whose
// low four bits are all set, the bytes as they are. Hands at most `limit`
// bytes to `sink`, a piece at a time; a stream that ends before `limit`
// produces less (neither damaged nor stopped). A stream that goes on past
// `limit` is still read to its end, unkept, so that its check value is
// tested.
InflateResult inflateBlock(std::span<const uint8_t> in, uint64_t limit,
                           const std::function<bool(std::span<const uint8_t>)>& sink);

// The chunk table's place in a compressed file's resource fork, from the
// resource header (the fork's first 16 bytes): the fork byte of the chunk
// count. nullopt when the header points outside the fork.
std::optional<uint64_t> chunkTableOffset(std::span<const uint8_t> resourceHeader, uint64_t forkSize);

}  // namespace brindle::hfs
