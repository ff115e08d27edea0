// On-disk layout of a VHDX container (MS-VHDX, version 1). All fields are
// little-endian. Only the structures the reader maps through are described.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace brindle::vhdx {

// A GUID as it is stored: the first three groups little-endian, the last two
// as written.
using Guid = std::array<uint8_t, 16>;

namespace detail {
constexpr uint8_t hexNibble(char c) {
  return static_cast<uint8_t>(c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                     : c - 'A' + 10);
}
constexpr uint8_t hexByte(std::string_view s, size_t at) {
  return static_cast<uint8_t>(hexNibble(s[at]) << 4 | hexNibble(s[at + 1]));
}
}  // namespace detail

// "2DC27766-F623-4200-9D64-115E9BFD4A08" -> stored byte order.
constexpr Guid guidFromText(std::string_view t) {
  using detail::hexByte;
  return Guid{hexByte(t, 6),  hexByte(t, 4),  hexByte(t, 2),  hexByte(t, 0),
              hexByte(t, 11), hexByte(t, 9),  hexByte(t, 16), hexByte(t, 14),
              hexByte(t, 19), hexByte(t, 21), hexByte(t, 24), hexByte(t, 26),
              hexByte(t, 28), hexByte(t, 30), hexByte(t, 32), hexByte(t, 34)};
}

// File type identifier: every VHDX starts with these 8 bytes.
inline constexpr char kFileSignature[] = "vhdxfile";

// File header section: two 4 KiB headers, at 64 KiB and 128 KiB; the one
// whose CRC-32C checks with the higher sequence number is in force.
inline constexpr uint64_t kHeader1Offset = 65536;
inline constexpr uint64_t kHeader2Offset = 131072;
inline constexpr size_t kHeaderSize = 4096;
inline constexpr uint32_t kHeaderSignature = 0x64616568;  // "head"
inline constexpr size_t kHeaderChecksumField = 4;
inline constexpr size_t kHeaderSequenceField = 8;
inline constexpr size_t kHeaderFileWriteGuidField = 16;
inline constexpr size_t kHeaderDataWriteGuidField = 32;
inline constexpr size_t kHeaderLogGuidField = 48;
inline constexpr size_t kHeaderLogVersionField = 64;
inline constexpr uint64_t kHeaderVersionField = 66;
inline constexpr size_t kHeaderLogLengthField = 68;
inline constexpr size_t kHeaderLogOffsetField = 72;

// Region table: 64 KiB each, the primary at 192 KiB and the backup at 256 KiB.
inline constexpr uint64_t kRegionTablePrimary = 196608;
inline constexpr uint64_t kRegionTableBackup = 262144;
inline constexpr size_t kRegionTableSize = 65536;  // the checksum covers all of it
inline constexpr size_t kRegionHeaderSize = 16;  // Signature u32 @0, Checksum @4, EntryCount u32 @8
inline constexpr size_t kRegionChecksumField = 4;
inline constexpr size_t kRegionSignatureField = 0;
inline constexpr size_t kRegionEntryCountField = 8;
inline constexpr uint32_t kRegionSignature = 0x69676572;  // "regi"
inline constexpr size_t kRegionEntrySize = 32;  // Guid @0, FileOffset u64 @16, Length u32 @24, Required u32 @28
inline constexpr size_t kRegionEntryGuidField = 0;
inline constexpr size_t kRegionEntryOffsetField = 16;
inline constexpr size_t kRegionEntryLengthField = 24;
inline constexpr uint32_t kMaxRegionEntries = 2047;  // (64 KiB - header) / 32

inline constexpr Guid kBatRegion = guidFromText("2DC27766-F623-4200-9D64-115E9BFD4A08");
inline constexpr Guid kMetadataRegion = guidFromText("8B7CA206-4790-4B9A-B8FE-575F050F886E");

// Metadata table: a 32-byte header ("metadata" signature, EntryCount u16 @10)
// followed by 32-byte entries (ItemId @0, Offset u32 @16 from the region start,
// Length u32 @20).
inline constexpr size_t kMetadataHeaderSize = 32;
inline constexpr size_t kMetadataEntryCountField = 10;
inline constexpr size_t kMetadataEntrySize = 32;
inline constexpr size_t kMetadataEntryGuidField = 0;
inline constexpr size_t kMetadataEntryOffsetField = 16;
inline constexpr size_t kMetadataEntryLengthField = 20;
inline constexpr uint32_t kMaxMetadataEntries = 2047;

inline constexpr Guid kFileParameters = guidFromText("CAA16737-FA36-4D43-B3B6-33F0AA44E76B");
inline constexpr Guid kVirtualDiskSize = guidFromText("2FA54224-CD1B-4876-B211-5DBED83BF4B8");
inline constexpr Guid kLogicalSectorSize = guidFromText("8141BF1D-A96F-4709-BA47-F233A8FAAB5F");

// File Parameters item: BlockSize u32 @0, Flags u32 @4.
inline constexpr uint32_t kFlagHasParent = 0x2;

// A differencing disk names its parent in this item: a header (LocatorType
// GUID @0, KeyValueCount u16 @18) and KeyValueCount entries of 12 bytes
// (KeyOffset u32 @0, ValueOffset u32 @4, KeyLength u16 @8, ValueLength u16
// @10), offsets from the item's start, keys and values UTF-16LE.
inline constexpr Guid kParentLocator = guidFromText("A8D35F2D-B30B-454D-ABF7-D3D84834AB0C");
inline constexpr Guid kVhdxParentLocatorType = guidFromText("B04AEFB7-D19E-4A81-B789-25B8E9445913");
inline constexpr size_t kLocatorHeaderSize = 20;
inline constexpr size_t kLocatorCountField = 18;
inline constexpr size_t kLocatorEntrySize = 12;
// The largest metadata item the reader takes in: the region is 1 MiB at most
// in every file we have seen, and an item never spans more.
inline constexpr uint32_t kMaxMetadataItemLength = 1u << 20;

// BAT entries: bits 0-2 state, bits 20-63 the file offset in MiB.
inline constexpr unsigned kBatOffsetShift = 20;
inline constexpr uint8_t kBatStateMask = 7;
// Payload block states: the first four read as zeros (or, in a differencing
// disk, a block not present reads from the parent); a partly present block
// has a sector bitmap saying which sectors are this file's.
inline constexpr uint8_t kBlockNotPresent = 0;
inline constexpr uint8_t kBlockUndefined = 1;
inline constexpr uint8_t kBlockZero = 2;
inline constexpr uint8_t kBlockUnmapped = 3;
inline constexpr uint8_t kBlockFullyPresent = 6;
inline constexpr uint8_t kBlockPartiallyPresent = 7;
// Sector bitmap block states.
inline constexpr uint8_t kBitmapPresent = 6;
// One chunk of payload blocks is described by 2^23 sectors of sector bitmap.
inline constexpr uint64_t kChunkSectors = 8388608;

inline constexpr uint32_t kSectorSize = 512;

static_assert(kRegionHeaderSize + kMaxRegionEntries * kRegionEntrySize <= 65536);
static_assert(guidFromText("2DC27766-F623-4200-9D64-115E9BFD4A08")[0] == 0x66);
static_assert(guidFromText("2DC27766-F623-4200-9D64-115E9BFD4A08")[8] == 0x9D);

}  // namespace brindle::vhdx
