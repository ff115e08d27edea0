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
};
// rec_len as stored; 64 KiB blocks keep 65536 as 0 or 65535.
uint32_t recordLength(uint16_t stored, uint32_t blockSize);
// Calls `found` for each entry that names an inode. Entries with inode 0 or
// an empty name are stepped over by their record length; the walk ends at a
// record length that cannot be (below 12, not a multiple of 4, shorter than
// its name, or past the block's end).
void forEachDirEntry(std::span<const uint8_t> block, bool fileTypes, const std::function<void(const DirEntry&)>& found);

// Names are UTF-8 on disk; bytes that are not valid UTF-8 become U+FFFD.
std::string nameText(std::span<const uint8_t> bytes);

// "-OE-OW-OR-GE-GW-GR-UE-UW-UR" letters of the permission bits that are set.
std::string permissionLetters(uint16_t mode);

}  // namespace brindle::extfs
