// The allocation map of an ext2/3/4 volume: each group's block bitmap, one
// bit per block of the group from its first block, least significant first.
#include <algorithm>

#include "base/ByteReader.h"
#include "fs/ext/ExtLayout.h"
#include "fs/ext/ExtParser.h"

namespace brindle {

using namespace ext_layout;

namespace {

// Units [from, to) in use, whole bytes at a time where they can be.
void markRange(AllocationMap& map, uint64_t from, uint64_t to) {
  to = std::min(to, map.units);
  for (; from < to && from % 8 != 0; ++from) map.markUsed(from);
  for (; from + 8 <= to; from += 8) map.used[static_cast<size_t>(from / 8)] = 0xFF;
  for (; from < to; ++from) map.markUsed(from);
}

// The first `count` bits of `bits` (least significant first) as units from `first` on.
void placeBits(AllocationMap& map, uint64_t first, std::span<const uint8_t> bits, uint64_t count) {
  count = std::min<uint64_t>(count, uint64_t{bits.size()} * 8);
  uint64_t i = 0;
  if (first % 8 == 0)
    for (; i + 8 <= count; i += 8) map.used[static_cast<size_t>((first + i) / 8)] |= bits[static_cast<size_t>(i / 8)];
  for (; i < count; ++i)
    if ((bits[static_cast<size_t>(i / 8)] >> (i % 8)) & 1) map.markUsed(first + i);
}

}  // namespace

std::optional<AllocationMap> ExtParser::allocationMap(Job& job) const {
  return allocationMap([&job] { return job.stopRequested(); });
}

std::optional<AllocationMap> ExtParser::allocationMap(const std::function<bool()>& stop) const {
  const uint64_t blockSize = super_.blockSize;
  const uint64_t perGroup = super_.blocksPerGroup;
  if (blockSize == 0 || perGroup == 0 || groups_.empty()) return std::nullopt;
  AllocationMap map;
  map.unitBytes = blockSize;
  map.firstUnit = 0;
  map.resize(std::min<uint64_t>(super_.blocksCount, view_.size() / blockSize));
  if (map.units == 0) return std::nullopt;

  std::vector<uint8_t> bytes(kSuperblockSize, 0);
  readBytes(superblockPosition_, bytes);
  const uint32_t reservedGdtBlocks = ByteReader(bytes).le16(kSbReservedGdtBlocks);
  // An inode table never outgrows its group; a larger count is damage.
  const uint64_t tableBlocks =
      std::min(perGroup, (uint64_t{super_.inodesPerGroup} * super_.inodeSize + blockSize - 1) / blockSize);
  auto markBlocks = [&map](uint64_t block, uint64_t count) {
    if (block != 0 && block < map.units) markRange(map, block, block + std::min(count, map.units - block));
  };

  // The boot block of a 1 KiB-block volume lies before the first group.
  markRange(map, 0, super_.firstDataBlock);
  std::vector<uint8_t> bitmap(static_cast<size_t>(blockSize));
  for (uint64_t g = 0; g < groups_.size(); ++g) {
    if (stop()) return std::nullopt;
    const uint64_t first = super_.firstDataBlock + g * perGroup;
    const uint64_t count = first < map.units ? std::min(perGroup, map.units - first) : 0;
    const extfs::GroupDescriptor& d = groups_[g];
    if (count == 0) {
      // A group past the end of a cut-short volume: only its tables may lie before it.
    } else if (super_.groupChecksums() && (d.flags & kGdBlockUninit)) {
      // The bitmap on disk holds whatever was there before. Such a group
      // is free but for the superblock copy and descriptor blocks at its
      // start (the kernel counts the same); its bitmaps and inode table,
      // wherever flex_bg put them, are marked below with every group's.
      markRange(map, first, first + std::min(count, baseMetadataBlocks(g, reservedGdtBlocks)));
    } else if (d.blockBitmap == 0 || d.blockBitmap >= super_.blocksCount || !readBlock(d.blockBitmap, bitmap)) {
      markRange(map, first, first + count);
    } else {
      placeBits(map, first, bitmap, count);
    }
    markBlocks(d.blockBitmap, 1);
    markBlocks(d.inodeBitmap, 1);
    markBlocks(d.inodeTable, tableBlocks);
  }
  return map;
}

}  // namespace brindle
