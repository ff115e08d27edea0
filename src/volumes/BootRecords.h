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

// NTFS: jump EB 52, bytes per sector 512 (and, where asked, "NTFS" at 3).
struct NtfsBoot {
  uint64_t totalSectors = 0;  // excludes the backup boot sector at the volume's end
};
std::optional<NtfsBoot> ntfsBootSector(std::span<const uint8_t> sector, bool requireOemName = true);

// FAT12/16/32 recognised by structure: a jump, a sane BPB and 0x55AA.
enum class FatKind { Fat12, Fat16, Fat32 };
struct FatBoot {
  FatKind kind = FatKind::Fat16;
  uint16_t bytesPerSector = 0;
  uint64_t totalSectors = 0;  // in bytesPerSector units
  uint64_t clusters = 0;
  uint64_t sizeBytes() const { return totalSectors * bytesPerSector; }
};
std::optional<FatBoot> fatBootSector(std::span<const uint8_t> sector);
const char* fatName(FatKind kind);

// exFAT: jump EB (3C|58|76) and "EXFA" at 3.
struct ExfatBoot {
  uint64_t volumeLength = 0;  // sectors of 2^bytesPerSectorShift bytes
  uint32_t bytesPerSector = 512;
  uint64_t sizeBytes() const { return volumeLength * bytesPerSector; }
};
std::optional<ExfatBoot> exfatBootSector(std::span<const uint8_t> sector);

// HFS+ volume header ("H+", version high byte 0), 1024 bytes into its volume.
struct HfsPlusHeader {
  uint64_t sizeBytes = 0;  // block size x total blocks
};
std::optional<HfsPlusHeader> hfsPlusHeader(std::span<const uint8_t> sector);

// ext2/3/4 primary superblock (the sector 1024 bytes into its volume): magic
// 0xEF53, a log block size of 6 or less, non-zero block and inode counts and
// block group 0, so that backups inside a volume and random data are not taken.
struct ExtSuperblock {
  uint64_t sizeBytes = 0;
};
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
