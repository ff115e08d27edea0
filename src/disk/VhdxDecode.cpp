#include "disk/VhdxDecode.h"

#include <algorithm>

#include "base/ByteReader.h"
#include "disk/Crc32c.h"

namespace brindle::vhdx {

RegionTableHeader decodeRegionHeader(std::span<const uint8_t> header16) {
  ByteReader r(header16);
  RegionTableHeader h;
  h.signatureOk = r.le32(kRegionSignatureField) == kRegionSignature;
  h.entryCount = r.le32(kRegionEntryCountField);
  if (!r.ok()) h = {};
  return h;
}

std::vector<RegionEntry> decodeRegionEntries(std::span<const uint8_t> bytes, uint32_t count) {
  ByteReader r(bytes);
  std::vector<RegionEntry> out;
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
  const size_t fit = std::min<size_t>(count, bytes.size() / kMetadataEntrySize);
  out.reserve(fit);
  for (size_t i = 0; i < fit; ++i) {
    const size_t at = i * kMetadataEntrySize;
    MetadataEntry e;
    auto g = r.bytes(at + kMetadataEntryGuidField, 16);
    std::copy(g.begin(), g.end(), e.itemId.begin());
    e.offset = r.le32(at + kMetadataEntryOffsetField);
    out.push_back(e);
  }
  return out;
}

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
  if (blockSize == 0) return 0;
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
    const BatEntry e{static_cast<uint8_t>(entry & kBatStateMask), (entry >> kBatOffsetShift) << 20};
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
  if (header4k.size() < kHeaderSize) return h;
  ByteReader r(header4k);
  auto guid = [&r](size_t at) {
    Guid g{};
    const auto b = r.bytes(at, 16);
    std::copy(b.begin(), b.end(), g.begin());
    return g;
  };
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
  if (table64k.size() < kRegionTableSize) return false;
  ByteReader r(table64k);
  return r.le32(kRegionSignatureField) == kRegionSignature &&
         r.le32(kRegionChecksumField) == crc32cWithFieldZeroed(table64k.first(kRegionTableSize), kRegionChecksumField);
}

}  // namespace brindle::vhdx
