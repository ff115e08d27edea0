// The volume's geometry and its inode tables: the superblock search, the
// group descriptors (32 or s_desc_size bytes, meta groups) and the rows of
// the inodes in use.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/ByteReader.h"
#include "disk/ChunkedSweep.h"
#include "fs/ext/ExtLayout.h"
#include "fs/ext/ExtParser.h"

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

ExtParser::ExtParser(VolumeView view) : view_(std::move(view)) {}

void ExtParser::damage(const std::string& what) const {
  if (job_) job_->diagnose(what);
}

bool ExtParser::readBytes(uint64_t offset, std::span<uint8_t> out) const {
  if (out.size() > kMaxRead) return false;
  return view_.read(offset, out);
}

bool ExtParser::readBlock(uint64_t block, std::span<uint8_t> out) const {
  if (super_.blockSize == 0 || block >= super_.blocksCount) return false;
  return readBytes(block * super_.blockSize, out);
}

// The primary superblock at byte 1024, else the first copy found at a
// 512-byte step that sits where its own group number says it should.
bool ExtParser::findSuperblock() {
  std::optional<extfs::Superblock> found;
  SweepPlan plan;
  plan.end = view_.size();
  plan.chunk = kChunk;
  plan.lookahead = kSuperblockSize;
  sweepVolume(view_, plan, *job_, [&](const SweepChunk& chunk) -> uint64_t {
    const uint64_t base = chunk.offset;
    for (uint64_t off = base == 0 ? kSuperblockOffset : 0; off < chunk.length && off + kSuperblockSize <= chunk.bytes.size();
         off += 512) {
      const auto s = boot::decodeExtSuperblock(chunk.bytes.subspan(off, kSuperblockSize));
      if (!s) continue;
      const uint64_t at = base + off;
      const uint64_t groupStart =
          (static_cast<uint64_t>(s->groupNumber) * s->blocksPerGroup + s->firstDataBlock) * s->blockSize;
      if (at != kSuperblockOffset && at != groupStart) continue;
      found = s;
      superblockPosition_ = at;
      return kEndSweep;
    }
    return base + chunk.length;
  });
  if (!found) found = sizelessPrimary();
  if (!found) return false;
  super_ = *found;
  // What the shared decoder leaves out: the first inode for files and the journal.
  std::vector<uint8_t> bytes(kSuperblockSize, 0);
  readBytes(superblockPosition_, bytes);
  ByteReader r(bytes);
  if (r.le32(kSbRevLevel) != 0) {
    const uint32_t first = r.le32(kSbFirstIno);
    if (first > kRootInode && first <= super_.inodesCount) firstInode_ = first;
  }
  if (r.le32(kSbFeatureCompat) & kCompatHasJournal) journalInode_ = r.le32(kSbJournalInum);
  ownInodes_.clear();
  for (uint32_t at : {kSbJournalInum, kSbUsrQuotaInum, kSbGrpQuotaInum, kSbPrjQuotaInum, kSbOrphanFileInum})
    if (const uint32_t n = r.le32(at); n != 0) ownInodes_.push_back(n);
  if (superblockPosition_ != kSuperblockOffset)
    damage("the primary superblock is damaged; a backup copy at byte " + std::to_string(superblockPosition_) +
           " was used");
  // The volume reaches as far as its superblock says (never past the disk).
  if (super_.sizeBytes() > view_.size()) view_ = view_.resized(super_.sizeBytes());
  return true;
}

// A primary superblock whose block count is 0 or cannot be (a custom
// volume added without a size, whose size the superblock cannot give
// either): the volume runs to the view's end (the disk's end for such a
// volume), no further than the groups its inodes need.
std::optional<extfs::Superblock> ExtParser::sizelessPrimary() {
  std::vector<uint8_t> bytes(kSuperblockSize, 0);
  if (!readBytes(kSuperblockOffset, bytes)) return std::nullopt;
  ByteReader r(bytes);
  const uint32_t logBlock = r.le32(kSbLogBlockSize);
  const uint32_t perGroup = r.le32(kSbBlocksPerGroup), inodesPerGroup = r.le32(kSbInodesPerGroup);
  if (r.le16(kSbMagic) != kMagic || logBlock > 6 || perGroup == 0 || inodesPerGroup == 0 ||
      r.le16(kSbBlockGroupNr) != 0)
    return std::nullopt;
  const uint64_t blockSize = uint64_t{1024} << logBlock;
  const uint64_t groups = (uint64_t{r.le32(kSbInodesCount)} + inodesPerGroup - 1) / inodesPerGroup;
  const uint64_t blocks = std::min(view_.size() / blockSize, r.le32(kSbFirstDataBlock) + groups * perGroup);
  const bool wide = r.le32(kSbFeatureIncompat) & kIncompat64Bit;
  if (blocks == 0 || (!wide && blocks > UINT32_MAX)) return std::nullopt;
  for (int i = 0; i < 4; ++i) {
    bytes[kSbBlocksCountLo + i] = static_cast<uint8_t>(blocks >> (8 * i));
    if (wide) bytes[kSbBlocksCountHi + i] = static_cast<uint8_t>(blocks >> (32 + 8 * i));
  }
  auto s = boot::decodeExtSuperblock(bytes);
  if (!s) return std::nullopt;
  superblockPosition_ = kSuperblockOffset;
  damage("the superblock gives no size for this volume; it is taken to run for " + std::to_string(blocks) +
         " blocks, to the end of the disk or of what its inodes need");
  return s;
}

