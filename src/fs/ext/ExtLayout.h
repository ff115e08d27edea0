// ext2/3/4 on-disk layout: superblock, group descriptor, inode, extent tree
// and directory entry fields. Offsets and flags follow the ext4 disk layout
// document (kernel.org, "ext4 Data Structures and Algorithms"); all fields are
// little-endian.
#pragma once

#include <cstdint>

namespace brindle::ext_layout {

// Superblock: 1024 bytes at byte 1024 of the volume (backups at the start of
// groups 1, 3, 5, 7, 9, 25, ... with sparse_super).
inline constexpr uint32_t kSuperblockSize = 1024;
inline constexpr uint32_t kSuperblockOffset = 1024;
inline constexpr uint32_t kSbInodesCount = 0x00;        // u32 s_inodes_count
inline constexpr uint32_t kSbBlocksCountLo = 0x04;      // u32 s_blocks_count_lo
inline constexpr uint32_t kSbFirstDataBlock = 0x14;     // u32 s_first_data_block (1 on 1 KiB blocks)
inline constexpr uint32_t kSbLogBlockSize = 0x18;       // u32 block size = 1024 << this
inline constexpr uint32_t kSbBlocksPerGroup = 0x20;     // u32 s_blocks_per_group
inline constexpr uint32_t kSbInodesPerGroup = 0x28;     // u32 s_inodes_per_group
inline constexpr uint32_t kSbMagic = 0x38;              // u16 s_magic
inline constexpr uint32_t kSbRevLevel = 0x4C;           // u32 0 = original (128-byte inodes), 1 = dynamic
inline constexpr uint32_t kSbFirstIno = 0x54;           // u32 first inode for files (revision 1 on; 11 before)
inline constexpr uint32_t kSbInodeSize = 0x58;          // u16 s_inode_size (revision 1 on)
inline constexpr uint32_t kSbBlockGroupNr = 0x5A;       // u16 group holding this copy
inline constexpr uint32_t kSbFeatureCompat = 0x5C;      // u32
inline constexpr uint32_t kSbFeatureIncompat = 0x60;    // u32
inline constexpr uint32_t kSbFeatureRoCompat = 0x64;    // u32
inline constexpr uint32_t kSbJournalInum = 0xE0;        // u32 inode of the journal (8)
inline constexpr uint32_t kSbFirstMetaBg = 0x104;       // u32 s_first_meta_bg
// Inodes of the file system's own that no folder names, besides the journal.
inline constexpr uint32_t kSbUsrQuotaInum = 0x240;      // u32
inline constexpr uint32_t kSbGrpQuotaInum = 0x244;      // u32
inline constexpr uint32_t kSbPrjQuotaInum = 0x26C;      // u32 (from the ordinary inode numbers)
inline constexpr uint32_t kSbOrphanFileInum = 0x280;    // u32 (from the ordinary inode numbers)
inline constexpr uint32_t kSbReservedGdtBlocks = 0xCE;  // u16 s_reserved_gdt_blocks (after a copy's descriptors)
inline constexpr uint32_t kSbDescSize = 0xFE;           // u16 s_desc_size (64bit feature)
inline constexpr uint32_t kSbBlocksCountHi = 0x150;     // u32 s_blocks_count_hi (64bit feature)
inline constexpr uint16_t kMagic = 0xEF53;

inline constexpr uint32_t kCompatHasJournal = 0x0004;
inline constexpr uint32_t kIncompatFiletype = 0x0002;   // directory entries carry a file type
inline constexpr uint32_t kIncompatMetaBg = 0x0010;     // descriptors spread over meta groups
inline constexpr uint32_t kIncompatExtents = 0x0040;
inline constexpr uint32_t kIncompat64Bit = 0x0080;      // 64-bit block numbers, descriptors of s_desc_size
inline constexpr uint32_t kIncompatInlineData = 0x8000;
inline constexpr uint32_t kRoCompatSparseSuper = 0x0001;
inline constexpr uint32_t kRoCompatGdtCsum = 0x0010;    // bg_itable_unused and bg_flags are kept
inline constexpr uint32_t kRoCompatMetadataCsum = 0x0400;

// Block group descriptor: 32 bytes, or s_desc_size (>= 64) with 64bit.
inline constexpr uint32_t kDescSize32 = 32;
inline constexpr uint32_t kDescSize64 = 64;
inline constexpr uint32_t kGdBlockBitmapLo = 0x00;      // u32 bg_block_bitmap_lo
inline constexpr uint32_t kGdInodeBitmapLo = 0x04;      // u32 bg_inode_bitmap_lo
inline constexpr uint32_t kGdInodeTableLo = 0x08;       // u32 bg_inode_table_lo
inline constexpr uint32_t kGdFlags = 0x12;              // u16 bg_flags
inline constexpr uint32_t kGdItableUnusedLo = 0x1C;     // u16 bg_itable_unused_lo
inline constexpr uint32_t kGdBlockBitmapHi = 0x20;      // u32 bg_block_bitmap_hi (64-byte descriptors)
inline constexpr uint32_t kGdInodeBitmapHi = 0x24;      // u32 bg_inode_bitmap_hi
inline constexpr uint32_t kGdInodeTableHi = 0x28;       // u32 bg_inode_table_hi
inline constexpr uint32_t kGdItableUnusedHi = 0x32;     // u16 bg_itable_unused_hi
inline constexpr uint16_t kGdInodeUninit = 0x0001;      // the group's inode table is not in use
inline constexpr uint16_t kGdBlockUninit = 0x0002;      // the group's block bitmap was never written

// Inode: s_inode_size bytes (128 on revision 0).
inline constexpr uint32_t kInodeBaseSize = 128;
inline constexpr uint32_t kInMode = 0x00;               // u16 i_mode
inline constexpr uint32_t kInSizeLo = 0x04;             // u32 i_size_lo
inline constexpr uint32_t kInAtime = 0x08;              // u32 seconds since 1970
inline constexpr uint32_t kInCtime = 0x0C;              // u32 inode change time
inline constexpr uint32_t kInMtime = 0x10;
inline constexpr uint32_t kInDtime = 0x14;              // u32 deletion time, 0 while in use
inline constexpr uint32_t kInLinksCount = 0x1A;         // u16 i_links_count
inline constexpr uint32_t kInBlocksLo = 0x1C;           // u32 i_blocks_lo (512-byte units unless huge_file)
inline constexpr uint32_t kInFlags = 0x20;              // u32 i_flags
inline constexpr uint32_t kInBlock = 0x28;              // 60 bytes i_block
inline constexpr uint32_t kInBlockSize = 60;
inline constexpr uint32_t kInGeneration = 0x64;         // u32 a new number each time the inode is taken
inline constexpr uint32_t kInFileAclLo = 0x68;          // u32 extended attribute block
inline constexpr uint32_t kInSizeHigh = 0x6C;           // u32 i_size_high
inline constexpr uint32_t kInExtraIsize = 0x80;         // u16 bytes used past 128
inline constexpr uint32_t kInCtimeExtra = 0x84;         // u32 epoch bits (0-1) and nanoseconds (2-31)
inline constexpr uint32_t kInMtimeExtra = 0x88;
inline constexpr uint32_t kInAtimeExtra = 0x8C;
inline constexpr uint32_t kInCrtime = 0x90;             // u32 creation time
inline constexpr uint32_t kInCrtimeExtra = 0x94;

inline constexpr uint32_t kFlagIndex = 0x00001000;      // a folder with a hashed index (htree)
inline constexpr uint32_t kFlagExtents = 0x00080000;
inline constexpr uint32_t kFlagInlineData = 0x10000000;

inline constexpr uint16_t kTypeMask = 0xF000;
inline constexpr uint16_t kTypeDirectory = 0x4000;
inline constexpr uint16_t kTypeRegular = 0x8000;
inline constexpr uint16_t kTypeSymlink = 0xA000;

// Block maps (ext2/3): twelve direct pointers, then single, double and
// triple indirect, each a u32 in i_block.
inline constexpr uint32_t kDirectPointers = 12;
inline constexpr uint32_t kSingleIndirect = 12, kDoubleIndirect = 13, kTripleIndirect = 14;

// Extent tree node: a 12-byte header, then 12-byte entries.
inline constexpr uint16_t kExtentMagic = 0xF30A;
inline constexpr uint32_t kEhMagic = 0x00;              // u16
inline constexpr uint32_t kEhEntries = 0x02;            // u16 entries in use
inline constexpr uint32_t kEhMax = 0x04;                // u16 room for entries
inline constexpr uint32_t kEhDepth = 0x06;              // u16 0 = leaves
inline constexpr uint32_t kExtentEntrySize = 12;
inline constexpr uint32_t kEeBlock = 0x00;              // u32 first logical block
inline constexpr uint32_t kEeLen = 0x04;                // u16 length; above 32768 an unwritten extent
inline constexpr uint32_t kEeStartHi = 0x06;            // u16
inline constexpr uint32_t kEeStartLo = 0x08;            // u32
inline constexpr uint32_t kEiBlock = 0x00;              // u32 first logical block below this index
inline constexpr uint32_t kEiLeafLo = 0x04;             // u32 child node block
inline constexpr uint32_t kEiLeafHi = 0x08;             // u16
inline constexpr uint16_t kMaxInitLength = 32768;
inline constexpr uint16_t kMaxExtentDepth = 5;          // the kernel refuses deeper trees

// Directory entry (ext4_dir_entry_2; name_len is u16 without the filetype feature).
inline constexpr uint32_t kDeInode = 0x00;              // u32, 0 = unused
inline constexpr uint32_t kDeRecLen = 0x04;             // u16 length of this record
inline constexpr uint32_t kDeNameLen = 0x06;            // u8 (u16 without filetype)
inline constexpr uint32_t kDeFileType = 0x07;           // u8
inline constexpr uint32_t kDeName = 0x08;
inline constexpr uint32_t kDeMinRecLen = 12;
inline constexpr uint8_t kFtRegular = 1, kFtDirectory = 2, kFtSymlink = 7;  // file type byte, 1 to 7 in use
inline constexpr uint8_t kFtLast = 7;
// An index node of a hashed folder: a record of inode 0 over the whole
// block, then u16 limit and count of 8-byte index entries.
inline constexpr uint32_t kDxNodeLimit = 0x08;
inline constexpr uint32_t kDxEntrySize = 8;

inline constexpr uint32_t kRootInode = 2;
inline constexpr uint32_t kOriginalFirstInode = 11;     // the first inode for files on revision 0

// The journal (jbd2), in the journal inode's blocks; every field big-endian.
// Each block of the log opens with a 12-byte header.
inline constexpr uint32_t kJbdMagic = 0xC03B3998;
inline constexpr uint32_t kJhMagic = 0x00;               // be32
inline constexpr uint32_t kJhBlockType = 0x04;           // be32
inline constexpr uint32_t kJhSequence = 0x08;            // be32 transaction
inline constexpr uint32_t kJhSize = 12;
inline constexpr uint32_t kJbdDescriptor = 1, kJbdCommit = 2, kJbdSuperV1 = 3, kJbdSuperV2 = 4, kJbdRevoke = 5;
// Journal superblock (block 0 of the journal).
inline constexpr uint32_t kJsBlockSize = 0x0C;           // be32
inline constexpr uint32_t kJsMaxLen = 0x10;              // be32 blocks in the journal
inline constexpr uint32_t kJsFirst = 0x14;               // be32 first block of the log
inline constexpr uint32_t kJsFeatureIncompat = 0x28;     // be32 (version 2 only)
inline constexpr uint32_t kJsNumFcBlocks = 0x54;         // be32 fast-commit blocks at the end (0 = 256)
inline constexpr uint32_t kJbdIncompatRevoke = 0x01;
inline constexpr uint32_t kJbdIncompat64Bit = 0x02;
inline constexpr uint32_t kJbdIncompatCsumV2 = 0x08;
inline constexpr uint32_t kJbdIncompatCsumV3 = 0x10;
inline constexpr uint32_t kJbdIncompatFastCommit = 0x20;
inline constexpr uint32_t kJbdDefaultFcBlocks = 256;
// Block tags of a descriptor block. The original tag: be32 block, be16
// checksum, be16 flags, be32 block high half (64-bit journals only), with
// two more checksum bytes under csum v2. The csum v3 tag: be32 block, be32
// flags, be32 block high half, be32 checksum.
inline constexpr uint32_t kTagBlockNr = 0x00;
inline constexpr uint32_t kTagFlags = 0x06;              // be16 in the original tag
inline constexpr uint32_t kTag3Flags = 0x04;             // be32 in the csum v3 tag
inline constexpr uint32_t kTagBlockHigh = 0x08;          // be32 in both
inline constexpr uint32_t kTag3Size = 16;
inline constexpr uint32_t kTagUuidSize = 16;             // after a tag without SAME_UUID
inline constexpr uint32_t kBlockTailSize = 4;            // checksum at a descriptor's end (csum v2/v3)
inline constexpr uint32_t kTagFlagEscape = 0x1;          // the block's first four bytes were the magic
inline constexpr uint32_t kTagFlagSameUuid = 0x2;
inline constexpr uint32_t kTagFlagLast = 0x8;

}  // namespace brindle::ext_layout
