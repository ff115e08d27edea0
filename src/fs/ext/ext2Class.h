// The ext2/3/4 parser: the superblock and group descriptors, one row per
// inode in use, and a tree of directory entries (one row per name, so a
// file with several hard links shows in each of its folders) under a ROOT
// row standing for the root folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "disk/readWriteInterface.h"
#include "fs/common/SaveOutcome.h"
#include "fs/common/Sinks.h"
#include "fs/ext/ExtBlocks.h"
#include "fs/ext/ExtDecode.h"
#include "volumes/VolumeRecord.h"

namespace brindle {

// What the list needs of an inode in use, kept for every such inode.
struct ExtInodeRow {
  uint32_t inode = 0;   // its number (1-based)
  uint16_t mode = 0;    // i_mode: type in the top four bits, permissions below
  uint64_t size = 0;
  Timestamp accessed, changed, modified;
  std::optional<Timestamp> created;
  int32_t firstChild = -1;  // directories: key of the first entry of their chain

  uint16_t type() const { return static_cast<uint16_t>(mode & 0xF000); }
};

// One directory entry of the tree; its key is its position in the tree map.
struct ExtTreeRow {
  std::string name;         // UTF-8
  uint32_t inodeRow = 0;    // index into the inode rows
  int32_t parent = -1;      // key of the folder's row; -1 for ROOT
  int32_t nextSibling = -1;
};

struct ExtTimes {
  std::optional<Timestamp> created, accessed, modified;
};

struct ExtEntryTexts {
  std::string created, accessed, modified, permissions;
};

class ext2Class {
 public:
  static constexpr int32_t kRootKey = 0;

  ext2Class(ProgressSink& progress, TreeSink& tree, StopFlag& stop);

  // Set by the caller before attachReader.
  VolumeRecord volume;
  std::string rootFolderName = "ROOT";
  ItemId parentItem = kNoItem;

  void attachReader(readWriteInterface& reader);
  bool findSuperblock();
  bool readGroupDescriptors();
  bool readInodeTables();
  bool readDirectories();
  bool buildTreeMap();
  bool linkTreeMap();
  void fillRootEntries();

  // Appends the data block numbers of a block map in file order, holes
  // left out.
  void FillarrayofBlocks(std::span<const uint8_t, 60> iblock, uint64_t logicalBlocks, std::vector<uint64_t>& blocks);
  // Writes the entry's data to `hostPath`: every byte at its offset, holes
  // and unwritten extents as zeros, a fast symbolic link as its target text.
  SaveOutcome saveExtFile(const std::filesystem::path& hostPath, int32_t key);
  ExtTimes getInodeTimes(int32_t key) const;
  std::string formatEntrySize(int32_t key) const;
  ExtEntryTexts formatEntryTimes(int32_t key) const;

  // The rows of the tree map.
  bool validKey(int32_t key) const { return key >= 0 && static_cast<size_t>(key) < treeMap.size(); }
  const ExtInodeRow& inodeOf(int32_t key) const { return inodes[treeMap[static_cast<size_t>(key)].inodeRow]; }
  // Children of an entry in chain order (empty for files), cycle-safe.
  std::vector<int32_t> childrenOf(int32_t key) const;
  // The inode read from its table, for extraction.
  std::optional<extfs::Inode> readInode(uint32_t number);

  extfs::Superblock super;
  uint64_t superblockPosition = 0;
  uint64_t volumeSize = 0;
  std::vector<extfs::GroupDescriptor> groups;
  std::vector<ExtInodeRow> inodes;   // inodes in use, by ascending number
  std::vector<ExtTreeRow> treeMap;   // key = position; ROOT is key 0
  bool damaged = false;              // something of the volume had to be skipped

 private:
  bool readBytes(uint64_t offset, std::span<uint8_t> out);
  bool readBlock(uint64_t block, std::span<uint8_t> out);
  uint64_t descriptorBlock(uint32_t index) const;
  std::optional<uint32_t> rowOf(uint32_t inode) const;
  extfs::BlockMapper mapper();

  ProgressSink& progress_;
  TreeSink& tree_;
  StopFlag& stop_;
  readWriteInterface* reader_ = nullptr;
  // Directories' inodes as the tables held them, kept until their entries are read.
  std::vector<std::pair<uint32_t, extfs::Inode>> directories_;
  // Keys of each directory's entries, grouped: [first, end) per directories_ position.
  std::vector<std::pair<uint32_t, std::pair<int32_t, int32_t>>> entryRanges_;  // inode row -> key range
  std::vector<uint8_t> inodeBytes_;  // readInode's buffer, kept between calls
};

}  // namespace brindle
