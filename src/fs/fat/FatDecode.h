// Decoders for FAT structures: boot sector, directory entries, long-name
// pieces, table entries and DOS times. Each takes bytes and returns values;
// reading from the disk is the parser's business.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>

#include "fs/common/Times.h"

namespace brindle::fat {

enum class Kind { Fat12, Fat16, Fat32 };

// The BPB fields the parsers use, and the layout they imply.
struct BootSector {
  uint32_t bytesPerSector = 0;
  uint32_t sectorsPerCluster = 0;
  uint32_t reservedSectors = 0;
  uint32_t numberOfFats = 0;
  uint32_t rootEntryCount = 0;
  uint32_t fatSize16 = 0;
  uint32_t fatSize32 = 0;
  uint64_t totalSectors = 0;
  uint32_t rootCluster = 0;  // FAT32 only
  // Derived (in sectors, volume-relative).
  uint64_t fatSectors() const { return fatSize16 ? fatSize16 : fatSize32; }
  uint64_t rootDirSectors() const { return (uint64_t{rootEntryCount} * 32 + bytesPerSector - 1) / bytesPerSector; }
  uint64_t firstDataSector() const { return reservedSectors + numberOfFats * fatSectors() + rootDirSectors(); }
  uint64_t clusterCount() const {
    const uint64_t data = firstDataSector();
    return totalSectors > data ? (totalSectors - data) / sectorsPerCluster : 0;
  }
  Kind kind() const {
    if (fatSize16 == 0) return Kind::Fat32;
    return clusterCount() < 4085 ? Kind::Fat12 : Kind::Fat16;
  }
};

// A FAT boot sector recognised by its structure: a jump instruction or the
// 0x55AA signature, sector and cluster sizes that are powers of two, at
// least one reserved sector, one to four tables and a table size. The OEM
// name is informational (mkfs.fat writes "mkfs.fat", mtools "MTOO...").
std::optional<BootSector> decodeBootSector(std::span<const uint8_t> sector);

// One 32-byte directory slot as stored.
struct Slot {
  std::array<uint8_t, 11> name{};
  uint8_t attribute = 0;
  uint8_t caseFlags = 0;  // lower-case base name and/or extension of an 8.3-only name
  uint8_t createTimeTenths = 0;
  uint16_t createTime = 0, createDate = 0, accessDate = 0;
  uint16_t firstClusterHigh = 0, writeTime = 0, writeDate = 0, firstClusterLow = 0;
  uint32_t fileSize = 0;
  bool isLongName() const { return (attribute & 0x3F) == 0x0F; }
  bool isVolumeLabel() const { return !isLongName() && (attribute & 0x08) && !(attribute & 0x10); }
  bool isFolder() const { return !isLongName() && (attribute & 0x10); }
  bool deleted() const { return name[0] == 0xE5; }
  bool unused() const { return name[0] == 0x00; }
  bool dotEntry() const { return name[0] == '.'; }
  uint32_t firstCluster() const { return uint32_t{firstClusterHigh} << 16 | firstClusterLow; }
};
Slot decodeSlot(std::span<const uint8_t> bytes);  // bytes: at least 32

// "README" for "README     ", "FILE.TXT" for "FILE    TXT", files and folders
// alike. A deleted entry's lost first character shows as U+FFE5; the other
// bytes are Windows-1252.
std::string shortName(const std::array<uint8_t, 11>& name, uint8_t caseFlags = 0);
// The checksum a long-name run carries of its short entry (fatgen103 7.2).
uint8_t shortNameChecksum(const std::array<uint8_t, 11>& name);

// The 13 UTF-16 characters of a long-name slot, cut at the first 0x0000.
std::u16string longNamePiece(std::span<const uint8_t> slot);

// Table entry `cluster` of a table of `bits`-bit entries (12, 16 or 32, the
// upper four bits of a 32-bit entry dropped); nullopt past the table's end.
std::optional<uint32_t> tableEntry(std::span<const uint8_t> table, uint32_t cluster, int bits);
// Whether a table value ends a chain for `bits`-bit entries: a free or
// reserved value (below 2), a bad-cluster mark or an end-of-chain mark.
bool endsChain(uint32_t value, int bits);

// DOS date and time, as the list shows them (local wall-clock fields).
std::tm dosFields(uint16_t date, uint16_t time);
// The instant a DOS date and time denote: they are local times. nullopt for
// an unset or impossible date.
std::optional<Timestamp> dosInstant(uint16_t date, uint16_t time);

}  // namespace brindle::fat
