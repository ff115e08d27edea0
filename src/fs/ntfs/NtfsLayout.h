// On-disk layout of NTFS structures read by the parser (little-endian), as
// the Linux-NTFS project's documentation of NTFS 3.1 describes them.
#pragma once

#include <cstdint>

namespace brindle::ntfs_layout {

// Boot sector.
inline constexpr size_t kBootOem = 3;                // "NTFS    "
inline constexpr size_t kBootBytesPerSector = 11;    // u16
inline constexpr size_t kBootSectorsPerCluster = 13; // u8; above 0x80 it encodes 2^(256 - value)
inline constexpr size_t kBootTotalSectors = 40;      // u64, excludes the backup boot sector
inline constexpr size_t kBootMftCluster = 48;        // u64
inline constexpr size_t kBootMftMirrCluster = 56;    // u64
inline constexpr size_t kBootClustersPerRecord = 64; // i8; negative: 2^-value bytes

// MFT record header.
inline constexpr size_t kRecUsaOffset = 4;     // u16
inline constexpr size_t kRecUsaCount = 6;      // u16, sector count + 1
inline constexpr size_t kRecSequence = 16;    // u16 sequence number, raised when the record is freed
inline constexpr size_t kRecFirstAttribute = 20;  // u16
inline constexpr size_t kRecFlags = 22;        // u16: 0x1 in use, 0x2 directory
inline constexpr size_t kRecBaseReference = 32;   // u64: 0 in a base record
inline constexpr size_t kRecNumber = 44;       // u32, NTFS 3.1
inline constexpr size_t kHeaderCopySize = 48;  // the header part kept with a record copy
inline constexpr uint32_t kDefaultRecordSize = 1024;
inline constexpr uint32_t kFixupStride = 512;  // update sequence entries cover 512-byte strides

// Attribute header, common part.
inline constexpr size_t kAttrType = 0;          // u32
inline constexpr size_t kAttrLength = 4;        // u32
inline constexpr size_t kAttrNonResident = 8;   // u8
inline constexpr size_t kAttrNameLength = 9;    // u8, in UTF-16 units; 0 for the unnamed stream
inline constexpr size_t kAttrNameOffset = 10;   // u16
inline constexpr size_t kAttrFlags = 12;        // u16: 0x0001 compressed, 0x4000 encrypted, 0x8000 sparse
inline constexpr size_t kAttrMinimumLength = 16;
// Resident.
inline constexpr size_t kAttrValueLength = 16;  // u32
inline constexpr size_t kAttrValueOffset = 20;  // u16
// Non-resident.
inline constexpr size_t kAttrStartVcn = 16;     // u64
inline constexpr size_t kAttrLastVcn = 24;      // u64
inline constexpr size_t kAttrPairsOffset = 32;  // u16
inline constexpr size_t kAttrCompressionUnit = 34;  // u16, log2 of clusters
inline constexpr size_t kAttrAllocatedSize = 40;    // u64
inline constexpr size_t kAttrRealSize = 48;     // u64
inline constexpr size_t kAttrInitializedSize = 56;  // u64: bytes past it read as zeros
inline constexpr size_t kAttrNonResidentHeader = 64;

inline constexpr uint32_t kTypeStandardInformation = 0x10;
inline constexpr uint32_t kTypeAttributeList = 0x20;
inline constexpr uint32_t kTypeFileName = 0x30;
inline constexpr uint32_t kTypeData = 0x80;
inline constexpr uint32_t kTypeEnd = 0xFFFFFFFF;

// $STANDARD_INFORMATION value.
inline constexpr size_t kSiCreated = 0;
inline constexpr size_t kSiModified = 8;
inline constexpr size_t kSiAccessed = 24;

// $FILE_NAME value.
inline constexpr size_t kFnParent = 0;          // u64 file reference
inline constexpr size_t kFnAllocatedSize = 40;  // u64
inline constexpr size_t kFnRealSize = 48;       // u64
inline constexpr size_t kFnFlags = 56;          // u32 file attribute flags
inline constexpr size_t kFnNameLength = 64;     // u8
inline constexpr size_t kFnNamespace = 65;      // u8: 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS
inline constexpr size_t kFnName = 66;
inline constexpr uint8_t kNamespaceDos = 2;
inline constexpr uint32_t kFlagDirectory = 0x10000000;

// $ATTRIBUTE_LIST entry.
inline constexpr size_t kAlType = 0;            // u32
inline constexpr size_t kAlLength = 4;          // u16
inline constexpr size_t kAlNameLength = 6;      // u8
inline constexpr size_t kAlStartVcn = 8;        // u64
inline constexpr size_t kAlSegment = 16;        // u64 file reference of the holding record
inline constexpr size_t kAlMinimumLength = 26;

inline constexpr uint64_t kReferenceMask = 0x0000FFFFFFFFFFFFull;  // low 48 bits: the record number
inline constexpr int64_t kRootRecord = 5;     // the root folder's record, on every volume

}  // namespace brindle::ntfs_layout
