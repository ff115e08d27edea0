/*
 * Lists an inode's data as runs. forEachRun picks the extent tree or the block map from the
 * inode's extents flag, and both walks feed single blocks or extents into an Emitter. The Emitter
 * trims overlaps, drops out-of-range runs and merges contiguous ones before passing them to the
 * taker. Each walk clears damaged_ first and returns whether it stayed clear. A taker that returns
 * false stops the walk.
 */
#include "fs/ext/ExtBlocks.h"

#include <vector>

#include "base/ByteReader.h"
#include "fs/ext/ExtLayout.h"

namespace brindle::extfs {

using namespace ext_layout;

namespace {
// Extent tree nodes read for one file at most: a full tree of depth 5 over
// 2^32 logical blocks needs far fewer.
constexpr uint64_t kMaxExtentNodes = 1u << 20;
}  // namespace

// Joins adjacent blocks into runs and keeps the runs in logical order.
class BlockMapper::Emitter {
 public:
  Emitter(const TakeRun& take, uint64_t blocksCount, bool& damaged)
      : take_(take), blocksCount_(blocksCount), damaged_(damaged) {}

  // false once the taker has had enough.
  bool add(BlockRun r) {
    if (stopped_) return false;
    if (r.count == 0) return true;
    // Trimming example: with next_ = 10, a run {logical 8, physical 100, count 5} becomes {10,
    // 102, 3}.
    if (r.logical < next_) {  // overlaps what is already out
      damaged_ = true;
      if (r.logical + r.count <= next_) return true;
      const uint64_t skip = next_ - r.logical;
      r.logical += skip;
      r.physical += skip;
      r.count -= skip;
    }
    // Comparing count with blocksCount_ - physical avoids overflowing physical + count. Block 0 is
    // never accepted as data.
    if (r.physical == 0 || r.physical >= blocksCount_ || r.count > blocksCount_ - r.physical) {
      damaged_ = true;  // left as a hole
      return true;
    }
    // A run merges only if it is contiguous both logically and physically and has the same
    // unwritten state. For example, {0,500,3} followed by {3,503,2} gives {0,500,5}.
    if (have_ && pending_.unwritten == r.unwritten && pending_.logical + pending_.count == r.logical &&
        pending_.physical + pending_.count == r.physical) {
      pending_.count += r.count;
    } else {
      if (!flush()) return false;
      pending_ = r;
      have_ = true;
    }
    // A run dropped as a hole above does not advance next_, so a later run may still cover those
    // blocks.
    next_ = r.logical + r.count;
    return true;
  }

  bool flush() {
    // Once the taker refuses, stopped_ stays set, and every later add or flush returns false.
    if (have_ && !stopped_ && !take_(pending_)) stopped_ = true;
    have_ = false;
    return !stopped_;
  }

  bool stopped() const { return stopped_; }

