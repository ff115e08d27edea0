// The allocation map of a FAT12/16/32 volume, from its allocation table:
// a cluster is free where its entry is 0.
#include <algorithm>

#include "fs/fat/FatParser.h"

namespace brindle {

namespace {
// Entries read at once: even, so a FAT12 piece starts on a whole byte.
constexpr uint64_t kEntriesPerPiece = 65536;
constexpr uint32_t kMaxTables = 4;  // copies tried where the one in use cannot be read
}  // namespace

std::optional<AllocationMap> FatParser::allocationMap(Job& job) const {
  const FatGeometry& g = geometry_;
  if (!boot_ || g.clusterSize == 0 || g.clusterLimit <= 2 || g.fatBytes == 0) return std::nullopt;
  // The clusters end where the boot sector says the volume does (the
  // partition may be larger), never past the end of the disk.
  const uint64_t end = boot_->sizeBytes() ? std::min(boot_->sizeBytes(), view_.size()) : view_.size();
  if (end <= g.dataStart) return std::nullopt;
  AllocationMap map;
  map.unitBytes = g.clusterSize;
  map.firstUnit = g.dataStart;
  map.resize(std::min<uint64_t>(g.clusterLimit - 2, (end - g.dataStart) / g.clusterSize));
  if (map.units == 0) return std::nullopt;

  // The table the parse reads first, then the other copies the boot sector places.
  std::vector<uint64_t> tables{g.fatOffset};
  const uint64_t firstTable = uint64_t{boot_->reservedSectors} * boot_->bytesPerSector;
  for (uint64_t k = 0; k < std::min(g.numberOfFats, kMaxTables); ++k) {
    const uint64_t at = firstTable + k * g.fatBytes;
    if (at != g.fatOffset && at < end) tables.push_back(at);
  }

  const uint64_t bits = static_cast<uint64_t>(g.fatBits);
  const uint64_t lastCluster = map.units + 2;  // one past
  std::vector<uint8_t> piece;
  for (uint64_t c0 = 0; c0 < lastCluster; c0 += kEntriesPerPiece) {
    if (job.stopRequested()) return std::nullopt;
    const uint64_t c1 = std::min(lastCluster, c0 + kEntriesPerPiece);
    const uint64_t from = c0 * bits / 8;
    // A FAT12 entry is read as the 16 bits it lies in: one byte more.
    const uint64_t length = ((c1 - c0) * bits + 7) / 8 + (bits == 12 ? 1 : 0);
    piece.assign(from < g.fatBytes ? std::min(length, g.fatBytes - from) : 0, 0);
    bool read = false;
    for (size_t t = 0; t < tables.size() && !read && !piece.empty(); ++t) read = readBytes(tables[t] + from, piece);
    for (uint64_t c = std::max<uint64_t>(c0, 2); c < c1; ++c) {
      const auto v = read ? fat::tableEntry(piece, static_cast<uint32_t>(c - c0), g.fatBits) : std::nullopt;
      if (!v || *v != 0) map.markUsed(c - 2);
    }
  }
  return map;
}

}  // namespace brindle
