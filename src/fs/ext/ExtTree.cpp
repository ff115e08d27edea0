// The directory walk and the tree: one row per directory entry (live or
// deleted), each pointing at its inode's row, chained under the row of its
// folder; ORPHAN_ENTRY for what no folder reached.
#include <algorithm>
#include <cstdio>
#include <set>

#include "base/ByteReader.h"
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

// The inode type a directory entry's file type byte stands for (0 where
// it says nothing of one).
uint16_t typeOfFileType(uint8_t fileType) {
  switch (fileType) {
    case kFtRegular:
      return kTypeRegular;
    case kFtDirectory:
      return kTypeDirectory;
    case kFtSymlink:
      return kTypeSymlink;
    default:
      return 0;
  }
}

// The (inode, name) records of a block's chain.
std::set<std::pair<uint32_t, std::string>> chainOf(std::span<const uint8_t> block, bool fileTypes) {
  std::set<std::pair<uint32_t, std::string>> out;
  extfs::forEachDirEntry(block, fileTypes, [&](const extfs::DirEntry& e) {
    out.emplace(e.inode, std::string(e.name.begin(), e.name.end()));
  });
  return out;
}
}  // namespace

void ExtParser::takeEntries(std::span<const uint8_t> block, uint32_t folderRow, bool folderDeleted, bool onlyDeleted,
                            std::set<std::pair<uint32_t, std::string>>& named, bool indexed) {
  const extfs::DirBlockFormat format{super_.fileTypes(), super_.inodesCount, indexed};
  extfs::forEachDirRecord(block, format, [&](const extfs::DirEntry& e) {
    if (isDotName(e.name) || tree_.size() >= INT32_MAX) return;
    const auto target = rowOf(e.inode);
    if (!target || *target == folderRow) return;
    const ExtInodeRow& t = inodes_[*target];
    const bool deletedName = e.deleted || folderDeleted || onlyDeleted || t.deleted;
    if (deletedName) {
      // A deleted name counts only while its inode is free: one in use
      // belongs to the file under another name, or to a newer file.
      if (!t.deleted) return;
      if (super_.fileTypes() && typeOfFileType(e.fileType) != t.type()) return;
      if (!named.emplace(e.inode, std::string(e.name.begin(), e.name.end())).second) return;
    }
    tree_.push_back({extfs::nameText(e.name), *target, -1, -1, deletedName});
  });
}

