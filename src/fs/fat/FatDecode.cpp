/*
 * Turns raw FAT bytes into values and never reads the disk itself: every function works on the
 * span or array it is given. A directory slot is decoded field by field at the fat_layout offsets
 * through ByteReader, and its 11 name bytes are rebuilt into a display name. Long-name slots give
 * up their UTF-16 characters, and allocation-table entries are read at the width the caller names
 * and then classified as chain ends. DOS date and time words become calendar fields first and
 * then, through mktime, an instant.
 */
#include "fs/fat/FatDecode.h"

#include "base/ByteReader.h"
#include "base/TextCodec.h"
#include "fs/fat/FatLayout.h"

namespace brindle::fat {

using namespace fat_layout;

Slot decodeSlot(std::span<const uint8_t> bytes) {
  ByteReader r(bytes);
  Slot s;
  for (size_t i = 0; i < s.name.size(); ++i) s.name[i] = r.u8(kName + i);
  s.attribute = r.u8(kAttribute);
  s.caseFlags = r.u8(kNtCase);
  s.createTimeTenths = r.u8(kCreateTimeTenths);
  s.createTime = r.le16(kCreateTime);
  s.createDate = r.le16(kCreateDate);
  s.accessDate = r.le16(kAccessDate);
  s.firstClusterHigh = r.le16(kFirstClusterHigh);
  s.writeTime = r.le16(kWriteTime);
  s.writeDate = r.le16(kWriteDate);
  s.firstClusterLow = r.le16(kFirstClusterLow);
  s.fileSize = r.le32(kFileSize);
  return s;
}

namespace {
// Trailing blanks are cut first, so "FILE    TXT" read from 0 for 8 gives "FILE". Only byte 0 is
// special: 0xE5 shows as U+FFE5, and 0x05 is turned back into 0xE5 before the Windows-1252
// conversion. The extension part starts at 8, so it never gets this treatment.
std::string trimmedPart(const std::array<uint8_t, 11>& name, size_t from, size_t count) {
  size_t end = from + count;
  while (end > from && name[end - 1] == ' ') --end;
  std::string out;
  for (size_t i = from; i < end; ++i) {
    if (i == 0 && name[0] == kDeletedMark) {
      text::appendUtf8(out, U'\uFFE5');
    } else {
      const uint8_t b = (i == 0 && name[0] == 0x05) ? kDeletedMark : name[i];  // 0x05 stands for a real 0xE5
      out += text::windows1252ToUtf8(std::span(&b, 1), false);
    }
  }
  return out;
}
}  // namespace

std::string shortName(const std::array<uint8_t, 11>& name, uint8_t caseFlags) {
  // Names that fit 8.3 in lower case are stored in capitals with these flags.
  auto lower = [](std::string t) {
    for (char& c : t)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return t;
  };
  std::string base = trimmedPart(name, 0, 8);
  std::string ext = trimmedPart(name, 8, 3);
  if (caseFlags & kLowerBase) base = lower(base);
  if (caseFlags & kLowerExtension) ext = lower(ext);
  // An all-blank extension adds no dot: "README     " stays "README".
  if (!ext.empty()) base += "." + ext;
  return base;
}

uint8_t shortNameChecksum(const std::array<uint8_t, 11>& name) {
  uint8_t sum = 0;
  // Each of the 11 bytes rotates the 8-bit sum right by one and then adds the byte, wrapping at
  // 256.
  for (uint8_t b : name) sum = static_cast<uint8_t>(((sum & 1) ? 0x80 : 0) + (sum >> 1) + b);
  return sum;
}

std::u16string longNamePiece(std::span<const uint8_t> slot) {
  std::u16string out;
  ByteReader r(slot);
  for (const auto& [offset, bytes] : kLfnPieces) {
    for (size_t i = 0; i < bytes; i += 2) {
      const char16_t c = r.le16(offset + i);
      // Gathering stops at the first 0x0000, or at a read the reader reports as failed, and
      // returns the characters taken so far.
      if (c == 0 || !r.ok()) return out;
      out += c;
    }
  }
  return out;
}

std::optional<uint32_t> tableEntry(std::span<const uint8_t> table, uint32_t cluster, int bits) {
  ByteReader r(table);
  uint32_t v = 0;
  if (bits == 12) {
    // 12-bit entries take a byte and a half each. Cluster 5 starts at byte 7 and, being odd, takes
    // the high 12 bits of that little-endian pair; cluster 4 starts at byte 6 and takes the low
    // 12.
    const uint64_t at = uint64_t{cluster} * 3 / 2;
    const uint16_t pair = r.le16(at);
    v = (cluster & 1) ? pair >> 4 : pair & 0x0FFF;
  } else if (bits == 16) {
    v = r.le16(uint64_t{cluster} * 2);
  } else {
    v = r.le32(uint64_t{cluster} * 4) & kFat32Mask;
  }
  // When the reader reports a failed read, nullopt is returned instead of a value built from part
  // of the entry.
  if (!r.ok()) return std::nullopt;
  return v;
}

bool endsChain(uint32_t value, int bits) {
  if (value < 2) return true;
  // Bad-cluster and end-of-chain marks both end a chain: for FAT16, 0xFFF7 and every value from
  // 0xFFF8 to 0xFFFF.
  const uint32_t bad = bits == 12 ? 0x0FF7 : bits == 16 ? 0xFFF7 : 0x0FFFFFF7;
  return value >= bad;
}

std::tm dosFields(uint16_t date, uint16_t time) {
  std::tm t{};
  t.tm_mday = date & 0x1F;
  // Months are stored 1 to 12 and years from 1980, while tm counts months from 0 and years from
  // 1900. Seconds are stored in two-second units.
  t.tm_mon = ((date >> 5) & 0x0F) - 1;
  t.tm_year = 80 + (date >> 9);
  t.tm_hour = time >> 11;
  t.tm_min = (time >> 5) & 0x3F;
  t.tm_sec = (time & 0x1F) * 2;
  t.tm_isdst = -1;
  return t;
}

std::optional<Timestamp> dosInstant(uint16_t date, uint16_t time) {
  std::tm t = dosFields(date, time);
  // An unset date has day 0 and month 0, so month becomes -1 and is rejected here.
  if (t.tm_mday < 1 || t.tm_mon < 0 || t.tm_mon > 11 || t.tm_hour > 23 || t.tm_min > 59 || t.tm_sec > 59)
    return std::nullopt;
  // mktime reads the fields as local time, and tm_isdst -1 lets it decide daylight saving.
  const time_t s = mktime(&t);
  if (s == static_cast<time_t>(-1)) return std::nullopt;
  return Timestamp{static_cast<int64_t>(s), 0};
}

}  // namespace brindle::fat