// Block of descriptor block `index`: after the superblock, or, from
// s_first_meta_bg on with meta_bg, in the first group of its meta group.
uint64_t ExtParser::descriptorBlock(uint32_t index) const {
  const uint64_t first = superblockPosition_ / super_.blockSize + 1;
  if (!super_.metaBg() || index < super_.firstMetaBg) return first + index;
  const uint64_t group = static_cast<uint64_t>(index) * (super_.blockSize / super_.descSize);
  const bool sparse = super_.roCompat & kRoCompatSparseSuper;
  const bool hasSuper = !sparse || group <= 1 || isPowerOf(group, 3) || isPowerOf(group, 5) || isPowerOf(group, 7);
  return super_.firstDataBlock + group * super_.blocksPerGroup + (hasSuper ? 1 : 0);
}

uint64_t ExtParser::baseMetadataBlocks(uint64_t group, uint32_t reservedGdtBlocks) const {
  const bool sparse = super_.roCompat & kRoCompatSparseSuper;
  const bool hasSuper = !sparse || group <= 1 || isPowerOf(group, 3) || isPowerOf(group, 5) || isPowerOf(group, 7);
  const uint64_t perBlock = super_.blockSize / super_.descSize;
  if (!super_.metaBg() || group < uint64_t{super_.firstMetaBg} * perBlock) {
    if (!hasSuper) return 0;
    const uint64_t descriptorBlocks =
        super_.metaBg() ? super_.firstMetaBg : (uint64_t{super_.groupCount} + perBlock - 1) / perBlock;
    return 1 + descriptorBlocks + reservedGdtBlocks;
  }
  // A meta group keeps its descriptor block in its first, second and last group.
  const uint64_t first = group / perBlock * perBlock;
  const bool holdsDescriptors = group == first || group == first + 1 || group == first + perBlock - 1;
  return (hasSuper ? 1 : 0) + (holdsDescriptors ? 1 : 0);
}

bool ExtParser::readGroupDescriptors() {
  const uint64_t bytes = static_cast<uint64_t>(super_.groupCount) * super_.descSize;
  if (super_.blockSize == 0 || bytes > kMaxDescriptorBytes || bytes > view_.size()) return false;
  const uint32_t perBlock = super_.blockSize / super_.descSize;
  std::vector<uint8_t> block(super_.blockSize);
  groups_.clear();
  groups_.reserve(super_.groupCount);
  for (uint32_t i = 0; groups_.size() < super_.groupCount; ++i) {
    if (!readBlock(descriptorBlock(i), block)) {
      damage("a block of group descriptors could not be read; its groups are skipped");
      std::fill(block.begin(), block.end(), 0);
    }
    for (uint32_t k = 0; k < perBlock && groups_.size() < super_.groupCount; ++k)
      groups_.push_back(extfs::decodeGroupDescriptor(std::span(block).subspan(k * super_.descSize, super_.descSize),
                                                     super_.descSize));
  }
  return true;
}

