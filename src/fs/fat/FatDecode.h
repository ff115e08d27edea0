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

#include "base/Times.h"
#include "volumes/BootRecords.h"

namespace brindle::fat {

// The boot sector is recognised and decoded by the test the volume scanner
// uses too (volumes/BootRecords).
using BootSector = boot::FatBootSector;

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
