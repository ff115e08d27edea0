// HFS+ on-disk layout, from Apple's Technical Note TN1150 ("HFS Plus Volume
// Format"). Every integer on disk is big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brindle::hfs_layout {

// Volume header (HFSPlusVolumeHeader), 512 bytes at byte 1024 of the volume.
inline constexpr uint64_t kVolumeHeaderOffset = 1024;
inline constexpr size_t kVolumeHeaderSize = 512;
inline constexpr size_t kVhSignature = 0;       // u16 'H+' (0x482B) or 'HX'
inline constexpr uint16_t kSignatureHfsPlus = 0x482B;
inline constexpr uint16_t kSignatureHfsX = 0x4858;
inline constexpr size_t kVhBlockSize = 40;      // u32 allocation block size
inline constexpr size_t kVhTotalBlocks = 44;    // u32
inline constexpr size_t kVhAllocationFile = 112; // HFSPlusForkData of the allocation file (the block bitmap)
inline constexpr size_t kVhExtentsFile = 192;   // HFSPlusForkData of the extents overflow file
inline constexpr size_t kVhCatalogFile = 272;   // HFSPlusForkData of the catalog file
inline constexpr size_t kVhAttributesFile = 352; // HFSPlusForkData of the attributes file

// HFSPlusForkData, 80 bytes: logicalSize u64, clumpSize u32, totalBlocks u32,
// then eight HFSPlusExtentDescriptors (startBlock u32, blockCount u32).
inline constexpr size_t kForkSize = 80;
inline constexpr size_t kForkLogicalSize = 0;
inline constexpr size_t kForkTotalBlocks = 12;
inline constexpr size_t kForkExtents = 16;
inline constexpr size_t kExtentsPerRecord = 8;
inline constexpr size_t kExtentDescriptorSize = 8;
inline constexpr size_t kExtentRecordSize = kExtentsPerRecord * kExtentDescriptorSize;
static_assert(kForkExtents + kExtentRecordSize == kForkSize);

// BTNodeDescriptor, 14 bytes at the start of every B-tree node.
inline constexpr size_t kNodeDescriptorSize = 14;
inline constexpr size_t kNdFLink = 0;       // u32 next node of the same kind
inline constexpr size_t kNdBLink = 4;       // u32
inline constexpr size_t kNdKind = 8;        // s8
inline constexpr size_t kNdHeight = 9;      // u8
inline constexpr size_t kNdNumRecords = 10; // u16
inline constexpr int8_t kLeafNode = -1;
inline constexpr int8_t kIndexNode = 0;
inline constexpr int8_t kHeaderNode = 1;
inline constexpr int8_t kMapNode = 2;

// BTHeaderRec, the first record of node 0, directly after its descriptor.
inline constexpr size_t kHeaderRecordSize = 106;
inline constexpr size_t kHrTreeDepth = 0;      // u16
inline constexpr size_t kHrRootNode = 2;       // u32
inline constexpr size_t kHrFirstLeafNode = 10; // u32
inline constexpr size_t kHrLastLeafNode = 14;  // u32
inline constexpr size_t kHrNodeSize = 18;      // u16
inline constexpr size_t kHrTotalNodes = 22;    // u32
inline constexpr size_t kHrFreeNodes = 26;     // u32

// B-tree node sizes are powers of two from 512 to 32768 bytes.
inline constexpr uint32_t kMinNodeSize = 512;
inline constexpr uint32_t kMaxNodeSize = 32768;
// Allocation blocks: powers of two from 512 bytes; this reader takes up to 64 KiB.
inline constexpr uint32_t kMinBlockSize = 512;
inline constexpr uint32_t kMaxBlockSize = 65536;

// HFSPlusCatalogKey: keyLength u16, parentID u32, nodeName (HFSUniStr255:
// length u16, then up to 255 UTF-16BE units).
inline constexpr size_t kCkKeyLength = 0;
inline constexpr size_t kCkParentId = 2;
inline constexpr size_t kCkNameLength = 6;
inline constexpr size_t kCkName = 8;
inline constexpr uint16_t kMaxNameLength = 255;

// Catalog record types (the s16 after the key).
inline constexpr uint16_t kFolderRecord = 1;
inline constexpr uint16_t kFileRecord = 2;
inline constexpr uint16_t kFolderThreadRecord = 3;
inline constexpr uint16_t kFileThreadRecord = 4;