 private:
  const TakeRun& take_;
  uint64_t blocksCount_;
  bool& damaged_;
  BlockRun pending_;
  bool have_ = false;
  bool stopped_ = false;
  uint64_t next_ = 0;
};

bool BlockMapper::forEachRun(const Inode& inode, uint64_t logicalBlocks, const TakeRun& take) {
  const std::span<const uint8_t, 60> iblock(inode.block);
  if (inode.flags & kFlagExtents) return extentTree(iblock, logicalBlocks, take);
  return blockMap(iblock, logicalBlocks, take);
}

bool BlockMapper::blockMap(std::span<const uint8_t, 60> iblock, uint64_t logicalBlocks, const TakeRun& take) {
  damaged_ = false;
  Emitter out(take, blocksCount_, damaged_);
  ByteReader r(iblock);
  uint64_t logical = 0;
  for (uint32_t i = 0; i < kDirectPointers && logical < logicalBlocks; ++i, ++logical) {
    const uint32_t b = r.le32(4 * i);
    // A zero pointer is a hole, but logical still advances. If the taker stops, the result reports
    // only the damage seen so far.
    if (b != 0 && !out.add({logical, b, 1, false})) return !damaged_;
  }
  // Pointers 12, 13 and 14 reach one, two and three levels of indirect blocks.
  for (int level = 1; level <= 3 && logical < logicalBlocks && !out.stopped(); ++level) {
    const uint32_t b = r.le32(4 * (kSingleIndirect + level - 1));
    if (b == 0) {
      uint64_t span = 1;
      // With 4096-byte blocks, one entry block holds 1024 pointers, so a missing double-indirect
      // pointer skips 1024 × 1024 logical blocks.
      for (int k = 0; k < level; ++k) span *= blockSize_ / 4;
      logical += span;  // a hole the size of the whole subtree
      continue;
    }
    // The return value is not used here; the loop condition checks out.stopped() instead.
    indirect(b, level, logical, logicalBlocks, out);
  }
  out.flush();
  return !damaged_;
}

// One indirect block at `level` (1 = its entries are data blocks).
bool BlockMapper::indirect(uint64_t block, int level, uint64_t& logical, uint64_t limit, Emitter& out) {
  const uint64_t per = blockSize_ / 4;
  uint64_t span = 1;
  for (int k = 1; k < level; ++k) span *= per;
  std::vector<uint8_t> bytes(blockSize_);
  // An unreadable or out-of-range block is counted as damage, and the whole range it would cover
  // (span × per) is skipped.
  if (block >= blocksCount_ || !read_(block, bytes)) {
    damaged_ = true;
    logical += span * per;
    return true;
  }
  ByteReader r(bytes);
  for (uint64_t i = 0; i < per && logical < limit; ++i) {
    const uint32_t b = r.le32(4 * i);
    if (b == 0) {
      logical += span;
    } else if (level == 1) {
      if (!out.add({logical, b, 1, false})) return false;
      ++logical;
    } else if (!indirect(b, level - 1, logical, limit, out)) {
      return false;
    }
  }
  return !out.stopped();
}

bool BlockMapper::extentTree(std::span<const uint8_t, 60> iblock, uint64_t logicalBlocks, const TakeRun& take) {
  damaged_ = false;
  Emitter out(take, blocksCount_, damaged_);
  uint64_t nodes = 0;
  extentNode(iblock, kMaxExtentDepth, logicalBlocks, out, nodes);
  out.flush();
  return !damaged_;
}

bool BlockMapper::extentNode(std::span<const uint8_t> bytes, int depthLeft, uint64_t limit, Emitter& out,
                             uint64_t& nodes) {
  const auto node = decodeExtentNode(bytes);
  // The nodes count is shared across the whole tree and is only incremented once decoding and the
  // depth check have both passed.
  if (!node || node->depth > depthLeft || ++nodes > kMaxExtentNodes) {
    damaged_ = true;
    return true;
  }
  for (const Extent& e : node->extents) {
    if (e.logical >= limit) break;
    // Extents are clipped to the limit. For example, with limit 100, an extent at 90 of length 20
    // gives count 10.
    const uint64_t count = std::min<uint64_t>(e.length, limit - e.logical);
    if (!out.add({e.logical, e.physical, count, e.unwritten})) return false;
  }
  std::vector<uint8_t> child;
  for (const ExtentIndex& x : node->indexes) {
    if (x.logical >= limit) break;
    child.assign(blockSize_, 0);
    if (x.child == 0 || x.child >= blocksCount_ || !read_(x.child, child)) {
      damaged_ = true;
      continue;
    }
    // A child sits exactly one level below its parent.
    const auto below = decodeExtentNode(child);
    // The child is decoded here only to check its depth; the recursive call decodes it again.
    if (!below || below->depth + 1 != node->depth) {
      damaged_ = true;
      continue;
    }
    if (!extentNode(child, node->depth - 1, limit, out, nodes)) return false;
  }
  return !out.stopped();
}

}  // namespace brindle::extfs
