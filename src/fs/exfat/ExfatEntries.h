// exFAT decoders: the boot sector, directory entry sets and time stamps.
// They take bytes and return values; reading the volume lives in ExfatParser.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>

#include "base/Times.h"
#include "volumes/BootRecords.h"

namespace brindle {

// What the boot sector says of the volume's layout; recognised by the test
// the volume scanner uses too (volumes/BootRecords).
using ExfatGeometry = boot::ExfatBootSector;

// One file directory entry set kept as a record.
struct ExFatEntryRecord {
  uint8_t entryType = 0;         // 0x85 in use, 0x05 deleted
  uint16_t fileAttributes = 0;
  uint32_t createTimestamp = 0, modifyTimestamp = 0, accessTimestamp = 0;
  uint8_t create10ms = 0, modify10ms = 0;
  uint8_t createUtcOffset = 0, modifyUtcOffset = 0, accessUtcOffset = 0;
  uint8_t streamType = 0;        // 0xC0 in use, 0x40 deleted
  uint8_t streamFlags = 0;       // bit 0 allocation possible, bit 1 NoFatChain
  uint8_t nameLength = 0;
  uint8_t secondaryCount = 0;
  uint64_t validDataLength = 0;
  uint32_t firstCluster = 0;
  uint64_t dataLength = 0;
  std::string name;              // UTF-8
  uint64_t entryPosition = 0;    // the File entry's byte position on the volume (0 for placeholders)
  int64_t parentIndex = 0, selfIndex = 0;

  bool deleted() const { return entryType == 0x05; }
  bool isFolder() const { return (fileAttributes & 0x10) != 0; }
  bool noFatChain() const { return (streamFlags & 0x02) != 0; }
  bool allocated() const { return (streamFlags & 0x01) != 0; }
};

// A decoded entry set and how many 32-byte slots it took.
struct DecodedEntrySet {
  ExFatEntryRecord record;
  size_t slots = 0;
};

// Decodes the set whose File entry is the first slot of `slots`. A set takes
// exactly SecondaryCount secondary entries: the Stream Extension first, then
// the File Name entries (other secondaries are passed over); its name is cut
// at NameLength. A deleted set whose later slots were taken by a live set ends
// where the live one begins. nullopt when the first slot does not start a set
// or no Stream Extension follows it.
std::optional<DecodedEntrySet> decodeEntrySet(std::span<const uint8_t> slots);

// The fields of an exFAT time stamp (DOS date in the upper 16 bits, DOS time
// in the lower), as a calendar time; nullopt when the date is not valid.
std::optional<std::tm> exfatStampFields(uint32_t stamp);

// The instant a stamp denotes: with a valid UTC offset (bit 7 set, bits 0-6 a
// signed count of 15 minutes) the fields are that zone's local time; without
// one they are the machine's local time. The 10 ms increment adds 0 to 1.99 s.
std::optional<Timestamp> exfatInstant(uint32_t stamp, uint8_t increment10ms, uint8_t utcOffset);

// The list's text of a stamp's fields as they stand ("" for an invalid date).
std::string exfatTimeText(uint32_t stamp);

}  // namespace brindle
