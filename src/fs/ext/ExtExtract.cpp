// Copying a file out, run by run, and the list's texts of an entry.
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
  const auto inode = readInode(inodeOf(key).inode);
  auto out = HostFile::createFor(target, outcome);
  if (!out) return outcome;
  auto fail = [&] {
    if (outcome.reason.empty()) outcome.reason = out->failureText();
    return false;
  };
  std::optional<Timestamp> accessed, modified;
  if (!inode || !inode->inUse()) {
    outcome.reason = "the inode cannot be read";
  } else {
    const uint64_t size = inode->size;
    const uint64_t bs = super_.blockSize;
    outcome.expected = size;
    bool stopped = false;
    if (isFastSymlink(*inode, super_.blockSize) || (inode->flags & kFlagInlineData)) {
      // The data sits in i_block itself (a link's target, or inline data,
      // whose part beyond i_block lives in an extended attribute not read here).
      const uint64_t inside = std::min<uint64_t>(size, kInBlockSize);
      if (!out->write(std::span<const uint8_t>(inode->block).first(inside))) fail();
      if (size > inside) {
        outcome.unreadable += size - inside;
        out->writeZeros(size - inside);
      }
    } else {
      const uint64_t blocks = size / bs + (size % bs ? 1 : 0);
      // Runs come in logical order; whatever lies between them is a hole.
      mapper().forEachRun(*inode, blocks, [&](const extfs::BlockRun& run) {
        const uint64_t at = run.logical * bs;
        if (at >= size) return false;
        if (at > out->written() && !out->writeZeros(at - out->written())) return fail();
        const uint64_t end = std::min(size, (run.logical + run.count) * bs);
        if (run.unwritten) return out->writeZeros(end - at) || fail();
        const CopyResult copied = copyVolumeRange(view_, run.physical * bs, end - at, bs, *out, outcome.unreadable, target);
        stopped = copied == CopyResult::Stopped;
        return copied == CopyResult::Copied || (!stopped && fail());
      });
      // A size past the whole volume is damage, not a hole: the file ends
      // with its last run instead of trailing zeros beyond any disk.
      if (stopped) {
        // what was copied stays; the file is short
      } else if (size > super_.blocksCount * bs) {
        outcome.reason = "the inode's size is larger than the volume; saved up to its last block";
      } else if (out->written() < size && !out->writeZeros(size - out->written())) {
        fail();
      }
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
