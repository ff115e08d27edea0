// The allocation map of an HFS+ volume, from its allocation file: one bit
// per allocation block from block 0, the most significant bit of each byte
// first, turned around into the map's least-significant-first order.
#include <algorithm>
#include <array>

#include "fs/hfsplus/HfsLayout.h"
#include "fs/hfsplus/HfsPlusParser.h"

namespace brindle {

using namespace hfs_layout;

namespace {
constexpr uint64_t kReadPiece = 1048576;

constexpr std::array<uint8_t, 256> reversedBits() {
  std::array<uint8_t, 256> table{};
  for (unsigned v = 0; v < 256; ++v) {
    unsigned r = 0;
    for (int b = 0; b < 8; ++b) r |= ((v >> b) & 1u) << (7 - b);
    table[v] = static_cast<uint8_t>(r);
  }
  return table;
}
constexpr std::array<uint8_t, 256> kReversed = reversedBits();
}  // namespace

std::optional<AllocationMap> HfsPlusParser::allocationMap(Job& job) const {
  if (!headerRead_ || !hfs::validBlockSize(header_.blockSize)) return std::nullopt;
  if (header_.signature != kSignatureHfsPlus && header_.signature != kSignatureHfsX) return std::nullopt;
  const uint64_t blockSize = header_.blockSize;
  AllocationMap map;
  map.unitBytes = blockSize;
  map.firstUnit = 0;
  map.resize(std::min<uint64_t>(header_.totalBlocks, view_.size() / blockSize));
  if (map.units == 0) return std::nullopt;
  const std::vector<hfs::Extent> extents = forkExtents(header_.allocationFile, kAllocationFileId);
  if (extents.empty()) return std::nullopt;
  std::fill(map.used.begin(), map.used.end(), uint8_t{0xFF});

  const uint64_t wanted = std::min<uint64_t>(map.used.size(), header_.allocationFile.logicalSize);
  uint64_t fileByte = 0;
  for (const hfs::Extent& e : extents) {
    if (fileByte >= wanted) break;
    const uint64_t take = std::min(uint64_t{e.blockCount} * blockSize, wanted - fileByte);
    // An extent at block 0 (the boot blocks) is damage: its bytes stay in use.
    for (uint64_t off = 0; e.startBlock != 0 && off < take; off += kReadPiece) {
      if (job.stopRequested()) return std::nullopt;
      const auto out = std::span(map.used).subspan(fileByte + off, std::min(kReadPiece, take - off));
      if (!readBytes(uint64_t{e.startBlock} * blockSize + off, out))
        std::fill(out.begin(), out.end(), uint8_t{0xFF});
      else
        for (uint8_t& b : out) b = kReversed[b];
    }
    fileByte += take;
  }
  return map;
}

}  // namespace brindle
