// Where an inode's data lies: block maps (direct and indirect pointers) and
// extent trees of any depth, handed out as runs in logical order. Holes are
// what no run covers.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "fs/ext/ExtDecode.h"

namespace brindle::extfs {

struct BlockRun {
  uint64_t logical = 0;   // first block of the file the run holds
  uint64_t physical = 0;  // its block on the volume
  uint64_t count = 0;
  bool unwritten = false; // reads as zeros
  bool operator==(const BlockRun&) const = default;
};

class BlockMapper {
 public:
  // Reads one block (of blockSize bytes) into `out`; false when it cannot.
  using ReadBlock = std::function<bool(uint64_t block, std::span<uint8_t> out)>;
  // Called for each run in ascending logical order; false ends the walk.
  using TakeRun = std::function<bool(const BlockRun&)>;

  BlockMapper(uint32_t blockSize, uint64_t blocksCount, ReadBlock read)
      : blockSize_(blockSize), blocksCount_(blocksCount), read_(std::move(read)) {}

  // Runs of the file's first `logicalBlocks` blocks. Runs pointing outside
  // the volume, out of order or overlapping earlier ones are dropped; the
  // result says whether the map was read without such damage.
  bool forEachRun(const Inode& inode, uint64_t logicalBlocks, const TakeRun& take);

  // The i_block words of a block map, as blockMapBlocks lists them.
  bool blockMap(std::span<const uint8_t, 60> iblock, uint64_t logicalBlocks, const TakeRun& take);
  bool extentTree(std::span<const uint8_t, 60> iblock, uint64_t logicalBlocks, const TakeRun& take);

 private:
  class Emitter;
  bool indirect(uint64_t block, int level, uint64_t& logical, uint64_t limit, Emitter& out);
  bool extentNode(std::span<const uint8_t> bytes, int depthLeft, uint64_t limit, Emitter& out, uint64_t& nodes);

  uint32_t blockSize_;
  uint64_t blocksCount_;
  ReadBlock read_;
  bool damaged_ = false;
};

}  // namespace brindle::extfs
