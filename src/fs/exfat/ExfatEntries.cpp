/*
 * Decodes raw exFAT directory bytes and time stamps into values, without reading the volume.
 * decodeEntrySet checks that a File entry is followed by a Stream Extension of the same deleted or
 * live state, copies both entries' fields through readFileEntry and readStreamEntry, then joins
 * the File Name entries' UTF-16 units into a UTF-8 name. exfatStampFields splits a packed DOS date
 * and time into calendar fields. exfatInstant and exfatTimeText both start from those fields, the
 * first to give an instant, the second to give display text.
 */
#include "fs/exfat/ExfatEntries.h"

#include <cstring>

#include "base/ByteReader.h"
#include "base/TextCodec.h"
#include "base/Texts.h"
#include "fs/exfat/ExfatLayout.h"

namespace brindle {

using namespace exfat_layout;

namespace {

// A clear bit 7 marks a deleted entry: 0x05 is deleted, 0x85 is live.
bool isDeletedType(uint8_t type) { return (type & kTypeInUse) == 0; }
// Bit 6 of the type marks a secondary entry.
bool isSecondary(uint8_t type) { return (type & 0x40) != 0; }

void readFileEntry(std::span<const uint8_t> slot, ExFatEntryRecord& rec) {
  ByteReader r(slot);
  rec.entryType = r.u8(0);
  rec.secondaryCount = r.u8(kFileSecondaryCount);
  rec.fileAttributes = r.le16(kFileAttributes);
  rec.createTimestamp = r.le32(kFileCreateTimestamp);
  rec.modifyTimestamp = r.le32(kFileModifyTimestamp);
  rec.accessTimestamp = r.le32(kFileAccessTimestamp);
  rec.create10ms = r.u8(kFileCreate10ms);
  rec.modify10ms = r.u8(kFileModify10ms);
  rec.createUtcOffset = r.u8(kFileCreateUtcOffset);
  rec.modifyUtcOffset = r.u8(kFileModifyUtcOffset);
  rec.accessUtcOffset = r.u8(kFileAccessUtcOffset);
}

void readStreamEntry(std::span<const uint8_t> slot, ExFatEntryRecord& rec) {
  ByteReader r(slot);
  rec.streamType = r.u8(0);
  rec.streamFlags = r.u8(kStreamFlags);
  rec.nameLength = r.u8(kStreamNameLength);
  rec.validDataLength = r.le64(kStreamValidDataLength);
  rec.firstCluster = r.le32(kStreamFirstCluster);
  rec.dataLength = r.le64(kStreamDataLength);
}

}  // namespace

std::optional<DecodedEntrySet> decodeEntrySet(std::span<const uint8_t> slots) {
  // A set needs at least its File entry and its Stream Extension, so fewer than 64 bytes cannot
  // hold one.
  if (slots.size() < 2 * kEntrySize) return std::nullopt;
  const uint8_t type = slots[0];
  if (type != kTypeFile && type != kTypeFileDeleted) return std::nullopt;
  const bool deleted = isDeletedType(type);
  const uint8_t count = slots[kFileSecondaryCount];
  // A count of 1 would leave room for the stream alone, so counts outside 2..18 are rejected.
  if (count < kMinSecondaryCount || count > kMaxSecondaryCount) return std::nullopt;
  const uint8_t streamType = deleted ? kTypeStreamDeleted : kTypeStream;
  // The stream's type must share the File entry's state: a 0x05 File entry needs 0x40 here, and a
  // 0x85 one needs 0xC0.
  if (slots[kEntrySize] != streamType) return std::nullopt;

  DecodedEntrySet out;
  ExFatEntryRecord& rec = out.record;
  readFileEntry(slots.first(kEntrySize), rec);
  readStreamEntry(slots.subspan(kEntrySize, kEntrySize), rec);

  const uint8_t nameType = deleted ? kTypeFileNameDeleted : kTypeFileName;
  const size_t available = slots.size() / kEntrySize;
  std::u16string units;
  // Slots 0 and 1 (File and Stream) are always taken, so used starts at 2.
  size_t used = 2;
  // Secondaries sit in slots 1..count, and slot 1 is the stream. The loop also stops at the end of
  // the bytes given. With count 3 and 10 slots available it visits slots 2 and 3, and used ends at
  // 4.
  for (size_t i = 2; i <= count && i < available; ++i) {
    const auto slot = slots.subspan(i * kEntrySize, kEntrySize);
    const uint8_t t = slot[0];
    // A slot that is no longer part of this set: a primary entry, or, in a
    // deleted set, a slot a live set has taken since.
    if (!isSecondary(t) || isDeletedType(t) != deleted) break;
    used = i + 1;
    // Other secondary types still count toward used but add no text. Name entries stop adding
    // units once NameLength is reached.
    if (t != nameType || units.size() >= rec.nameLength) continue;
    // Each File Name entry adds 15 units. A 20-unit name takes two entries, which give 30 units,
    // and the surplus is cut below.
    units += text::utf16le(slot.subspan(kNameChars, kNameCharsPerEntry * 2), false);
  }
  if (units.size() > rec.nameLength) units.resize(rec.nameLength);
  if (const auto nul = units.find(u'\0'); nul != std::u16string::npos) units.resize(nul);
  rec.name = text::toUtf8(units);
  out.slots = used;
  return out;
}

std::optional<std::tm> exfatStampFields(uint32_t stamp) {
  std::tm t{};
  // The year is held in bits 25-31 as years since 1980, while tm_year counts from 1900. A year
  // field of 44 gives 124, which is 2024.
  t.tm_year = 80 + static_cast<int>(stamp >> 25);
  // A stored month of 0 becomes -1 and is rejected by the range check below.
  t.tm_mon = static_cast<int>((stamp >> 21) & 0x0F) - 1;
  t.tm_mday = static_cast<int>((stamp >> 16) & 0x1F);
  t.tm_hour = static_cast<int>((stamp >> 11) & 0x1F);
  t.tm_min = static_cast<int>((stamp >> 5) & 0x3F);
  // Seconds are stored in 2-second steps, so a field of 29 gives 58.
  t.tm_sec = 2 * static_cast<int>(stamp & 0x1F);
  if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 || t.tm_hour > 23 || t.tm_min > 59 || t.tm_sec > 59)
    return std::nullopt;
  return t;
}