// Rows for the inodes in use. Only the part of each table that the group
// descriptors say was ever used is read, in pieces of at most 1 MiB.
void ExtParser::readInodeTables() {
  inodes_.clear();
  directories_.clear();
  deletedRows_ = deletedWithoutMap_ = 0;
  const uint32_t ipg = super_.inodesPerGroup;
  job_->setRange(0, static_cast<int64_t>(groups_.size()), ProgressUnit::Steps);
  std::vector<uint8_t> chunk;
  for (uint32_t g = 0; g < groups_.size(); ++g) {
    if (stopping()) break;
    job_->advance(g + 1, [&] {
      char text[96];
      std::snprintf(text, sizeof text, "parsing group %u  of %zu ", g + 1, groups_.size());
      return std::string(text);
    });
    const extfs::GroupDescriptor& d = groups_[g];
    const uint64_t firstNumber = static_cast<uint64_t>(g) * ipg + 1;
    if (firstNumber > super_.inodesCount) break;
    uint64_t count = std::min<uint64_t>(ipg, super_.inodesCount - firstNumber + 1);
    if (super_.groupChecksums()) {
      if (d.flags & kGdInodeUninit) continue;
      if (d.itableUnused <= ipg) count = std::min<uint64_t>(count, ipg - d.itableUnused);
    }
    const uint64_t tableBlocks = (uint64_t{ipg} * super_.inodeSize + super_.blockSize - 1) / super_.blockSize;
    if (d.inodeTable == 0 || d.inodeTable >= super_.blocksCount || tableBlocks > super_.blocksCount - d.inodeTable) {
      damage("group " + std::to_string(g) + " names an inode table outside the volume; its inodes are skipped");
      continue;
    }
    const uint64_t perChunk = kChunk / super_.inodeSize;
    for (uint64_t done = 0; done < count; done += perChunk) {
      const uint64_t n = std::min(perChunk, count - done);
      chunk.assign(n * super_.inodeSize, 0);
      if (!readBytes(d.inodeTable * super_.blockSize + done * super_.inodeSize, chunk)) {
        damage("part of the inode table of group " + std::to_string(g) + " could not be read");
        continue;
      }
      for (uint64_t i = 0; i < n; ++i) {
        const auto bytes = std::span(chunk).subspan(i * super_.inodeSize, super_.inodeSize);
        const extfs::Inode inode = extfs::decodeInode(bytes);
        ExtInodeRow row;
        row.inode = static_cast<uint32_t>(firstNumber + done + i);
        if (!inode.inUse()) {
          // Freed inodes keep their type and times: a deleted file or
          // folder, whether or not its blocks can still be found.
          const uint16_t t = inode.type();
          if (inode.mode == 0 || row.inode < firstInode_ ||
              (t != kTypeRegular && t != kTypeDirectory && t != kTypeSymlink))
            continue;
          row.deleted = true;
          ++deletedRows_;
          if (!extfs::mapsBlocks(inode) || inode.size == 0) ++deletedWithoutMap_;
        }
        row.mode = inode.mode;
        row.size = inode.size;
        row.accessed = inode.accessed;
        row.changed = inode.changed;
        row.modified = inode.modified;
        row.created = inode.created;
        if (inode.type() == kTypeDirectory) directories_.push_back({static_cast<uint32_t>(inodes_.size()), inode});
        inodes_.push_back(row);
      }
    }
  }
}

std::optional<uint32_t> ExtParser::rowOf(uint32_t inode) const {
  const auto it = std::lower_bound(inodes_.begin(), inodes_.end(), inode,
                                   [](const ExtInodeRow& r, uint32_t n) { return r.inode < n; });
  if (it == inodes_.end() || it->inode != inode) return std::nullopt;
  return static_cast<uint32_t>(it - inodes_.begin());
}

std::optional<extfs::Inode> ExtParser::inodeForData(const ExtInodeRow& row) const {
  if (row.inode == 0) return std::nullopt;
  if (row.deleted)
    if (const auto it = olderInodes_.find(row.inode); it != olderInodes_.end()) return it->second.first;
  return readInode(row.inode);
}

std::optional<extfs::Inode> ExtParser::readInode(uint32_t number) const {
  if (number == 0 || number > super_.inodesCount || super_.inodesPerGroup == 0) return std::nullopt;
  const uint32_t g = (number - 1) / super_.inodesPerGroup;
  if (g >= groups_.size()) return std::nullopt;
  const uint64_t table = groups_[g].inodeTable;
  if (table == 0 || table >= super_.blocksCount) return std::nullopt;
  std::vector<uint8_t> bytes(super_.inodeSize);
  const uint64_t index = (number - 1) % super_.inodesPerGroup;
  if (!readBytes(table * super_.blockSize + index * super_.inodeSize, bytes)) return std::nullopt;
  return extfs::decodeInode(bytes);
}

extfs::BlockMapper ExtParser::mapper() const {
  return extfs::BlockMapper(super_.blockSize, super_.blocksCount,
                            [this](uint64_t block, std::span<uint8_t> out) { return readBlock(block, out); });
}

}  // namespace brindle
