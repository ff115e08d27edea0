// Deleted inodes and the journal. Deleting a file on ext3 or ext4 clears
// its block map (and its size) in the inode, but the journal keeps the
// inode table blocks each transaction changed: an older copy of the block
// still holds the inode as it was, with its map. Copies are taken from
// committed transactions only, whether or not they were checkpointed; the
// log is not replayed.
#include <algorithm>
#include <map>

#include "base/ByteReader.h"
#include "fs/ext/ExtLayout.h"
#include "fs/ext/ExtParser.h"

namespace brindle {

using namespace ext_layout;

namespace {
// Journal blocks read at most (4 GiB of 4 KiB blocks; mke2fs makes 1 GiB at most).
constexpr uint64_t kMaxJournalBlocks = 1u << 20;

// A block that can serve as a map block: an extent node with entries, or
// an indirect block with a pointer.
bool looksLikeMapBlock(std::span<const uint8_t> bytes, bool extents) {
  if (extents) {
    const auto node = extfs::decodeExtentNode(bytes);
    return node && (!node->extents.empty() || !node->indexes.empty());
  }
  return std::any_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b != 0; });
}
}  // namespace

bool ExtParser::blockInUse(uint64_t block) const {
  return !inUse_ || block >= inUse_->units || inUse_->unitUsed(block);
}

uint64_t ExtParser::journalBlockOf(uint64_t logical) const {
  const auto it = std::upper_bound(journalRuns_.begin(), journalRuns_.end(), logical,
                                   [](uint64_t l, const extfs::BlockRun& r) { return l < r.logical; });
  if (it == journalRuns_.begin()) return 0;
  const extfs::BlockRun& r = *(it - 1);
  return logical - r.logical < r.count ? r.physical + (logical - r.logical) : 0;
}

bool ExtParser::readJournalCopy(size_t copy, std::span<uint8_t> out) const {
  const JournalCopy& c = journalCopies_[copy];
  const uint64_t block = journalBlockOf(c.position);
  if (block == 0 || !readBlock(block, out)) return false;
  if (c.escaped && out.size() >= 4) {
    out[0] = static_cast<uint8_t>(kJbdMagic >> 24);
    out[1] = static_cast<uint8_t>(kJbdMagic >> 16);
    out[2] = static_cast<uint8_t>(kJbdMagic >> 8);
    out[3] = static_cast<uint8_t>(kJbdMagic);
  }
  return true;
}

// Every block of the log is looked at, not only those from s_start on: a
// clean journal (s_start 0) still holds its old transactions. A descriptor
// counts when the blocks after its logged copies lead, through more
// descriptors and revoke blocks of its transaction, to its commit block.
void ExtParser::readJournal() {
  journalCopies_.clear();
  journalRuns_.clear();
  if (journalInode_ == 0 || deletedWithoutMap_ == 0 || stopping()) return;
  const auto journal = readInode(journalInode_);
  const uint64_t bs = super_.blockSize;
  if (!journal || !journal->inUse() || journal->type() != kTypeRegular) {
    damage("the journal inode is not in use; deleted files cannot be looked for in it");
    return;
  }
  const uint64_t blocks = std::min(journal->size / bs, kMaxJournalBlocks);
  mapper().forEachRun(*journal, blocks, [&](const extfs::BlockRun& r) {
    if (!r.unwritten) journalRuns_.push_back(r);
    return true;
  });
  std::vector<uint8_t> block(bs);
  const uint64_t superAt = journalBlockOf(0);
  const auto js = superAt && readBlock(superAt, block) ? extfs::decodeJournalSuper(block) : std::nullopt;
  if (!js || js->blockSize != bs) {
    damage("the journal's superblock cannot be read; deleted files cannot be looked for in it");
    return;
  }
  const uint32_t first = js->first;
  const uint32_t last = static_cast<uint32_t>(std::min<uint64_t>(js->last, blocks));
  if (first >= last) return;
  job_->setStatus("reading the journal....");

  // What each log block is: its header's type and transaction, and a
  // descriptor's tags.
  struct Slot {
    uint32_t type = 0;
    uint32_t sequence = 0;
  };
  std::vector<Slot> slots(last - first);
  std::map<uint32_t, std::vector<extfs::JournalTag>> tags;
  for (uint32_t pos = first; pos < last; ++pos) {
    if ((pos & 1023) == 0 && stopping()) return;
    const uint64_t at = journalBlockOf(pos);
    if (at == 0 || !readBlock(at, block)) continue;
    const auto h = extfs::decodeJournalHeader(block);
    if (!h) continue;
    slots[pos - first] = {h->type, h->sequence};
    if (h->type == kJbdDescriptor) tags[pos] = extfs::decodeDescriptorTags(block, js->incompat);
  }
  const uint64_t span = last - first;
  auto wrap = [&](uint64_t p) { return first + (p - first) % span; };

  // Whether the transaction reaches its commit from each descriptor; all
  // descriptors seen on one walk share its answer, so each is walked once.
  std::map<uint32_t, bool> committed;
  for (const auto& [start, startTags] : tags) {
    if (committed.count(start)) continue;
    const uint32_t sequence = slots[start - first].sequence;
    std::vector<uint32_t> seen;
    bool result = false;
    uint64_t p = start;
    for (uint64_t steps = 0; steps <= span; ++steps) {
      const Slot& s = slots[p - first];
      if (s.sequence != sequence || s.type == 0) break;
      if (s.type == kJbdCommit) {
        result = true;
        break;
      }
      if (s.type == kJbdDescriptor) {
        if (const auto known = committed.find(static_cast<uint32_t>(p)); known != committed.end()) {
          result = known->second;
          break;
        }
        seen.push_back(static_cast<uint32_t>(p));
        const auto it = tags.find(static_cast<uint32_t>(p));
        p = wrap(p + 1 + (it == tags.end() ? 0 : it->second.size()));
      } else if (s.type == kJbdRevoke) {
        p = wrap(p + 1);
      } else {
        break;
      }
    }
    for (uint32_t d : seen) committed[d] = result;
  }
  for (const auto& [pos, list] : tags) {
    if (!committed[pos]) continue;
    const uint32_t sequence = slots[pos - first].sequence;
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i].block == 0 || list[i].block >= super_.blocksCount) continue;
      journalCopies_.push_back({list[i].block, sequence, static_cast<uint32_t>(wrap(pos + 1 + i)), list[i].escaped});
    }
  }
  std::sort(journalCopies_.begin(), journalCopies_.end(), [](const JournalCopy& a, const JournalCopy& b) {
    return a.block != b.block ? a.block < b.block : a.sequence < b.sequence;
  });
}