std::optional<Timestamp> exfatInstant(uint32_t stamp, uint8_t increment10ms, uint8_t utcOffset) {
  auto fields = exfatStampFields(stamp);
  if (!fields) return std::nullopt;
  int64_t seconds = 0;
  if (utcOffset & 0x80) {
    // Seven-bit two's complement count of 15-minute steps east of UTC.
    int offset = utcOffset & 0x7F;
    // Bit 6 is the sign. 0x84 gives +4, one hour east, so 3600 is subtracted. 0xFC gives 0x7C -
    // 0x80 = -4, so 3600 is added.
    if (offset & 0x40) offset -= 0x80;
    seconds = static_cast<int64_t>(timegm(&*fields)) - static_cast<int64_t>(offset) * 15 * 60;
  } else {
    // A value of -1 lets mktime decide whether daylight saving applies.
    fields->tm_isdst = -1;
    seconds = static_cast<int64_t>(mktime(&*fields));
  }
  Timestamp t{seconds, 0};
  // Values of 200 or more are ignored. A value of 150 adds 1 s and 500000000 ns.
  if (increment10ms < 200) {
    t.seconds += increment10ms / 100;
    t.nanos = static_cast<uint32_t>(increment10ms % 100) * 10000000u;
  }
  return t;
}

std::string exfatTimeText(uint32_t stamp) {
  const auto fields = exfatStampFields(stamp);
  return fields ? formatTimeText(*fields) : std::string();
}

}  // namespace brindle
