#include "disk/VhdxDecode.h"

#include <algorithm>

#include "base/ByteReader.h"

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

std::vector<uint64_t> decodeBat(std::span<const uint8_t> bat, uint64_t ratio) {
  ByteReader r(bat);
  const size_t entries = bat.size() / 8;
  std::vector<uint64_t> table;
  table.reserve(entries);
  uint64_t k = 0;
  for (size_t i = 0; i < entries; ++i) {
    const uint64_t entry = r.le64(i * 8);
    if (++k > ratio) {  // a sector-bitmap entry closes each chunk
      k = 0;
      continue;
    }
    table.push_back((entry >> kBatOffsetShift) * (1048576 / kSectorSize));
  }
  return table;
}

}  // namespace brindle::vhdx
