// Decoders of ext2/3/4 structures from bytes: superblock, group descriptor,
// inode, extent tree node, directory block. No I/O here.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/Times.h"
#include "volumes/BootRecords.h"

namespace brindle::extfs {

// The superblock is recognised and decoded by the test the volume scanner
// uses too (volumes/BootRecords).
using Superblock = boot::ExtSuperblock;

struct GroupDescriptor {
  uint64_t blockBitmap = 0;  // block numbers
  uint64_t inodeBitmap = 0;
  uint64_t inodeTable = 0;
  uint16_t flags = 0;
  uint32_t itableUnused = 0;
};
// `descSize` 32 reads the original layout; 64 and more add the high halves.
GroupDescriptor decodeGroupDescriptor(std::span<const uint8_t> bytes, uint32_t descSize);

struct Inode {
  uint16_t mode = 0;
  uint16_t links = 0;
  uint32_t deletedAt = 0;     // i_dtime: seconds, 0 while in use
  uint32_t generation = 0;
  uint64_t size = 0;
  uint32_t flags = 0;
  uint32_t blocksLo = 0;      // 512-byte units
  uint64_t fileAcl = 0;
  std::array<uint8_t, 60> block{};
  Timestamp accessed, changed, modified;
  std::optional<Timestamp> created;  // only large inodes keep it

  uint16_t type() const { return static_cast<uint16_t>(mode & 0xF000); }
  bool inUse() const { return mode != 0 && links != 0; }
};
Inode decodeInode(std::span<const uint8_t> bytes);
// Whether i_block names any block: an extent root with entries, or a block
// map with a pointer. Deletion on ext3 and ext4 clears both.
bool mapsBlocks(const Inode& inode);

// One extent tree node: leaves (depth 0) or index entries.
struct Extent {
  uint32_t logical = 0;
  uint32_t length = 0;       // blocks
  uint64_t physical = 0;
  bool unwritten = false;    // allocated but never written: reads as zeros
};
struct ExtentIndex {
  uint32_t logical = 0;
  uint64_t child = 0;        // block of the node below
};
struct ExtentNode {
  uint16_t depth = 0;
  std::vector<Extent> extents;
  std::vector<ExtentIndex> indexes;
};
// nullopt when the header's magic is wrong or its entries do not fit.
std::optional<ExtentNode> decodeExtentNode(std::span<const uint8_t> bytes);

struct DirEntry {
  uint32_t inode = 0;
  uint8_t fileType = 0;
  std::span<const uint8_t> name;
  bool deleted = false;  // found in the slack behind a record, not in the chain
};
// rec_len as stored; 64 KiB blocks keep 65536 as 0 or 65535.
uint32_t recordLength(uint16_t stored, uint32_t blockSize);
// Calls `found` for each entry that names an inode. Entries with inode 0 or
// an empty name are stepped over by their record length; the walk ends at a
// record length that cannot be (below 12, not a multiple of 4, shorter than
// its name, or past the block's end).
void forEachDirEntry(std::span<const uint8_t> block, bool fileTypes, const std::function<void(const DirEntry&)>& found);

// How to read the records of one folder block.
struct DirBlockFormat {
  bool fileTypes = false;     // the filetype feature: u8 name length, u8 file type
  uint32_t inodesCount = 0;   // a record in the slack must name an inode up to this
  bool indexed = false;       // a hashed folder: its root and index nodes hold no names in their slack
};
// The chain, as forEachDirEntry walks it, and what deletion leaves behind:
// a removed record is merged into the one before it, so its bytes stay in
// that record's slack (past 8 + name length, rounded up to 4). Every slack
// is searched at 4-byte steps for records that can be (an inode in range,
// a name of 1 or more bytes without '/' or NUL that fits, a known file type,
// a record length that stays inside the slack), and those are passed on
// marked deleted, with the slack behind their own names searched in turn.
void forEachDirRecord(std::span<const uint8_t> block, const DirBlockFormat& format,
                      const std::function<void(const DirEntry&)>& found);

// Names are UTF-8 on disk; bytes that are not valid UTF-8 become U+FFFD.
std::string nameText(std::span<const uint8_t> bytes);

// "-OE-OW-OR-GE-GW-GR-UE-UW-UR" letters of the permission bits that are set.
std::string permissionLetters(uint16_t mode);

// The journal (jbd2). Its superblock: the log's geometry and features.
struct JournalSuper {
  uint32_t blockSize = 0;
  uint32_t maxLen = 0;      // blocks of the journal, the superblock included
  uint32_t first = 0;       // first block of the log
  uint32_t last = 0;        // one past the log's last block (fast-commit blocks left out)
  uint32_t incompat = 0;
};
// nullopt when it is no journal superblock or its geometry cannot be.
std::optional<JournalSuper> decodeJournalSuper(std::span<const uint8_t> bytes);

struct JournalHeader {
  uint32_t type = 0;
  uint32_t sequence = 0;
};
// The header of a log block; nullopt without the magic.
std::optional<JournalHeader> decodeJournalHeader(std::span<const uint8_t> bytes);

// One tag of a descriptor block: the file system block the next logged
// block is a copy of.
struct JournalTag {
  uint64_t block = 0;
  bool escaped = false;  // the copy's first four bytes stand for the magic
};
// Bytes of each tag for a journal's features (without the UUID after it).
uint32_t journalTagSize(uint32_t incompat);
// The tags of a descriptor block, up to the one marked last or the end of
// the room for tags.
std::vector<JournalTag> decodeDescriptorTags(std::span<const uint8_t> block, uint32_t incompat);

}  // namespace brindle::extfs
