// The ext2/3/4 parser: the superblock and group descriptors, one row per
// inode in use, and a tree of directory entries (one row per name, so a
// file with several hard links shows in each of its folders) under a ROOT
// row standing for the root folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/HostFile.h"
#include "base/Job.h"
#include "base/SaveOutcome.h"
#include "browse/FileSystem.h"
#include "disk/VolumeView.h"
#include "fs/ext/ExtBlocks.h"
#include "fs/ext/ExtDecode.h"

namespace brindle {

// What the list needs of an inode in use, kept for every such inode.
struct ExtInodeRow {
  uint32_t inode = 0;   // its number (1-based)
  uint16_t mode = 0;    // i_mode: type in the top four bits, permissions below
  uint64_t size = 0;
  Timestamp accessed, changed, modified;
  std::optional<Timestamp> created;

  uint16_t type() const { return static_cast<uint16_t>(mode & 0xF000); }
};

// One directory entry of the tree; its key is its position in the tree.
struct ExtTreeRow {
  std::string name;          // UTF-8
  uint32_t inodeRow = 0;     // index into the inode rows
  int32_t parent = -1;       // key of the folder's row; -1 for ROOT
  int32_t nextSibling = -1;  // the next entry of the same folder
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

  explicit ExtParser(VolumeView view);

  // The superblock (or a backup), the group descriptors, the inode tables
  // and every directory. ext has one way of reading: the advanced and deep
  // modes read as the standard one does.
  JobResult parse(const ParseSettings& settings, Job& job);

  // The rows of the tree.
  const std::vector<ExtTreeRow>& tree() const { return tree_; }
  bool validKey(int32_t key) const { return key >= 0 && static_cast<size_t>(key) < tree_.size(); }
  const ExtInodeRow& inodeOf(int32_t key) const { return inodes_[tree_[static_cast<size_t>(key)].inodeRow]; }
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

  // Which blocks the groups' block bitmaps say are in use, block 0 at byte
  // 0. A group whose bitmap cannot be read counts as wholly in use; one
  // whose bitmap was never written (BLOCK_UNINIT) as free but for its
  // superblock copy and descriptor blocks. The groups' bitmaps and inode
  // tables always count as in use. nullopt before the descriptors are read.
  std::optional<AllocationMap> allocationMap(Job& job) const;

  const extfs::Superblock& superblock() const { return super_; }
  uint64_t superblockPosition() const { return superblockPosition_; }

 private:
  bool stopping() const { return job_ && job_->stopRequested(); }
  void damage(const std::string& what) const;
  bool findSuperblock();
  bool readGroupDescriptors();
  void readInodeTables();
  void readDirectories();
  bool placeRoot(const std::string& rootName);
  void linkTree();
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
  std::vector<ExtInodeRow> inodes_;  // inodes in use, by ascending number
  std::vector<ExtTreeRow> tree_;     // key = position; ROOT is key 0
  std::vector<int32_t> firstEntry_;  // by inode row: the key of a folder's first entry, or -1
  // Directories' inodes as the tables held them, kept until their entries are read.
  std::vector<std::pair<uint32_t, extfs::Inode>> directories_;
  // Keys of each directory's entries: inode row -> [first, end).
  std::vector<std::pair<uint32_t, std::pair<int32_t, int32_t>>> entryRanges_;
};

}  // namespace brindle
