// On-disk layout of FAT12/16/32 volumes: the boot sector's BIOS parameter
// block, the 32-byte directory entry and the long-name entry. Offsets from
// Microsoft's FAT format document (fatgen103, "FAT: General Overview of On-Disk
// Format"), sections 3 (BPB), 6 (directory entry) and 7 (long names).
#pragma once

#include <cstddef>
#include <cstdint>

namespace brindle::fat_layout {

// Boot sector / BPB (fatgen103 section 3.1-3.3).
inline constexpr size_t kBootSectorSize = 512;
inline constexpr size_t kJump = 0;               // EB xx 90 or E9 xx xx
inline constexpr size_t kOemName = 3;            // 8 bytes, informational only
inline constexpr size_t kBytesPerSector = 11;    // u16: 512, 1024, 2048 or 4096
inline constexpr size_t kSectorsPerCluster = 13; // u8: power of two
inline constexpr size_t kReservedSectors = 14;   // u16: sectors before the first FAT
inline constexpr size_t kNumberOfFats = 16;      // u8
inline constexpr size_t kRootEntryCount = 17;    // u16: 0 on FAT32
inline constexpr size_t kTotalSectors16 = 19;    // u16: 0 when the 32-bit field holds it
inline constexpr size_t kMedia = 21;             // u8: also the low byte of FAT entry 0
inline constexpr size_t kFatSize16 = 22;         // u16: sectors per FAT; 0 on FAT32
inline constexpr size_t kTotalSectors32 = 32;    // u32
inline constexpr size_t kFatSize32 = 36;         // u32: FAT32 sectors per FAT
inline constexpr size_t kRootCluster = 44;       // u32: FAT32 first cluster of the root directory
inline constexpr size_t kBackupBootSector = 50;  // u16: FAT32, usually 6
inline constexpr size_t kSignature = 510;        // 0x55 0xAA

// Fewer clusters than this make a FAT12 volume, fewer than kFat16Limit a
// FAT16 one (fatgen103 section 3.5: the type follows the cluster count).
inline constexpr uint64_t kFat12Limit = 4085;
inline constexpr uint64_t kFat16Limit = 65525;

// Table entry values (fatgen103 section 4).
inline constexpr uint32_t kFat12EndOfChain = 0x0FF8;
inline constexpr uint32_t kFat16EndOfChain = 0xFFF8;
inline constexpr uint32_t kFat32EndOfChain = 0x0FFFFFF8;
inline constexpr uint32_t kFat32Mask = 0x0FFFFFFF;  // the upper four bits are reserved
// The first sector of a table: entry 0 is the media byte padded with ones,
// entry 1 the end-of-chain mark (media 0xF8, fixed disks).
inline constexpr uint32_t kFat16TableStart = 0xFFFFFFF8;  // F8 FF FF FF
inline constexpr uint32_t kFat32TableStart = 0x0FFFFFF8;  // F8 FF FF 0F

// Directory entry (fatgen103 section 6).
inline constexpr size_t kEntrySize = 32;
inline constexpr size_t kName = 0;               // 11 bytes: 8 name + 3 extension, blank padded
inline constexpr size_t kAttribute = 11;
inline constexpr size_t kNtCase = 12;            // case flags: 0x08 base name, 0x10 extension in lower case
inline constexpr uint8_t kLowerBase = 0x08;
inline constexpr uint8_t kLowerExtension = 0x10;
inline constexpr size_t kCreateTimeTenths = 13;
inline constexpr size_t kCreateTime = 14;
inline constexpr size_t kCreateDate = 16;
inline constexpr size_t kAccessDate = 18;
inline constexpr size_t kFirstClusterHigh = 20;  // 0 on FAT12/16
inline constexpr size_t kWriteTime = 22;
inline constexpr size_t kWriteDate = 24;
inline constexpr size_t kFirstClusterLow = 26;
inline constexpr size_t kFileSize = 28;

inline constexpr uint8_t kDeletedMark = 0xE5;  // first name byte of a free entry
inline constexpr uint8_t kEndMark = 0x00;      // first name byte of a never-used entry

// Attribute bits.
inline constexpr uint8_t kReadOnly = 0x01;
inline constexpr uint8_t kHidden = 0x02;
inline constexpr uint8_t kSystem = 0x04;
inline constexpr uint8_t kVolumeId = 0x08;
inline constexpr uint8_t kDirectory = 0x10;
inline constexpr uint8_t kArchive = 0x20;
inline constexpr uint8_t kLongName = 0x0F;       // read-only | hidden | system | volume id
inline constexpr uint8_t kLongNameMask = 0x3F;

// Long-name entry (fatgen103 section 7): 13 UTF-16 characters in three pieces.
inline constexpr size_t kLfnOrder = 0;           // sequence number; 0x40 marks the last (first on disk)
inline constexpr uint8_t kLfnLast = 0x40;
inline constexpr size_t kLfnChecksum = 13;       // checksum of the short name it belongs to
inline constexpr size_t kLfnPieces[3][2] = {{1, 10}, {14, 12}, {28, 4}};  // offset, bytes
inline constexpr size_t kLfnCharsPerSlot = 13;
inline constexpr size_t kLfnMaxSlots = 20;       // 255 characters

}  // namespace brindle::fat_layout
