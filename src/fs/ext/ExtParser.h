// The ext2/3/4 parser: the superblock and group descriptors, one row per
// inode in use or deleted, and a tree of directory entries (one row per
// name, so a file with several hard links shows in each of its folders)
// under a ROOT row standing for the root folder. Deleted names come from
// the folders' slack and from older copies of folder blocks in the journal;
// a deleted inode whose block map was cleared gets it back from an older
// copy of its inode table block in the journal. Folders and files no walked
// folder names are listed under ORPHAN_ENTRY.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/HostFile.h"
#include "base/Job.h"
#include "base/SaveOutcome.h"
#include "browse/FileSystem.h"
#include "disk/VolumeView.h"
#include "fs/ext/ExtBlocks.h"
#include "fs/ext/ExtDecode.h"
#include "fs/ext/ExtLayout.h"

namespace brindle {

// What the list needs of an inode in use or deleted, kept for every such inode.
struct ExtInodeRow {
  uint32_t inode = 0;   // its number (1-based); 0 for the row of ROOT or ORPHAN_ENTRY without an inode
  uint16_t mode = 0;    // i_mode: type in the top four bits, permissions below
  bool deleted = false;  // not in use: freed with a deletion time
  uint64_t size = 0;
  Timestamp accessed, changed, modified;
  std::optional<Timestamp> created;

  uint16_t type() const { return static_cast<uint16_t>(mode & 0xF000); }
};

// One directory entry of the tree; its key is its position in the tree.
struct ExtTreeRow {
  std::string name;          // UTF-8
  uint32_t inodeRow = 0;     // index into the inode rows, or kFolderRow
  int32_t parent = -1;       // key of the folder's row; -1 for ROOT
  int32_t nextSibling = -1;  // the next entry of the same folder
  bool deleted = false;      // a name deletion left behind, or one inside a deleted folder
};

struct ExtTimes {
  std::optional<Timestamp> created, accessed, modified;
};

struct ExtEntryTexts {
  std::string created, accessed, modified, permissions;
};

class ExtParser {
 public:
  static constexpr int32_t kRootKey = 0;
  static constexpr const char* kOrphanName = "ORPHAN_ENTRY";
  // The inode row of ROOT without a root inode and of ORPHAN_ENTRY: a folder of no inode.
  static constexpr uint32_t kFolderRow = UINT32_MAX;

  explicit ExtParser(VolumeView view);

  // The superblock (or a backup), the group descriptors, the inode tables
  // and every directory. ext has one way of reading: the advanced and deep
  // modes read as the standard one does.
  JobResult parse(const ParseSettings& settings, Job& job);

  // The rows of the tree.
  const std::vector<ExtTreeRow>& tree() const { return tree_; }
  bool validKey(int32_t key) const { return key >= 0 && static_cast<size_t>(key) < tree_.size(); }
  const ExtInodeRow& inodeOf(int32_t key) const {
    const uint32_t row = tree_[static_cast<size_t>(key)].inodeRow;
    return row == kFolderRow ? folderRow_ : inodes_[row];
  }
  // A deleted name, or any name of a deleted inode.
  bool isDeleted(int32_t key) const {
    return validKey(key) && (tree_[static_cast<size_t>(key)].deleted || inodeOf(key).deleted);
  }
  // Children of an entry in chain order (empty for files).
  std::vector<int32_t> children(int32_t key) const;

  // The data block numbers of a block map in file order, holes left out.
  std::vector<uint64_t> blockMapBlocks(std::span<const uint8_t, 60> iblock, uint64_t logicalBlocks) const;
  // Writes the entry's data to the host: every byte at its offset, holes
  // and unwritten extents as zeros, a fast symbolic link as its target text.
  SaveOutcome saveFile(int32_t key, const SaveTarget& target) const;
  ExtTimes times(int32_t key) const;
  std::string sizeText(int32_t key) const;
  ExtEntryTexts texts(int32_t key) const;
  // The inode read from its table, for extraction.
  std::optional<extfs::Inode> readInode(uint32_t number) const;
  // What a row's data is read from: the table's inode, or for a deleted
  // inode whose block map was cleared the older copy the journal kept.
  std::optional<extfs::Inode> inodeForData(const ExtInodeRow& row) const;

  // Which blocks the groups' block bitmaps say are in use, block 0 at byte
  // 0. A group whose bitmap cannot be read counts as wholly in use; one
  // whose bitmap was never written (BLOCK_UNINIT) as free but for its
  // superblock copy and descriptor blocks. The groups' bitmaps and inode
  // tables always count as in use. nullopt before the descriptors are read.
  std::optional<AllocationMap> allocationMap(Job& job) const;
  std::optional<AllocationMap> allocationMap(const std::function<bool()>& stop) const;

  const extfs::Superblock& superblock() const { return super_; }
  uint64_t superblockPosition() const { return superblockPosition_; }