std::pair<size_t, size_t> ExtParser::copiesOf(uint64_t block) const {
  const auto lo = std::lower_bound(journalCopies_.begin(), journalCopies_.end(), block,
                                   [](const JournalCopy& c, uint64_t b) { return c.block < b; });
  auto hi = lo;
  while (hi != journalCopies_.end() && hi->block == block) ++hi;
  return {static_cast<size_t>(lo - journalCopies_.begin()), static_cast<size_t>(hi - journalCopies_.begin())};
}

// The newest copy of the inode's table block in which it was in use, of
// the same type and generation (the same file, not an earlier one in that
// inode), with a size and a block map. Rows come in inode order, so the
// copies of one table block are read once for all its inodes.
void ExtParser::recoverDeletedInodes() {
  olderInodes_.clear();
  if (journalCopies_.empty()) return;
  const uint64_t bs = super_.blockSize;
  uint64_t loadedBlock = 0;
  std::vector<std::pair<size_t, std::vector<uint8_t>>> loaded;  // newest first: copy index, bytes
  for (ExtInodeRow& row : inodes_) {
    if (!row.deleted || stopping()) continue;
    const auto now = readInode(row.inode);
    if (!now || (extfs::mapsBlocks(*now) && now->size != 0)) continue;
    const uint64_t index = (row.inode - 1) % super_.inodesPerGroup;
    const uint64_t at = index * super_.inodeSize;
    const uint64_t tableBlock = groups_[(row.inode - 1) / super_.inodesPerGroup].inodeTable + at / bs;
    if (tableBlock != loadedBlock || loaded.empty()) {
      loadedBlock = tableBlock;
      loaded.clear();
      const auto [from, to] = copiesOf(tableBlock);
      for (size_t i = to; i-- > from && loaded.size() < kMaxCopiesPerBlock;) {
        std::vector<uint8_t> bytes(bs);
        if (readJournalCopy(i, bytes)) loaded.emplace_back(i, std::move(bytes));
      }
    }
    for (const auto& [copy, bytes] : loaded) {
      const extfs::Inode old = extfs::decodeInode(std::span(bytes).subspan(at % bs, super_.inodeSize));
      if (!old.inUse() || old.deletedAt != 0 || old.type() != now->type() || old.generation != now->generation ||
          old.size == 0 || !extfs::mapsBlocks(old) || (old.created && now->created && *old.created != *now->created))
        continue;
      olderInodes_[row.inode] = {old, journalCopies_[copy].sequence};
      row.mode = old.mode;
      row.size = old.size;
      row.accessed = old.accessed;
      row.changed = old.changed;
      row.modified = old.modified;
      row.created = old.created;
      break;
    }
  }
}

bool ExtParser::readDeletedMapBlock(uint64_t block, std::optional<uint32_t> sequence, bool extents,
                                    std::span<uint8_t> out) const {
  if (sequence) {
    const auto [from, to] = copiesOf(block);
    size_t looked = 0;
    for (size_t i = to; i-- > from && looked < kMaxCopiesPerBlock;) {
      if (journalCopies_[i].sequence > *sequence) continue;
      ++looked;
      if (readJournalCopy(i, out) && looksLikeMapBlock(out, extents)) return true;
    }
  }
  return !blockInUse(block) && readBlock(block, out);
}

}  // namespace brindle
