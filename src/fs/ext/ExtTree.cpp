// The directory walk and the tree: one row per directory entry, each
// pointing at its inode's row, chained under the row of its folder.
#include <algorithm>
#include <cstdio>

#include "fs/common/LinkedRows.h"
#include "fs/ext/ExtLayout.h"
#include "fs/ext/ExtParser.h"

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
void ExtParser::readDirectories() {
  tree_.clear();
  entryRanges_.clear();
  tree_.push_back({});  // ROOT, filled in by placeRoot
  job_->setRange(0, static_cast<int64_t>(inodes_.size()), ProgressUnit::Entries);
  const uint64_t bs = super_.blockSize;
  const uint64_t perPiece = std::max<uint64_t>(1, (uint64_t{1} << 20) / bs);
  std::vector<uint8_t> piece(perPiece * bs);
  extfs::BlockMapper map = mapper();
  for (size_t k = 0; k < directories_.size(); ++k) {
    if (stopping()) break;
    const uint32_t row = directories_[k].first;  // not a structured binding: lambdas below capture it
    const extfs::Inode& inode = directories_[k].second;
    job_->advance(row + 1, [&] {
      char text[96];
      std::snprintf(text, sizeof text, "parsing inode entry %u  of %zu ", row + 1, inodes_.size());
      return std::string(text);
    });
    const auto first = static_cast<int32_t>(tree_.size());
    if (inode.flags & kFlagInlineData) {
      damage("folders whose entries are kept inside their inode (inline data) are listed without their entries");
      continue;
    }
    const uint64_t blocks = std::min((inode.size + bs - 1) / bs, kMaxDirectoryBlocks);
    auto takeEntries = [&](std::span<const uint8_t> block) {
      extfs::forEachDirEntry(block, super_.fileTypes(), [&](const extfs::DirEntry& e) {
        if (isDotName(e.name)) return;
        const auto target = rowOf(e.inode);
        if (!target || tree_.size() >= INT32_MAX) return;
        tree_.push_back({extfs::nameText(e.name), *target, -1, -1});
      });
    };
    const bool clean = map.forEachRun(inode, blocks, [&](const extfs::BlockRun& run) {
      if (run.unwritten) return true;
      // A run is contiguous: read up to a megabyte of it at once, and block
      // by block only when that fails, so each bad block is skipped alone.
      for (uint64_t i = 0; i < run.count;) {
        const uint64_t n = std::min(perPiece, run.count - i);
        const auto span = std::span(piece).first(n * bs);
        const bool whole = n <= super_.blocksCount && run.physical + i <= super_.blocksCount - n &&
                           readBlock(run.physical + i, span);
        for (uint64_t b = 0; b < n; ++b) {
          const auto block = span.subspan(b * bs, bs);
          if (!whole && !readBlock(run.physical + i + b, block)) {
            damage("a directory block could not be read (inode " + std::to_string(inodes_[row].inode) + ")");
            continue;
          }
          takeEntries(block);
        }
        i += n;
      }
      return true;
    });
    if (!clean) damage("a directory's block map is damaged (inode " + std::to_string(inodes_[row].inode) + ")");
    entryRanges_.push_back({row, {first, static_cast<int32_t>(tree_.size())}});
  }
}

bool ExtParser::placeRoot(const std::string& rootName) {
  job_->setStatus("clearing vector....");
  directories_.clear();
  directories_.shrink_to_fit();
  const auto root = rowOf(kRootInode);
  if (!root || inodes_[*root].type() != kTypeDirectory) return false;
  tree_[kRootKey] = {rootName, *root, -1, -1};
  return true;
}

// Each folder's entries are chained in front of one another, so a chain
// runs in descending key order; an entry's parent is the first row (in key
// order) that names its folder.
void ExtParser::linkTree() {
  job_->setStatus("Maintaining Parent Child....");
  firstEntry_.assign(inodes_.size(), -1);
  for (const auto& [row, range] : entryRanges_) {
    int32_t head = -1;
    for (int32_t key = range.first; key < range.second; ++key) {
      tree_[static_cast<size_t>(key)].nextSibling = head;
      head = key;
    }
    firstEntry_[row] = head;
  }
  entryRanges_.clear();
  const auto count = static_cast<int64_t>(tree_.size());
  job_->setRange(0, count, ProgressUnit::Entries);
  for (int32_t key = 0; key < count; ++key) {
    if ((key & 1023) == 0 && stopping()) break;
    job_->advance(key + 1, [&] {
      char text[96];
      std::snprintf(text, sizeof text, "Maintaining Parent Child for record %d of %lld....", key + 1,
                    static_cast<long long>(count));
      return std::string(text);
    });
    for (int32_t child : children(key)) {
      ExtTreeRow& c = tree_[static_cast<size_t>(child)];
      if (c.parent == -1 && child != kRootKey) c.parent = key;
    }
  }
}

std::vector<int32_t> ExtParser::children(int32_t key) const {
  std::vector<int32_t> out;
  if (!validKey(key) || inodeOf(key).type() != kTypeDirectory) return out;
  const size_t row = tree_[static_cast<size_t>(key)].inodeRow;
  if (row >= firstEntry_.size()) return out;
  for (int64_t c : followChain(firstEntry_[row], tree_.size(),
                               [this](int64_t k) { return tree_[static_cast<size_t>(k)].nextSibling; }))
    out.push_back(static_cast<int32_t>(c));
  return out;
}

}  // namespace brindle
