// Copying a file out, run by run, and the list's texts of an entry.
#include <algorithm>
#include <cstring>

#include "fs/common/HostFile.h"
#include "fs/common/VolumeCopy.h"
#include "fs/common/Texts.h"
#include "fs/ext/ExtLayout.h"
#include "fs/ext/ext2Class.h"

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

void ext2Class::FillarrayofBlocks(std::span<const uint8_t, 60> iblock, uint64_t logicalBlocks,
                                  std::vector<uint64_t>& blocks) {
  mapper().blockMap(iblock, logicalBlocks, [&](const extfs::BlockRun& r) {
    for (uint64_t i = 0; i < r.count; ++i) blocks.push_back(r.physical + i);
    return true;
  });
}

SaveOutcome ext2Class::saveExtFile(const std::filesystem::path& hostPath, int32_t key) {
  SaveOutcome outcome;
  if (!validKey(key)) {
    outcome.reason = "no such entry";
    return outcome;
  }
  const auto inode = readInode(inodeOf(key).inode);
  auto out = HostFile::createFor(hostPath, outcome);
  if (!out) return outcome;
  auto fail = [&] {
    if (outcome.reason.empty()) outcome.reason = std::string("cannot write: ") + std::strerror(out->error());
    return false;
  };
  if (!inode || !inode->inUse()) {
    outcome.reason = "the inode cannot be read";
  } else {
    const uint64_t size = inode->size;
    const uint64_t bs = super.blockSize;
    outcome.expected = size;
    if (isFastSymlink(*inode, super.blockSize) || (inode->flags & kFlagInlineData)) {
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
        return copyVolumeRange(*reader_, run.physical * bs, end - at, bs, *out, outcome.unreadable) || fail();
      });
      // A size past the whole volume is damage, not a hole: the file ends
      // with its last run instead of trailing zeros beyond any disk.
      if (size > super.blocksCount * bs) {
        outcome.reason = "the inode's size is larger than the volume; saved up to its last block";
      } else if (out->written() < size && !out->writeZeros(size - out->written())) {
        fail();
      }
    }
    out->setTimes(inode->accessed, inode->modified);
  }
  outcome.written = out->written();
  outcome.sha256 = out->sha256();
  if (!out->close()) fail();
  return outcome;
}

// Creation is i_crtime where the inode keeps it (a zero there was never
// set), else the change time.
ExtTimes ext2Class::getInodeTimes(int32_t key) const {
  ExtTimes t;
  if (!validKey(key)) return t;
  const ExtInodeRow& r = inodeOf(key);
  t.created = r.created && *r.created != Timestamp{} ? *r.created : r.changed;
  t.accessed = r.accessed;
  t.modified = r.modified;
  return t;
}

std::string ext2Class::formatEntrySize(int32_t key) const {
  return validKey(key) ? formatSizeText(inodeOf(key).size) : std::string();
}

ExtEntryTexts ext2Class::formatEntryTimes(int32_t key) const {
  ExtEntryTexts texts;
  if (!validKey(key)) return texts;
  const ExtTimes t = getInodeTimes(key);
  texts.created = timeText(*t.created);
  texts.accessed = timeText(*t.accessed);
  texts.modified = timeText(*t.modified);
  texts.permissions = extfs::permissionLetters(inodeOf(key).mode);
  return texts;
}

}  // namespace brindle
