// The volume's geometry and its inode tables: the superblock search, the
// group descriptors (32 or s_desc_size bytes, meta groups) and the rows of
// the inodes in use.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "fs/common/ByteReader.h"
#include "fs/ext/ExtLayout.h"
#include "fs/ext/ext2Class.h"

namespace brindle {

using namespace ext_layout;

namespace {
constexpr uint64_t kChunk = 1048576;              // bytes read at once
constexpr uint64_t kMaxDescriptorBytes = 256u << 20;
constexpr size_t kMaxRead = 64u << 20;  // the most any single read here asks for

bool isPowerOf(uint64_t n, uint64_t base) {
  while (n > 1 && n % base == 0) n /= base;
  return n == 1;
}
}  // namespace

ext2Class::ext2Class(ProgressSink& progress, TreeSink& tree, StopFlag& stop)
    : progress_(progress), tree_(tree), stop_(stop) {}

void ext2Class::attachReader(readWriteInterface& reader) {
  reader_ = &reader;
  reader.baseOffset = static_cast<int64_t>(volume.startSector * 512);
  volumeSize = sizeTextMegabytes(volume.sizeText) << 20;
}


bool ext2Class::readBytes(uint64_t offset, std::span<uint8_t> out) {
  if (!reader_ || out.size() > kMaxRead) return false;
  return readAt(*reader_, offset, out);
}

bool ext2Class::readBlock(uint64_t block, std::span<uint8_t> out) {
  if (super.blockSize == 0 || block >= super.blocksCount) return false;
  return readBytes(block * super.blockSize, out);
}

// The primary superblock at byte 1024, else the first copy found at a
// 512-byte step that sits where its own group number says it should.
bool ext2Class::findSuperblock() {
  if (volumeSize == 0) return false;
  std::vector<uint8_t> chunk;
  progress_.setRange(0, static_cast<int64_t>(volumeSize >> 20));
  for (uint64_t base = 0; base + kSuperblockOffset + kSuperblockSize < volumeSize; base += kChunk) {
    if (stop_.load()) {
      stop_ = false;
      return false;
    }
    const uint64_t length = std::min<uint64_t>(kChunk + kSuperblockSize, volumeSize - base);
    chunk.assign(length, 0);
    if (!readBytes(base, chunk)) continue;
    progress_.setPosition(static_cast<int64_t>(base >> 20));
    for (uint64_t off = base == 0 ? kSuperblockOffset : 0; off < kChunk && off + kSuperblockSize <= length; off += 512) {
      const auto s = extfs::decodeSuperblock(std::span(chunk).subspan(off, kSuperblockSize));
      if (!s) continue;
      const uint64_t at = base + off;
      const uint64_t groupStart = (static_cast<uint64_t>(s->groupNumber) * s->blocksPerGroup + s->firstDataBlock) * s->blockSize;
      if (at != kSuperblockOffset && at != groupStart) continue;
      super = *s;
      superblockPosition = at;
      return true;
    }
  }
  return false;
}

// Block of descriptor block `index`: after the superblock, or, from
// s_first_meta_bg on with meta_bg, in the first group of its meta group.
uint64_t ext2Class::descriptorBlock(uint32_t index) const {
  const uint64_t first = superblockPosition / super.blockSize + 1;
  if (!super.metaBg() || index < super.firstMetaBg) return first + index;
  const uint64_t group = static_cast<uint64_t>(index) * (super.blockSize / super.descSize);
  const bool sparse = super.roCompat & kRoCompatSparseSuper;
  const bool hasSuper = !sparse || group <= 1 || isPowerOf(group, 3) || isPowerOf(group, 5) || isPowerOf(group, 7);
  return super.firstDataBlock + group * super.blocksPerGroup + (hasSuper ? 1 : 0);
}

bool ext2Class::readGroupDescriptors() {
  const uint64_t bytes = static_cast<uint64_t>(super.groupCount) * super.descSize;
  if (super.blockSize == 0 || bytes > kMaxDescriptorBytes || (volumeSize && bytes > volumeSize)) return false;
  const uint32_t perBlock = super.blockSize / super.descSize;
  std::vector<uint8_t> block(super.blockSize);
  groups.clear();
  groups.reserve(super.groupCount);
  for (uint32_t i = 0; groups.size() < super.groupCount; ++i) {
    if (!readBlock(descriptorBlock(i), block)) {
      damaged = true;
      std::fill(block.begin(), block.end(), 0);
    }
    for (uint32_t k = 0; k < perBlock && groups.size() < super.groupCount; ++k)
      groups.push_back(extfs::decodeGroupDescriptor(std::span(block).subspan(k * super.descSize, super.descSize),
                                                    super.descSize));
  }
  return true;
}

// Rows for the inodes in use. Only the part of each table that the group
// descriptors say was ever used is read, in pieces of at most 1 MiB.
bool ext2Class::readInodeTables() {
  inodes.clear();
  directories_.clear();
  const uint32_t ipg = super.inodesPerGroup;
  progress_.setRange(0, static_cast<int64_t>(groups.size()));
  std::vector<uint8_t> chunk;
  for (uint32_t g = 0; g < groups.size(); ++g) {
    if (stop_.load()) {
      stop_ = false;
      break;
    }
    char text[96];
    std::snprintf(text, sizeof text, "parsing group %u  of %zu ", g + 1, groups.size());
    progress_.setStatus(text);
    progress_.setPosition(g + 1);
    const extfs::GroupDescriptor& d = groups[g];
    const uint64_t firstNumber = static_cast<uint64_t>(g) * ipg + 1;
    if (firstNumber > super.inodesCount) break;
    uint64_t count = std::min<uint64_t>(ipg, super.inodesCount - firstNumber + 1);
    if (super.groupChecksums()) {
      if (d.flags & kGdInodeUninit) continue;
      if (d.itableUnused <= ipg) count = std::min<uint64_t>(count, ipg - d.itableUnused);
    }
    const uint64_t tableBlocks = (uint64_t{ipg} * super.inodeSize + super.blockSize - 1) / super.blockSize;
    if (d.inodeTable == 0 || d.inodeTable >= super.blocksCount || tableBlocks > super.blocksCount - d.inodeTable) {
      damaged = true;
      continue;
    }
    const uint64_t perChunk = kChunk / super.inodeSize;
    for (uint64_t done = 0; done < count; done += perChunk) {
      const uint64_t n = std::min(perChunk, count - done);
      chunk.assign(n * super.inodeSize, 0);
      if (!readBytes(d.inodeTable * super.blockSize + done * super.inodeSize, chunk)) {
        damaged = true;
        continue;
      }
      for (uint64_t i = 0; i < n; ++i) {
        const auto bytes = std::span(chunk).subspan(i * super.inodeSize, super.inodeSize);
        const extfs::Inode inode = extfs::decodeInode(bytes);
        if (!inode.inUse()) continue;
        ExtInodeRow row;
        row.inode = static_cast<uint32_t>(firstNumber + done + i);
        row.mode = inode.mode;
        row.size = inode.size;
        row.accessed = inode.accessed;
        row.changed = inode.changed;
        row.modified = inode.modified;
        row.created = inode.created;
        if (inode.type() == kTypeDirectory) directories_.push_back({static_cast<uint32_t>(inodes.size()), inode});
        inodes.push_back(row);
      }
    }
  }
  return true;
}

std::optional<uint32_t> ext2Class::rowOf(uint32_t inode) const {
  const auto it = std::lower_bound(inodes.begin(), inodes.end(), inode,
                                   [](const ExtInodeRow& r, uint32_t n) { return r.inode < n; });
  if (it == inodes.end() || it->inode != inode) return std::nullopt;
  return static_cast<uint32_t>(it - inodes.begin());
}

std::optional<extfs::Inode> ext2Class::readInode(uint32_t number) {
  if (number == 0 || number > super.inodesCount || super.inodesPerGroup == 0) return std::nullopt;
  const uint32_t g = (number - 1) / super.inodesPerGroup;
  if (g >= groups.size()) return std::nullopt;
  const uint64_t table = groups[g].inodeTable;
  if (table == 0 || table >= super.blocksCount) return std::nullopt;
  inodeBytes_.resize(super.inodeSize);
  const uint64_t index = (number - 1) % super.inodesPerGroup;
  if (!readBytes(table * super.blockSize + index * super.inodeSize, inodeBytes_)) return std::nullopt;
  return extfs::decodeInode(inodeBytes_);
}

extfs::BlockMapper ext2Class::mapper() {
  return extfs::BlockMapper(super.blockSize, super.blocksCount,
                            [this](uint64_t block, std::span<uint8_t> out) { return readBlock(block, out); });
}

}  // namespace brindle
