// exFAT on-disk layout: the main boot sector and the 32-byte directory
// entries, as Microsoft's published exFAT file system document (sections
// 3.1 and 6-7) defines them. All fields are little-endian.
#pragma once

#include <cstdint>

namespace brindle::exfat_layout {

// Main boot sector (sector 0 of the volume); the backup boot region starts at
// sector 12 and repeats it.
inline constexpr uint64_t kBootSectorSize = 512;
inline constexpr uint64_t kBackupBootSector = 12;
inline constexpr uint32_t kFileSystemName = 3;        // 8 bytes, "EXFAT   "
inline constexpr uint32_t kVolumeLength = 72;         // u64, sectors
inline constexpr uint32_t kFatOffset = 80;            // u32, sectors
inline constexpr uint32_t kFatLength = 84;            // u32, sectors
inline constexpr uint32_t kClusterHeapOffset = 88;    // u32, sectors
inline constexpr uint32_t kClusterCount = 92;         // u32
inline constexpr uint32_t kFirstClusterOfRoot = 96;   // u32
inline constexpr uint32_t kBytesPerSectorShift = 108; // u8, 9..12
inline constexpr uint32_t kSectorsPerClusterShift = 109;  // u8, shift sum at most 25 (32 MiB clusters)
inline constexpr uint32_t kNumberOfFats = 110;        // u8

// Allocation table entries (u32): the first two are the media and a filler,
// cluster numbers start at 2.
inline constexpr uint32_t kFirstCluster = 2;
inline constexpr uint32_t kBadCluster = 0xFFFFFFF7;   // and above: bad, or end of chain
inline constexpr uint32_t kFatMediaEntry = 0xFFFFFFF8;

// Directory entries: 32 bytes, type byte first. Bit 7 of the type is InUse;
// a deleted set keeps its types with bit 7 clear.
inline constexpr uint32_t kEntrySize = 32;
inline constexpr uint8_t kTypeInUse = 0x80;
inline constexpr uint8_t kTypeAllocationBitmap = 0x81;
inline constexpr uint8_t kTypeUpcaseTable = 0x82;
inline constexpr uint8_t kTypeVolumeLabel = 0x83;
inline constexpr uint8_t kTypeFile = 0x85;
inline constexpr uint8_t kTypeFileDeleted = 0x05;
inline constexpr uint8_t kTypeStream = 0xC0;
inline constexpr uint8_t kTypeStreamDeleted = 0x40;
inline constexpr uint8_t kTypeFileName = 0xC1;
inline constexpr uint8_t kTypeFileNameDeleted = 0x41;

// Allocation Bitmap entry (in the root directory).
inline constexpr uint32_t kBitmapFlags = 1;            // u8, bit 0: 0 the first bitmap, 1 the second (two FATs)
inline constexpr uint32_t kBitmapFirstCluster = 20;    // u32
inline constexpr uint32_t kBitmapDataLength = 24;      // u64, bytes
inline constexpr uint8_t kTypeEndOfDirectory = 0x00;

// File directory entry (primary).
inline constexpr uint32_t kFileSecondaryCount = 1;     // u8, 1..18 (stream + names + others)
inline constexpr uint32_t kFileSetChecksum = 2;        // u16
inline constexpr uint32_t kFileAttributes = 4;         // u16
inline constexpr uint32_t kFileReserved1 = 6;          // u16, zero
inline constexpr uint32_t kFileCreateTimestamp = 8;    // u32, DOS date (high) and time (low)
inline constexpr uint32_t kFileModifyTimestamp = 12;   // u32
inline constexpr uint32_t kFileAccessTimestamp = 16;   // u32
inline constexpr uint32_t kFileCreate10ms = 20;        // u8, 0..199
inline constexpr uint32_t kFileModify10ms = 21;        // u8
inline constexpr uint32_t kFileCreateUtcOffset = 22;   // u8, bit 7 valid, bits 0-6 signed 15-minute steps
inline constexpr uint32_t kFileModifyUtcOffset = 23;   // u8
inline constexpr uint32_t kFileAccessUtcOffset = 24;   // u8
inline constexpr uint32_t kFileReserved2 = 25;         // 7 bytes, zero
inline constexpr uint8_t kMinSecondaryCount = 2;
inline constexpr uint8_t kMaxSecondaryCount = 18;

// File attributes.
inline constexpr uint16_t kAttrReadOnly = 0x01;
inline constexpr uint16_t kAttrHidden = 0x02;
inline constexpr uint16_t kAttrSystem = 0x04;
inline constexpr uint16_t kAttrDirectory = 0x10;
inline constexpr uint16_t kAttrArchive = 0x20;

// Stream Extension entry (first secondary).
inline constexpr uint32_t kStreamFlags = 1;            // u8, bit 0 AllocationPossible, bit 1 NoFatChain
inline constexpr uint32_t kStreamReserved1 = 2;        // u8
inline constexpr uint32_t kStreamNameLength = 3;       // u8, UTF-16 units, 1..255
inline constexpr uint32_t kStreamNameHash = 4;         // u16
inline constexpr uint32_t kStreamReserved2 = 6;        // u16
inline constexpr uint32_t kStreamValidDataLength = 8;  // u64
inline constexpr uint32_t kStreamReserved3 = 16;       // u32
inline constexpr uint32_t kStreamFirstCluster = 20;    // u32
inline constexpr uint32_t kStreamDataLength = 24;      // u64
inline constexpr uint8_t kFlagAllocationPossible = 0x01;
inline constexpr uint8_t kFlagNoFatChain = 0x02;

// File Name entry: 15 UTF-16 units from byte 2.
inline constexpr uint32_t kNameFlags = 1;
inline constexpr uint32_t kNameChars = 2;
inline constexpr uint32_t kNameCharsPerEntry = 15;

// Volume Label entry: character count at 1, 11 UTF-16 units from 2, reserved 24-31.
inline constexpr uint32_t kLabelReserved = 24;

// Directories hold at most 256 MiB of entries.
inline constexpr uint64_t kMaxDirectoryBytes = 256ull << 20;

}  // namespace brindle::exfat_layout
