// The directory walk and the tree: one row per directory entry, each
// pointing at its inode's row, chained under the row of its folder.
#include <algorithm>
#include <cstdio>

#include "fs/ext/ExtLayout.h"
#include "fs/ext/ext2Class.h"

namespace brindle {

using namespace ext_layout;

namespace {
// Directory blocks read for one folder at most (a 4 GiB folder of 4 KiB blocks).
constexpr uint64_t kMaxDirectoryBlocks = 1u << 20;

bool isDotName(std::span<const uint8_t> n) {
  return (n.size() == 1 && n[0] == '.') || (n.size() == 2 && n[0] == '.' && n[1] == '.');
}
}  // namespace

// Every directory inode in use, whichever group it sits in: its blocks are
// walked entry by entry and each entry naming an inode in use becomes a row.
bool ext2Class::readDirectories() {
  treeMap.clear();
  entryRanges_.clear();
  treeMap.push_back({});  // ROOT, filled in by buildTreeMap
  progress_.setRange(0, static_cast<int64_t>(inodes.size()));
  const uint64_t bs = super.blockSize;
  const uint64_t perPiece = std::max<uint64_t>(1, (uint64_t{1} << 20) / bs);
  std::vector<uint8_t> piece(perPiece * bs);
  extfs::BlockMapper map = mapper();
  for (size_t k = 0; k < directories_.size(); ++k) {
    if (stop_.load()) {
      stop_ = false;
      break;
    }
    const auto& [row, inode] = directories_[k];
    char text[96];
    std::snprintf(text, sizeof text, "parsing inode entry %u  of %zu ", row + 1, inodes.size());
    progress_.setStatus(text);
    progress_.setPosition(row + 1);
    const int32_t first = static_cast<int32_t>(treeMap.size());
    if (inode.flags & kFlagInlineData) {
      damaged = true;  // entries kept in the inode itself are not read
      continue;
    }
    const uint64_t blocks = std::min((inode.size + bs - 1) / bs, kMaxDirectoryBlocks);
    auto takeEntries = [&](std::span<const uint8_t> block) {
      extfs::forEachDirEntry(block, super.fileTypes(), [&](const extfs::DirEntry& e) {
        if (isDotName(e.name)) return;
        const auto target = rowOf(e.inode);
        if (!target || treeMap.size() >= INT32_MAX) return;
        treeMap.push_back({extfs::nameText(e.name), *target, -1, -1});
      });
    };
    const bool clean = map.forEachRun(inode, blocks, [&](const extfs::BlockRun& run) {
      if (run.unwritten) return true;
      // A run is contiguous: read up to a megabyte of it at once, and block
      // by block only when that fails, so each bad block is skipped alone.
      for (uint64_t i = 0; i < run.count;) {
        const uint64_t n = std::min(perPiece, run.count - i);
        const auto span = std::span(piece).first(n * bs);
        const bool whole =
            n <= super.blocksCount && run.physical + i <= super.blocksCount - n && readBlock(run.physical + i, span);
        for (uint64_t b = 0; b < n; ++b) {
          const auto block = span.subspan(b * bs, bs);
          if (!whole && !readBlock(run.physical + i + b, block)) {
            damaged = true;
            continue;
          }
          takeEntries(block);
        }
        i += n;
      }
      return true;
    });
    if (!clean) damaged = true;
    entryRanges_.push_back({row, {first, static_cast<int32_t>(treeMap.size())}});
  }
  return true;
}

bool ext2Class::buildTreeMap() {
  progress_.setStatus("clearing vector....");
  directories_.clear();
  directories_.shrink_to_fit();
  const auto root = rowOf(kRootInode);
  if (!root || inodes[*root].type() != kTypeDirectory) return false;
  treeMap[kRootKey] = {rootFolderName, *root, -1, -1};
  return true;
}

// Each folder's entries are chained in front of one another, so a chain
// runs in descending key order; an entry's parent is the first row (in key
// order) that names its folder.
bool ext2Class::linkTreeMap() {
  progress_.setStatus("Maintaining Parent Child....");
  progress_.setRange(0, static_cast<int64_t>(treeMap.size()));
  for (const auto& [row, range] : entryRanges_) {
    int32_t head = -1;
    for (int32_t key = range.first; key < range.second; ++key) {
      treeMap[static_cast<size_t>(key)].nextSibling = head;
      head = key;
    }
    inodes[row].firstChild = head;
  }
  entryRanges_.clear();
  const auto count = static_cast<int64_t>(treeMap.size());
  for (int32_t key = 0; key < count; ++key) {
    if ((key & 1023) == 0 || key + 1 == count) {
      char text[96];
      std::snprintf(text, sizeof text, "Maintaining Parent Child for record %d of %lld....", key + 1,
                    static_cast<long long>(count));
      progress_.setStatus(text);
      progress_.setPosition(key + 1);
    }
    if (stop_.load()) {
      stop_ = false;
      break;
    }
    const ExtInodeRow& r = inodes[treeMap[static_cast<size_t>(key)].inodeRow];
    if (r.type() != kTypeDirectory) continue;
    for (int32_t child : childrenOf(key)) {
      ExtTreeRow& c = treeMap[static_cast<size_t>(child)];
      if (c.parent == -1 && child != kRootKey) c.parent = key;
    }
  }
  return true;
}

std::vector<int32_t> ext2Class::childrenOf(int32_t key) const {
  std::vector<int32_t> out;
  if (!validKey(key)) return out;
  const ExtInodeRow& r = inodeOf(key);
  if (r.type() != kTypeDirectory) return out;
  for (int32_t c = r.firstChild; validKey(c) && out.size() < treeMap.size(); c = treeMap[static_cast<size_t>(c)].nextSibling)
    out.push_back(c);
  return out;
}

void ext2Class::fillRootEntries() {
  progress_.setStatus("filling root entries in  tree....");
  if (treeMap.empty()) return;
  const ItemId root = tree_.insertItem(parentItem, treeMap[kRootKey].name, ItemIcon::Folder, kRootKey);
  for (int32_t key : childrenOf(kRootKey)) {
    const uint16_t type = inodeOf(key).type();
    if (treeMap[static_cast<size_t>(key)].name.empty()) continue;
    if (type == kTypeDirectory)
      tree_.insertItem(root, treeMap[static_cast<size_t>(key)].name, ItemIcon::Folder, key);
    else if (type == kTypeRegular || type == kTypeSymlink)
      tree_.insertItem(root, treeMap[static_cast<size_t>(key)].name, ItemIcon::File, key);
  }
  tree_.expand(root);
}

}  // namespace brindle