// Every directory inode, in use or deleted, whichever group it sits in:
// its blocks are walked record by record, slack included, and each record
// naming an inode with a row becomes one. A deleted folder is walked when
// its map can be had (its own or the journal's older copy), its first block
// is free and still opens with "." naming it. Where the journal holds older
// copies of a folder block that share a record with it (or, for the first
// block, open with the folder's "."), their names of deleted inodes are
// taken too: the kernel wipes a deleted record on ext4.
void ExtParser::readDirectories() {
  tree_.clear();
  entryRanges_.clear();
  tree_.push_back({});  // ROOT, filled in by placeRoot
  job_->setRange(0, static_cast<int64_t>(inodes_.size()), ProgressUnit::Entries);
  const uint64_t bs = super_.blockSize;
  const uint64_t perPiece = std::max<uint64_t>(1, (uint64_t{1} << 20) / bs);
  std::vector<uint8_t> piece(perPiece * bs), copy(bs);
  extfs::BlockMapper live = mapper();
  for (size_t k = 0; k < directories_.size(); ++k) {
    if (stopping()) break;
    const uint32_t row = directories_[k].first;  // not a structured binding: lambdas below capture it
    const bool deleted = inodes_[row].deleted;
    job_->advance(row + 1, [&] {
      char text[96];
      std::snprintf(text, sizeof text, "parsing inode entry %u  of %zu ", row + 1, inodes_.size());
      return std::string(text);
    });
    const auto first = static_cast<int32_t>(tree_.size());
    const auto ranged = [&] { entryRanges_.push_back({row, {first, static_cast<int32_t>(tree_.size())}}); };
    std::optional<extfs::Inode> inode = directories_[k].second;
    std::optional<uint32_t> sequence;
    if (deleted) {
      inode = inodeForData(inodes_[row]);
      if (const auto it = olderInodes_.find(inodes_[row].inode); it != olderInodes_.end()) sequence = it->second.second;
      if (!inode || !extfs::mapsBlocks(*inode)) {
        ranged();
        continue;
      }
    }
    if (inode->flags & kFlagInlineData) {
      damage("folders whose entries are kept inside their inode (inline data) are listed without their entries");
      ranged();
      continue;
    }
    const bool indexed = inode->flags & kFlagIndex;
    const bool extents = inode->flags & kFlagExtents;
    extfs::BlockMapper old(bs, super_.blocksCount, [&](uint64_t b, std::span<uint8_t> out) {
      return readDeletedMapBlock(b, sequence, extents, out);
    });
    extfs::BlockMapper& map = deleted ? old : live;
    const uint64_t blocks = std::min((inode->size + bs - 1) / bs, kMaxDirectoryBlocks);
    std::set<std::pair<uint32_t, std::string>> named;
    bool givenUp = false;
    auto takeBlock = [&](uint64_t logical, uint64_t physical, std::span<const uint8_t> block) {
      if (deleted) {
        // A deleted folder's blocks must be free, and its first block still its own.
        ByteReader r(block);
        const bool ownFirst = r.le32(kDeInode) == inodes_[row].inode && r.u8(kDeName) == '.' &&
                              (super_.fileTypes() ? r.u8(kDeNameLen) : r.le16(kDeNameLen)) == 1;
        if (blockInUse(physical) || (logical == 0 && !ownFirst)) {
          givenUp = givenUp || logical == 0;
          return;
        }
      }
      takeEntries(block, row, deleted, false, named, indexed);
      const auto [from, to] = copiesOf(physical);
      if (from == to) return;
      const auto now = chainOf(block, super_.fileTypes());
      for (size_t i = to; i-- > from && to - i <= kMaxCopiesPerBlock;) {
        if (!readJournalCopy(i, copy)) continue;
        const auto then = chainOf(copy, super_.fileTypes());
        const bool same = std::any_of(then.begin(), then.end(), [&](const auto& rec) {
          return (logical == 0 && rec.first == inodes_[row].inode && rec.second == ".") || now.count(rec);
        });
        if (same) takeEntries(copy, row, deleted, true, named, indexed);
      }
    };
    const bool clean = map.forEachRun(*inode, blocks, [&](const extfs::BlockRun& run) {
      if (run.unwritten) return true;
      // A run is contiguous: read up to a megabyte of it at once, and block
      // by block only when that fails, so each bad block is skipped alone.
      for (uint64_t i = 0; i < run.count && !givenUp;) {
        const uint64_t n = std::min(perPiece, run.count - i);
        const auto span = std::span(piece).first(n * bs);
        const bool whole = n <= super_.blocksCount && run.physical + i <= super_.blocksCount - n &&
                           readBlock(run.physical + i, span);
        for (uint64_t b = 0; b < n && !givenUp; ++b) {
          const auto block = span.subspan(b * bs, bs);
          if (!whole && !readBlock(run.physical + i + b, block)) {
            if (!deleted)
              damage("a directory block could not be read (inode " + std::to_string(inodes_[row].inode) + ")");
            continue;
          }
          takeBlock(run.logical + i + b, run.physical + i + b, block);
        }
        i += n;
      }
      return !givenUp;
    });
    if (givenUp) tree_.resize(static_cast<size_t>(first));
    if (!clean && !deleted && !givenUp)
      damage("a directory's block map is damaged (inode " + std::to_string(inodes_[row].inode) + ")");
    ranged();
  }
}

bool ExtParser::placeRoot(const std::string& rootName) {
  job_->setStatus("clearing vector....");
  directories_.clear();
  directories_.shrink_to_fit();
  folderRow_ = {};
  folderRow_.mode = kTypeDirectory;
  const auto root = rowOf(kRootInode);
  if (root && inodes_[*root].type() == kTypeDirectory && !inodes_[*root].deleted) {
    tree_[kRootKey] = {rootName, *root, -1, -1, false};
    return true;
  }
  damage("the root folder (inode 2) is damaged; the folders and files it held are listed under " +
         std::string(kOrphanName));
  tree_[kRootKey] = {rootName, kFolderRow, -1, -1, false};
  return false;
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
  const uint32_t row = tree_[static_cast<size_t>(key)].inodeRow;
  const int32_t head = key == orphanKey_ ? orphanHead_ : row < firstEntry_.size() ? firstEntry_[row] : -1;
  for (int64_t c :
       followChain(head, tree_.size(), [this](int64_t k) { return tree_[static_cast<size_t>(k)].nextSibling; }))
    out.push_back(static_cast<int32_t>(c));
  if (key == kRootKey && orphanKey_ >= 0) out.push_back(orphanKey_);
  return out;
}

