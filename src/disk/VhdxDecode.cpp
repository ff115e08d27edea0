/*
 * Decodes VHDX structures from byte spans into plain values: file headers, region tables, metadata
 * tables, the block allocation table, parent locators and GUID text. Each function reads
 * little-endian fields through ByteReader at offsets named in VhdxLayout and keeps no state
 * between calls. The caller fetches the bytes, decodes a table, finds entries by GUID with
 * findRegion or findItem, and derives chunkRatio before decodeBat splits the table. Checksummed
 * structures are checked with CRC-32C over the structure with its checksum field zeroed.
 */
#include "disk/VhdxDecode.h"

#include <algorithm>
#include <cctype>

#include "base/ByteReader.h"
#include "base/TextCodec.h"
#include "disk/Crc32c.h"

namespace brindle::vhdx {

RegionTableHeader decodeRegionHeader(std::span<const uint8_t> header16) {
  ByteReader r(header16);
  RegionTableHeader h;
  h.signatureOk = r.le32(kRegionSignatureField) == kRegionSignature;
  h.entryCount = r.le32(kRegionEntryCountField);
  // If the reader reports a failed read, the whole header goes back to its defaults, so
  // signatureOk is false and entryCount is 0.
  if (!r.ok()) h = {};
  return h;
}

std::vector<RegionEntry> decodeRegionEntries(std::span<const uint8_t> bytes, uint32_t count) {
  ByteReader r(bytes);
  std::vector<RegionEntry> out;
  // The count is capped at the whole entries the span holds: a table that claims more entries than
  // its bytes yields only those that fit, and a trailing partial entry is dropped.
  const size_t fit = std::min<size_t>(count, bytes.size() / kRegionEntrySize);
  out.reserve(fit);
  for (size_t i = 0; i < fit; ++i) {
    const size_t at = i * kRegionEntrySize;
    RegionEntry e;
    auto g = r.bytes(at + kRegionEntryGuidField, 16);
    std::copy(g.begin(), g.end(), e.guid.begin());
    e.fileOffset = r.le64(at + kRegionEntryOffsetField);
    e.length = r.le32(at + kRegionEntryLengthField);
    out.push_back(e);
  }
  return out;
}

uint16_t decodeMetadataEntryCount(std::span<const uint8_t> header32) {
  ByteReader r(header32);
  return r.le16(kMetadataEntryCountField);
}

std::vector<MetadataEntry> decodeMetadataEntries(std::span<const uint8_t> bytes, uint32_t count) {
  ByteReader r(bytes);
  std::vector<MetadataEntry> out;
  // Capped the same way as the region entries, so a count larger than the bytes never reads past
  // them.
  const size_t fit = std::min<size_t>(count, bytes.size() / kMetadataEntrySize);
  out.reserve(fit);
  for (size_t i = 0; i < fit; ++i) {
    const size_t at = i * kMetadataEntrySize;
    MetadataEntry e;
    auto g = r.bytes(at + kMetadataEntryGuidField, 16);
    std::copy(g.begin(), g.end(), e.itemId.begin());
    e.offset = r.le32(at + kMetadataEntryOffsetField);
    e.length = r.le32(at + kMetadataEntryLengthField);
    out.push_back(e);
  }
  return out;
}

// Compares the member that `field` points to; an empty list or no match gives nullopt, and of
// duplicate GUIDs the first wins.
template <class Entry, class Field>
static std::optional<size_t> findBy(const std::vector<Entry>& entries, const Guid& id, Field field) {
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i].*field == id) return i;
  return std::nullopt;
}

std::optional<size_t> findRegion(const std::vector<RegionEntry>& entries, const Guid& id) {
  return findBy(entries, id, &RegionEntry::guid);
}

std::optional<size_t> findItem(const std::vector<MetadataEntry>& entries, const Guid& id) {
  return findBy(entries, id, &MetadataEntry::itemId);
}

uint64_t chunkRatio(uint32_t logicalSectorSize, uint32_t blockSize) {
  // A zero block size returns 0 rather than dividing by zero.
  if (blockSize == 0) return 0;
  // For example, 512-byte sectors and 32 MiB blocks give (2^23 x 512) / 2^25 = 128 payload entries
  // per chunk.
  return (kChunkSectors * logicalSectorSize) / blockSize;
}

Bat decodeBat(std::span<const uint8_t> bat, uint64_t ratio) {
  ByteReader r(bat);
  const size_t entries = bat.size() / 8;
  Bat table;
  table.payload.reserve(entries);
  uint64_t k = 0;
  for (size_t i = 0; i < entries; ++i) {
    const uint64_t entry = r.le64(i * 8);
    // The offset field counts 1 MiB units, so shifting it left by 20 gives a byte offset.
    const BatEntry e{static_cast<uint8_t>(entry & kBatStateMask), (entry >> kBatOffsetShift) << 20};
    // With ratio 2, entries 0 and 1 are payload, entry 2 is a bitmap and resets k, entries 3 and 4
    // are payload, and entry 5 is a bitmap. A ratio of 0 puts every entry among the bitmaps.
    if (++k > ratio) {  // a sector-bitmap entry closes each chunk
      k = 0;
      table.bitmaps.push_back(e);
      continue;
    }
    table.payload.push_back(e);
  }
  return table;
}

