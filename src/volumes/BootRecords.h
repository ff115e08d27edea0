// Recognisers for the first sectors of volumes and for partition tables. Each
// takes the bytes of one sector (or table) and answers what it is, if anything.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace brindle::boot {

inline constexpr size_t kSector = 512;

// NTFS: "NTFS" at byte 3 and 512 to 4096 bytes per sector. The scanner and
// the parser both go by this test.
struct NtfsBoot {
  uint64_t totalSectors = 0;  // excludes the backup boot sector at the volume's end
  uint32_t bytesPerSector = 512;
  uint64_t sizeBytes() const { return totalSectors > UINT64_MAX / 4096 ? UINT64_MAX : totalSectors * bytesPerSector; }
};
std::optional<NtfsBoot> ntfsBootSector(std::span<const uint8_t> sector);

// FAT12/16/32, recognised by structure whatever tool wrote the OEM name: a
// jump instruction or the 0x55AA signature (one may be damaged), sector and
// cluster sizes that are powers of two, at least one reserved sector, one to
// four tables of a non-zero size, a valid media byte, a non-zero sector
// count and, for FAT12/16, root directory entries. The scanner and the FAT
// parser both go by this test.
enum class FatKind { Fat12, Fat16, Fat32 };
struct FatBootSector {
  uint32_t bytesPerSector = 0;
  uint32_t sectorsPerCluster = 0;
  uint32_t reservedSectors = 0;
  uint32_t numberOfFats = 0;
  uint32_t rootEntryCount = 0;
  uint32_t fatSize16 = 0;
  uint32_t fatSize32 = 0;
  uint64_t totalSectors = 0;  // in bytesPerSector units
  uint32_t rootCluster = 0;   // FAT32 only
  uint8_t media = 0;
  // Derived (in sectors, volume-relative).
  uint64_t fatSectors() const { return fatSize16 ? fatSize16 : fatSize32; }
  uint64_t rootDirSectors() const { return (uint64_t{rootEntryCount} * 32 + bytesPerSector - 1) / bytesPerSector; }
  uint64_t firstDataSector() const { return reservedSectors + numberOfFats * fatSectors() + rootDirSectors(); }
  uint64_t clusterCount() const {
    const uint64_t data = firstDataSector();
    return totalSectors > data ? (totalSectors - data) / sectorsPerCluster : 0;
  }
  // FAT32 when only the 32-bit table size is set, FAT12 below 4085 clusters.
  FatKind kind() const {
    if (fatSize16 == 0) return FatKind::Fat32;
    return clusterCount() < 4085 ? FatKind::Fat12 : FatKind::Fat16;
  }
  uint64_t sizeBytes() const { return totalSectors * bytesPerSector; }
};
std::optional<FatBootSector> fatBootSector(std::span<const uint8_t> sector);

// exFAT: "EXFAT" at byte 3 and shifts that describe 512-byte to 4 KiB
// sectors and clusters of at most 32 MiB. The scanner and the exFAT parser
// both go by this test.
struct ExfatBootSector {
  uint64_t volumeLength = 0;     // sectors
  uint32_t fatOffset = 0;        // sectors
  uint32_t fatLength = 0;        // sectors
  uint32_t heapOffset = 0;       // sectors
  uint32_t clusterCount = 0;
  uint32_t rootCluster = 0;
  uint8_t bytesPerSectorShift = 9;
  uint8_t sectorsPerClusterShift = 0;
  uint64_t bytesPerSector() const { return uint64_t{1} << bytesPerSectorShift; }
  uint64_t clusterSize() const { return uint64_t{1} << (bytesPerSectorShift + sectorsPerClusterShift); }
  uint64_t sizeBytes() const { return volumeLength * bytesPerSector(); }
};
std::optional<ExfatBootSector> exfatBootSector(std::span<const uint8_t> sector);

// HFS+ volume header ("H+", version high byte 0), 1024 bytes into its volume.
struct HfsPlusHeader {
  uint64_t sizeBytes = 0;  // block size x total blocks
};
std::optional<HfsPlusHeader> hfsPlusHeader(std::span<const uint8_t> sector);

// An ext2/3/4 superblock: the magic 0xEF53 and a geometry a volume can
// have (blocks of 1 to 64 KiB, inodes of 128 bytes up to a block, groups
// that fit their bitmaps, counts that agree with each other). The scanner
// and the ext parser both go by this test.
struct ExtSuperblock {
  uint32_t inodesCount = 0;
  uint64_t blocksCount = 0;     // with the high half on 64bit volumes
  uint32_t firstDataBlock = 0;
  uint32_t blockSize = 0;
  uint32_t blocksPerGroup = 0;
  uint32_t inodesPerGroup = 0;
  uint32_t inodeSize = 0;
  uint32_t descSize = 0;        // 32, or s_desc_size on 64bit volumes
  uint32_t groupCount = 0;      // groups holding blocks, a last partial one included
  uint16_t groupNumber = 0;     // the group this copy sits in
  uint32_t incompat = 0, roCompat = 0;
  uint32_t firstMetaBg = 0;

  uint64_t sizeBytes() const { return blocksCount * blockSize; }
  bool fileTypes() const;       // directory entries carry a file type
  bool metaBg() const;          // descriptors spread over meta groups
  // bg_itable_unused and bg_flags are maintained (group descriptor checksums).
  bool groupChecksums() const;
};
// Any copy, in whatever group it sits.
std::optional<ExtSuperblock> decodeExtSuperblock(std::span<const uint8_t> bytes);
// The primary: a copy in group 0 (the sector 1024 bytes into its volume),
// so that backups inside a volume are not taken for volumes of their own.
std::optional<ExtSuperblock> extSuperblock(std::span<const uint8_t> sector);

// Any boot sector a volume can start with (NTFS, FAT or exFAT).
bool anyBootSector(std::span<const uint8_t> sector);

// The classic MBR: four 16-byte entries at 446.
struct MbrEntry {
  uint8_t type = 0;
  uint32_t startLba = 0;
  uint32_t sectors = 0;
};
std::vector<MbrEntry> mbrEntries(std::span<const uint8_t> sector);
inline bool isExtendedType(uint8_t type) { return type == 0x05 || type == 0x0F; }

// GPT header in sector 1 and its entry array.
struct GptHeader {
  uint64_t entriesLba = 0;
  uint32_t entryCount = 0;
  uint32_t entrySize = 0;
};
bool hasGptSignature(std::span<const uint8_t> sector1);
std::optional<GptHeader> gptHeader(std::span<const uint8_t> sector1);
inline constexpr uint32_t kMaxGptEntries = 1024;

struct GptEntry {
  bool unused = true;  // all-zero type GUID
  uint64_t startLba = 0;
  uint64_t endLba = 0;
  std::u16string name;
};
GptEntry gptEntry(std::span<const uint8_t> entry);

}  // namespace brindle::boot