// HFSPlusCatalogFolder (88 bytes) and HFSPlusCatalogFile (248 bytes) share
// their first 88 bytes' layout.
inline constexpr size_t kCrRecordType = 0;       // s16
inline constexpr size_t kCrFlags = 2;            // u16
inline constexpr size_t kCrId = 8;               // u32 folderID / fileID
inline constexpr size_t kCrCreateDate = 12;      // u32, seconds since 1904-01-01 UTC
inline constexpr size_t kCrContentModDate = 16;
inline constexpr size_t kCrAttributeModDate = 20;
inline constexpr size_t kCrAccessDate = 24;
inline constexpr size_t kCrBackupDate = 28;
inline constexpr size_t kCrOwnerId = 32;         // HFSPlusBSDInfo.ownerID
inline constexpr size_t kCrGroupId = 36;         // HFSPlusBSDInfo.groupID
inline constexpr size_t kCrAdminFlags = 40;      // HFSPlusBSDInfo.adminFlags, u8
inline constexpr size_t kCrOwnerFlags = 41;      // HFSPlusBSDInfo.ownerFlags, u8 (the BSD UF_ flags)
inline constexpr size_t kCrFileMode = 42;        // HFSPlusBSDInfo.fileMode, u16
inline constexpr size_t kCrSpecial = 44;         // HFSPlusBSDInfo.special: iNodeNum of a link, linkCount
inline constexpr size_t kCrFileType = 48;        // FileInfo.fileType, u32 (files)
inline constexpr size_t kCrFileCreator = 52;     // FileInfo.fileCreator, u32
inline constexpr size_t kCrTextEncoding = 80;    // u32
inline constexpr size_t kFolderRecordSize = 88;
inline constexpr size_t kCrDataFork = 88;        // HFSPlusForkData (file records)
inline constexpr size_t kCrResourceFork = 168;   // HFSPlusForkData
inline constexpr size_t kFileRecordSize = 248;

// ownerFlags: UF_COMPRESSED, the data is described by the com.apple.decmpfs attribute.
inline constexpr uint8_t kOwnerCompressed = 0x20;

// Hard links. A file link is a file record of type 'hlnk', creator 'hfs+',
// whose special field names the file "iNode<N>" in the file links' private
// folder; a folder link is a file record of type 'fdrp', creator 'MACS',
// naming the folder "dir_<N>" in the folder links' private folder. Both
// private folders are children of the root.
inline constexpr uint32_t kFileLinkType = 0x686C6E6B;     // 'hlnk'
inline constexpr uint32_t kFileLinkCreator = 0x6866732B;  // 'hfs+'
inline constexpr uint32_t kFolderLinkType = 0x66647270;   // 'fdrp'
inline constexpr uint32_t kFolderLinkCreator = 0x4D414353; // 'MACS'
inline constexpr char kFileLinkFolder[] = "\0\0\0\0HFS+ Private Data";
inline constexpr size_t kFileLinkFolderLength = 21;
inline constexpr char kFolderLinkFolder[] = ".HFS+ Private Directory Data\r";
inline constexpr char kFileLinkPrefix[] = "iNode";
inline constexpr char kFolderLinkPrefix[] = "dir_";

// HFSPlusAttrKey: keyLength u16, pad u16, fileID u32, startBlock u32, then
// the attribute's name (length u16, up to 127 UTF-16BE units).
inline constexpr size_t kAkKeyLength = 0;
inline constexpr size_t kAkFileId = 4;
inline constexpr size_t kAkStartBlock = 8;
inline constexpr size_t kAkNameLength = 12;
inline constexpr size_t kAkName = 14;
inline constexpr uint16_t kMaxAttributeNameLength = 127;
// HFSPlusAttrInlineData after the key: recordType u32 (0x10), two reserved
// u32, the data's size u32, then the data.
inline constexpr uint32_t kAttrInlineData = 0x10;
inline constexpr size_t kArRecordType = 0;
inline constexpr size_t kArInlineSize = 12;
inline constexpr size_t kArInlineData = 16;

// The com.apple.decmpfs attribute, little-endian: magic 'cmpf' (the bytes
// "fpmc"), compression type u32, uncompressed size u64, then for some
// types the compressed data itself.
inline constexpr size_t kDecmpfsMagic = 0;
inline constexpr size_t kDecmpfsType = 4;
inline constexpr size_t kDecmpfsSize = 8;
inline constexpr size_t kDecmpfsHeaderSize = 16;
inline constexpr uint32_t kDecmpfsMagicValue = 0x636D7066;
// Resource-fork compression: the fork opens with the resource header
// (big-endian: data offset, map offset, data length, map length); at the
// data offset a u32 length, then the chunk table (little-endian: count,
// then offset and size of each chunk, offsets from the count's position).
// Every chunk but the last holds 64 KiB of the file.
inline constexpr size_t kResourceHeaderSize = 16;
inline constexpr uint64_t kCompressionChunk = 65536;

// HFSPlusExtentKey (keyLength 10) followed by an 8-extent record.
inline constexpr size_t kEkKeyLength = 0;  // u16, 10
inline constexpr size_t kEkForkType = 2;   // u8: 0x00 data fork, 0xFF resource fork
inline constexpr size_t kEkFileId = 4;     // u32
inline constexpr size_t kEkStartBlock = 8; // u32, first file block the record maps
inline constexpr size_t kExtentKeySize = 12;  // with its keyLength field
inline constexpr uint8_t kDataFork = 0x00;
inline constexpr uint8_t kResourceFork = 0xFF;

// Catalog node IDs.
inline constexpr uint32_t kRootParentId = 1;
inline constexpr uint32_t kRootFolderId = 2;
inline constexpr uint32_t kExtentsFileId = 3;
inline constexpr uint32_t kCatalogFileId = 4;
inline constexpr uint32_t kAllocationFileId = 6;
inline constexpr uint32_t kAttributesFileId = 8;

// HFS+ dates count seconds from 1904-01-01 00:00:00 UTC; 1970 is this many later.
inline constexpr int64_t kHfsToUnixSeconds = 2082844800;

}  // namespace brindle::hfs_layout
