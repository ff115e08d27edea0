// Copying a file out, run by run, and the list's texts of an entry. A save
// that cannot give every byte says why, so it is never taken for complete.
#include <algorithm>

#include "base/HostFile.h"
#include "disk/VolumeCopy.h"
#include "base/Texts.h"
#include "fs/ext/ExtLayout.h"
#include "fs/ext/ExtParser.h"

namespace brindle {

using namespace ext_layout;

namespace {

// The ea block counts in i_blocks too; a fast link has no other block.
bool isFastSymlink(const extfs::Inode& n, uint32_t blockSize) {
  if (n.type() != kTypeSymlink || (n.flags & (kFlagInlineData | kFlagExtents)) || n.size >= kInBlockSize) return false;
  const uint32_t eaSectors = n.fileAcl ? blockSize / 512 : 0;
  return n.blocksLo == eaSectors || n.blocksLo == 0;
}
}  // namespace

std::vector<uint64_t> ExtParser::blockMapBlocks(std::span<const uint8_t, 60> iblock, uint64_t logicalBlocks) const {
  std::vector<uint64_t> blocks;
  mapper().blockMap(iblock, logicalBlocks, [&](const extfs::BlockRun& r) {
    for (uint64_t i = 0; i < r.count; ++i) blocks.push_back(r.physical + i);
    return true;
  });
  return blocks;
}

SaveOutcome ExtParser::saveFile(int32_t key, const SaveTarget& target) const {
  SaveOutcome outcome;
  if (!validKey(key)) {
    outcome.reason = "no such entry";
    return outcome;
  }
  const ExtInodeRow& row = inodeOf(key);
  const auto inode = inodeForData(row);
  auto out = HostFile::createFor(target, outcome);
  if (!out) return outcome;
  auto fail = [&] {
    if (outcome.reason.empty()) outcome.reason = out->failureText();
    return false;
  };
  std::optional<Timestamp> accessed, modified;
  const bool deleted = row.deleted;
  const bool inside = inode && (isFastSymlink(*inode, super_.blockSize) || (inode->flags & kFlagInlineData));
  if (!inode || (!deleted && !inode->inUse())) {
    outcome.reason = "the inode cannot be read";
  } else if (deleted && (inode->size == 0 || (!inside && !extfs::mapsBlocks(*inode)))) {
    // ext3 and ext4 clear the size and the map of what they delete: an
    // empty deleted inode says nothing of the file it held.
    outcome.expected = inode->size;
    const bool mapped = inside || extfs::mapsBlocks(*inode);
    outcome.reason = std::string("the deleted file's inode keeps ") +
                     (inode->size == 0 && !mapped ? "neither its size nor its block map"
                      : inode->size == 0          ? "no size"
                                                  : "no block map") +
                     (journalInode_ ? ", and the journal holds no older copy of it" : "") +
                     "; its data cannot be found";
  } else {
    const uint64_t size = inode->size;
    const uint64_t bs = super_.blockSize;
    outcome.expected = size;
    bool stopped = false;
    if (inside) {
      // The data sits in i_block itself (a link's target, or inline data,
      // whose part beyond i_block lives in an extended attribute not read here).
      const uint64_t inBlock = std::min<uint64_t>(size, kInBlockSize);
      if (!out->write(std::span<const uint8_t>(inode->block).first(inBlock))) fail();
      if (size > inBlock) {
        outcome.unreadable += size - inBlock;
        out->writeZeros(size - inBlock);
      }
    } else {
      const uint64_t blocks = size / bs + (size % bs ? 1 : 0);
      // A deleted file's map blocks come from the journal or from free
      // blocks; blocks other files hold now are not its data any more.
      std::optional<uint32_t> sequence;
      if (const auto it = olderInodes_.find(row.inode); deleted && it != olderInodes_.end())
        sequence = it->second.second;
      const bool extents = inode->flags & kFlagExtents;
      extfs::BlockMapper map = deleted ? extfs::BlockMapper(bs, super_.blocksCount,
                                                            [&](uint64_t b, std::span<uint8_t> o) {
                                                              return readDeletedMapBlock(b, sequence, extents, o);
                                                            })
                                       : mapper();
      uint64_t taken = 0;  // bytes in blocks other files hold now, written as zeros
      // Runs come in logical order; whatever lies between them is a hole.
      auto put = [&](const extfs::BlockRun& run, bool isTaken) {
        const uint64_t at = run.logical * bs;
        if (at >= size) return false;
        if (at > out->written() && !out->writeZeros(at - out->written())) return fail();
        const uint64_t end = std::min(size, (run.logical + run.count) * bs);
        if (isTaken) {
          taken += end - at;
          outcome.unreadable += end - at;
        }
        if (run.unwritten || isTaken) return out->writeZeros(end - at) || fail();
        const CopyResult copied = copyVolumeRange(view_, run.physical * bs, end - at, bs, *out, outcome.unreadable, target);
        stopped = copied == CopyResult::Stopped;
        return copied == CopyResult::Copied || (!stopped && fail());
      };
      bool clean = true;
      if (!deleted) {
        clean = map.forEachRun(*inode, blocks, [&](const extfs::BlockRun& run) { return put(run, false); });
      } else {
        // A deleted file's runs are split where blocks turn from free to
        // taken. Nothing is written when no block of it is free: a first
        // walk looks for one.
        bool anyRun = false, anyFree = false;
        map.forEachRun(*inode, blocks, [&](const extfs::BlockRun& run) {
          anyRun = true;
          for (uint64_t i = 0; i < run.count && !anyFree; ++i) anyFree = run.unwritten || !blockInUse(run.physical + i);
          return !anyFree;
        });
        if (!anyFree) {
          outcome.reason = !anyRun ? "the deleted file's block map cannot be read any more; its data cannot be found"
                                   : "every block of the deleted file now belongs to other files; its data "
                                     "cannot be found";
        } else {
          clean = map.forEachRun(*inode, blocks, [&](const extfs::BlockRun& run) {
            for (uint64_t i = 0; i < run.count;) {
              const bool isTaken = !run.unwritten && blockInUse(run.physical + i);
              uint64_t n = 1;
              while (!run.unwritten && i + n < run.count && blockInUse(run.physical + i + n) == isTaken) ++n;
              if (run.unwritten) n = run.count;
              if (!put({run.logical + i, run.physical + i, n, run.unwritten}, isTaken)) return false;
              i += n;
            }
            return true;
          });
        }
      }
      // A size past the whole volume is damage, not a hole: the file ends
      // with its last run instead of trailing zeros beyond any disk.
      if (stopped || !outcome.reason.empty()) {
        // what was copied stays; the file is short (or, with nothing written, failed)
      } else if (size > super_.blocksCount * bs) {
        outcome.reason = "the inode's size is larger than the volume; saved up to its last block";
      } else if (out->written() < size && !out->writeZeros(size - out->written())) {
        fail();
      }
      if (outcome.reason.empty() && taken != 0)
        outcome.reason =
            "part of the deleted file lies in blocks other files hold now; those bytes are written as zeros";
      if (outcome.reason.empty() && !clean)
        outcome.reason = deleted ? "part of the deleted file's block map is gone; what it covered is written as zeros"
                                 : "the file's block map is damaged (a map block cannot be read or names a block "
                                   "outside the volume); what it covered is written as zeros";
    }
    accessed = inode->accessed;
    modified = inode->modified;
  }
  out->finishSave(outcome, accessed, modified);
  return outcome;
}

// Creation is i_crtime where the inode keeps it (a zero there was never
// set), else the change time.
ExtTimes ExtParser::times(int32_t key) const {
  ExtTimes t;
  if (!validKey(key)) return t;
  const ExtInodeRow& r = inodeOf(key);
  t.created = r.created && *r.created != Timestamp{} ? *r.created : r.changed;
  t.accessed = r.accessed;
  t.modified = r.modified;
  return t;
}

std::string ExtParser::sizeText(int32_t key) const {
  return validKey(key) ? formatSizeText(inodeOf(key).size) : std::string();
}

ExtEntryTexts ExtParser::texts(int32_t key) const {
  ExtEntryTexts texts;
  if (!validKey(key)) return texts;
  const ExtTimes t = times(key);
  texts.created = timeText(*t.created);
  texts.accessed = timeText(*t.accessed);
  texts.modified = timeText(*t.modified);
  texts.permissions = extfs::permissionLetters(inodeOf(key).mode);
  return texts;
}

}  // namespace brindle