 private:
  bool stopping() const { return job_ && job_->stopRequested(); }
  void damage(const std::string& what) const;
  bool findSuperblock();
  std::optional<extfs::Superblock> sizelessPrimary();
  bool readGroupDescriptors();
  void readInodeTables();
  // The journal's copies of file system blocks, when deleted inodes need them.
  void readJournal();
  // Older copies of deleted inodes whose block maps were cleared.
  void recoverDeletedInodes();
  void readDirectories();
  // Entries of one folder block (the block itself, or an older copy of it
  // taking deleted names only); `named` keeps the deleted names taken.
  void takeEntries(std::span<const uint8_t> block, uint32_t folderRow, bool folderDeleted, bool onlyDeleted,
                   std::set<std::pair<uint32_t, std::string>>& named, bool indexed);
  bool placeRoot(const std::string& rootName);
  void linkTree();
  // Folders no walked folder reached, and files no folder names, under ORPHAN_ENTRY.
  void placeOrphans();
  // Blocks the bitmaps say are in use (built once the descriptors are read).
  bool blockInUse(uint64_t block) const;
  // A block of a deleted inode's map: with the sequence of the journal's
  // copy of the inode, its newest copy of the block from then or before
  // that looks like a map block; else the volume's own block while no file
  // holds it.
  bool readDeletedMapBlock(uint64_t block, std::optional<uint32_t> sequence, bool extents,
                           std::span<uint8_t> out) const;
  // Journal block (log position) -> volume block; 0 outside the journal.
  uint64_t journalBlockOf(uint64_t logical) const;
  // The newest copies of one block looked at: a busy block is logged by
  // every transaction that changes it.
  static constexpr size_t kMaxCopiesPerBlock = 64;
  // [first, end) of the journal's copies of a block, oldest first.
  std::pair<size_t, size_t> copiesOf(uint64_t block) const;
  bool readJournalCopy(size_t copy, std::span<uint8_t> out) const;
  bool readBytes(uint64_t offset, std::span<uint8_t> out) const;
  bool readBlock(uint64_t block, std::span<uint8_t> out) const;
  uint64_t descriptorBlock(uint32_t index) const;
  // Blocks at the start of group `group` that hold a superblock copy and
  // descriptor blocks (reserved ones included), as the kernel counts them
  // for a group whose bitmap was never written.
  uint64_t baseMetadataBlocks(uint64_t group, uint32_t reservedGdtBlocks) const;
  std::optional<uint32_t> rowOf(uint32_t inode) const;
  extfs::BlockMapper mapper() const;

  VolumeView view_;
  Job* job_ = nullptr;  // the parse's, while it runs
  extfs::Superblock super_;
  uint64_t superblockPosition_ = 0;
  std::vector<extfs::GroupDescriptor> groups_;
  uint32_t firstInode_ = ext_layout::kOriginalFirstInode;  // s_first_ino: inodes below it (but the root) hold no files
  uint32_t journalInode_ = 0;                              // s_journal_inum with has_journal
  // Inodes the superblock names for the file system's own files (journal,
  // quota, orphan file), never shown as orphans.
  std::vector<uint32_t> ownInodes_;
  std::vector<ExtInodeRow> inodes_;  // inodes in use or deleted, by ascending number
  ExtInodeRow folderRow_;            // what kFolderRow stands for
  std::vector<ExtTreeRow> tree_;     // key = position; ROOT is key 0
  std::vector<int32_t> firstEntry_;  // by inode row: the key of a folder's first entry, or -1
  // Directories' inodes as the tables held them, kept until their entries are read.
  std::vector<std::pair<uint32_t, extfs::Inode>> directories_;
  // Keys of each directory's entries: inode row -> [first, end).
  std::vector<std::pair<uint32_t, std::pair<int32_t, int32_t>>> entryRanges_;
  int32_t orphanKey_ = -1;   // ORPHAN_ENTRY's row, when anything is orphaned
  int32_t orphanHead_ = -1;  // its first child
  std::optional<AllocationMap> inUse_;
  // Older inodes the journal gave back, by inode number, with the sequence
  // of the transaction that logged them.
  std::map<uint32_t, std::pair<extfs::Inode, uint32_t>> olderInodes_;
  // The journal's copies: a file system block, the transaction, the log
  // position (journal block) of the copy and whether it was escaped; sorted
  // by block, then transaction.
  struct JournalCopy {
    uint64_t block = 0;
    uint32_t sequence = 0;
    uint32_t position = 0;
    bool escaped = false;
  };
  std::vector<JournalCopy> journalCopies_;
  std::vector<extfs::BlockRun> journalRuns_;  // where the journal inode's blocks lie
  uint64_t deletedRows_ = 0;
  uint64_t deletedWithoutMap_ = 0;  // deleted inodes whose map was cleared
};

}  // namespace brindle