FileHeader decodeFileHeader(std::span<const uint8_t> header4k) {
  FileHeader h;
  // A span shorter than the header leaves valid false and every field zero.
  if (header4k.size() < kHeaderSize) return h;
  ByteReader r(header4k);
  auto guid = [&r](size_t at) {
    Guid g{};
    const auto b = r.bytes(at, 16);
    std::copy(b.begin(), b.end(), g.begin());
    return g;
  };
  // Validity needs both the signature and the checksum. The fields below are decoded even when the
  // header is invalid, so the caller must check valid first.
  h.valid = r.le32(0) == kHeaderSignature &&
            r.le32(kHeaderChecksumField) == crc32cWithFieldZeroed(header4k.first(kHeaderSize), kHeaderChecksumField);
  h.sequence = r.le64(kHeaderSequenceField);
  h.fileWriteGuid = guid(kHeaderFileWriteGuidField);
  h.dataWriteGuid = guid(kHeaderDataWriteGuidField);
  h.logGuid = guid(kHeaderLogGuidField);
  h.logVersion = r.le16(kHeaderLogVersionField);
  h.version = r.le16(kHeaderVersionField);
  h.logLength = r.le32(kHeaderLogLengthField);
  h.logOffset = r.le64(kHeaderLogOffsetField);
  return h;
}

bool regionTableChecks(std::span<const uint8_t> table64k) {
  // A span shorter than a full table fails before any field is read.
  if (table64k.size() < kRegionTableSize) return false;
  ByteReader r(table64k);
  return r.le32(kRegionSignatureField) == kRegionSignature &&
         r.le32(kRegionChecksumField) == crc32cWithFieldZeroed(table64k.first(kRegionTableSize), kRegionChecksumField);
}

namespace {

// A locator's UTF-16LE key or value as UTF-8 (an unpaired surrogate becomes U+FFFD).
std::string utf8FromUtf16(std::span<const uint8_t> bytes) { return text::toUtf8(text::utf16le(bytes, false)); }

}  // namespace

std::string ParentLocator::value(std::string_view key) const {
  for (const auto& [k, v] : entries)
    if (k == key) return v;
  return {};
}

std::optional<ParentLocator> decodeParentLocator(std::span<const uint8_t> item, std::string& problem) {
  if (item.size() < kLocatorHeaderSize) {
    problem = "the parent locator is " + std::to_string(item.size()) + " bytes, too short for its header";
    return std::nullopt;
  }
  ByteReader r(item);
  ParentLocator locator;
  const auto type = r.bytes(0, 16);
  // An unknown locator type still decodes; only typeKnown records the mismatch.
  locator.typeKnown = std::equal(type.begin(), type.end(), kVhdxParentLocatorType.begin());
  const uint32_t count = r.le16(kLocatorCountField);
  // Widened to 64 bits so that the header size plus count times entry size is computed exactly.
  if (kLocatorHeaderSize + uint64_t{count} * kLocatorEntrySize > item.size()) {
    problem = "the parent locator lists " + std::to_string(count) + " entries, more than its " +
              std::to_string(item.size()) + " bytes hold";
    return std::nullopt;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = kLocatorHeaderSize + size_t{i} * kLocatorEntrySize;
    // Key and value offsets count from the start of the item, and their lengths are in bytes.
    const uint64_t keyAt = r.le32(at), valueAt = r.le32(at + 4);
    const uint64_t keyLength = r.le16(at + 8), valueLength = r.le16(at + 10);
    const std::string which = "parent locator entry " + std::to_string(i);
    if (keyLength == 0) {
      problem = which + " has an empty key";
      return std::nullopt;
    }
    if (keyLength % 2 != 0 || valueLength % 2 != 0) {
      problem = which + " has a key or value of an odd number of bytes (not UTF-16)";
      return std::nullopt;
    }
    // Each offset is checked against the size first, and then the room left after it, so offset
    // plus length is never computed and cannot wrap.
    if (keyAt > item.size() || item.size() - keyAt < keyLength || valueAt > item.size() ||
        item.size() - valueAt < valueLength) {
      problem = which + " lies outside the locator's " + std::to_string(item.size()) + " bytes";
      return std::nullopt;
    }
    locator.entries.emplace_back(utf8FromUtf16(item.subspan(keyAt, keyLength)),
                                 utf8FromUtf16(item.subspan(valueAt, valueLength)));
  }
  return locator;
}

std::optional<Guid> guidFromLocatorText(std::string_view text) {
  // A 38-character braced form is cut to its inner 36 characters; any other length then fails.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() != 36) return std::nullopt;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // Dashes must sit at 8, 13, 18 and 23 and hex digits everywhere else; conversion to bytes is
    // left to guidFromText.
    if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return guidFromText(text);
}

std::string guidText(const Guid& g) {
  // Stored order back to text order: the first three groups are little-endian.
  static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    // Dashes go before output bytes 4, 6, 8 and 10, which gives groups of 8-4-4-4-12 digits. Each
    // byte is written as two capital hex digits, high nibble first.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[g[kOrder[i]] >> 4];
    out += kHex[g[kOrder[i]] & 15];
  }
  return out;
}

}  // namespace brindle::vhdx