// Which inode rows a walk from ROOT reaches; then, in inode order, folders
// that no record names (each with its tree), folders still unreached (a
// cycle of folders naming one another), and files and deleted inodes with
// data that nothing names, each as "inode-N" under ORPHAN_ENTRY. The
// reserved inodes and those the superblock names for the file system's own
// files are left out.
void ExtParser::placeOrphans() {
  job_->setStatus("Looking for orphan entries....");
  std::vector<uint8_t> reached(inodes_.size(), 0);
  auto reach = [&](int32_t start) {
    std::vector<int32_t> stack{start};
    while (!stack.empty()) {
      const int32_t key = stack.back();
      stack.pop_back();
      for (int32_t c : children(key)) {
        const uint32_t r = tree_[static_cast<size_t>(c)].inodeRow;
        if (r == kFolderRow || reached[r]) continue;
        reached[r] = 1;
        if (inodes_[r].type() == kTypeDirectory) stack.push_back(c);
      }
    }
  };
  if (tree_[kRootKey].inodeRow != kFolderRow) reached[tree_[kRootKey].inodeRow] = 1;
  reach(kRootKey);
  std::vector<uint8_t> named(inodes_.size(), 0);
  for (size_t key = 1; key < tree_.size(); ++key)
    if (tree_[key].inodeRow != kFolderRow) named[tree_[key].inodeRow] = 1;

  std::vector<int32_t> orphans;
  auto place = [&](uint32_t r) {
    if (orphanKey_ < 0) {
      orphanKey_ = static_cast<int32_t>(tree_.size());
      tree_.push_back({kOrphanName, kFolderRow, kRootKey, -1, false});
    }
    const auto key = static_cast<int32_t>(tree_.size());
    tree_.push_back({"inode-" + std::to_string(inodes_[r].inode), r, orphanKey_, -1, false});
    orphans.push_back(key);
    reached[r] = 1;
    for (int32_t c : children(key)) {
      ExtTreeRow& row = tree_[static_cast<size_t>(c)];
      if (row.parent == -1) row.parent = key;
    }
    if (inodes_[r].type() == kTypeDirectory) reach(key);
  };
  auto listable = [&](uint32_t r) {
    const ExtInodeRow& i = inodes_[r];
    const uint16_t t = i.type();
    if (reached[r] || i.inode < firstInode_ || (t != kTypeDirectory && t != kTypeRegular && t != kTypeSymlink) ||
        std::find(ownInodes_.begin(), ownInodes_.end(), i.inode) != ownInodes_.end())
      return false;
    if (!i.deleted) return true;
    // A deleted folder with entries, a deleted file with a size.
    return i.type() == kTypeDirectory ? r < firstEntry_.size() && firstEntry_[r] >= 0 : i.size > 0;
  };
  for (uint32_t r = 0; r < inodes_.size(); ++r)
    if (inodes_[r].type() == kTypeDirectory && !named[r] && listable(r) && tree_.size() < INT32_MAX) place(r);
  for (uint32_t r = 0; r < inodes_.size(); ++r)
    if (inodes_[r].type() == kTypeDirectory && listable(r) && tree_.size() < INT32_MAX) place(r);
  for (uint32_t r = 0; r < inodes_.size(); ++r)
    if (inodes_[r].type() != kTypeDirectory && listable(r) && tree_.size() < INT32_MAX) place(r);
  for (size_t i = 0; i < orphans.size(); ++i)
    tree_[static_cast<size_t>(orphans[i])].nextSibling = i + 1 < orphans.size() ? orphans[i + 1] : -1;
  orphanHead_ = orphans.empty() ? -1 : orphans.front();
}

}  // namespace brindle
