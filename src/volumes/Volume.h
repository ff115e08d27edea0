// One volume of the virtual disk, typed: its file system, where it starts and
// how large it is, in bytes. The texts the volume list shows are derived
// from these; nothing reads a display text back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace brindle {

enum class FileSystemKind { Unknown, Ntfs, Fat12, Fat16, Fat32, Exfat, Ext, HfsPlus };

// The name the volume list shows for a kind: "NTFS", "FAT12", "FAT16",
// "FAT32", "FAT64" (exFAT), "extX", "HFS+", "Unknown".
const char* fileSystemName(FileSystemKind kind);

// "Treat file system as": NTFS, FAT12, FAT16, FAT32, FAT64, EXTX, HFS+ in any
// letter case; nullopt for anything else.
std::optional<FileSystemKind> fileSystemFromChoice(const std::string& choice);

bool isFatKind(FileSystemKind kind);

// The volume list's size texts differ by how a volume was found; each
// formats the size in whole megabytes.
enum class SizeStyle {
  Wide,     // "%lld   MB"   primary MBR entries
  WideInt,  // "%d   MB"     NTFS from a boot sector, logical MBR entries
  Narrow,   // "%lld  MB"    volumes found by their boot records
  Bare,     // "%lld"        GPT entries without a recognised boot record, custom volumes
};

struct Volume {
  FileSystemKind kind = FileSystemKind::Unknown;
  std::string label;          // a GPT entry's name, shown for a volume of no recognised kind
  uint64_t startByte = 0;
  uint64_t sizeBytes = 0;     // as the partition table or the volume's own boot record gives it
  SizeStyle sizeStyle = SizeStyle::Bare;
  int index = 0;              // the row of the volume list
  uint32_t sectorSize = 512;  // the disk's logical sector: the unit of startSector()

  // The sector in bytes (512 when none was set).
  uint64_t sectorBytes() const { return sectorSize ? sectorSize : 512; }
  uint64_t startSector() const { return startByte / sectorBytes(); }
  // The FILE_SYSTEM column: the kind's name, or the label of an unknown one.
  std::string fileSystemText() const;
  // The VOLUME_SIZE column.
  std::string sizeText() const;
};

}  // namespace brindle
