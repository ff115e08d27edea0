/*
 * Turns Record descriptions into raw NTFS file records and lays them out on a MemoryDisk. Each
 * Record method encodes one attribute as bytes and adds it to the record's attribute list in call
 * order. The exceptions are standardInformation, which inserts at the front, and attributeList,
 * which inserts at index 1. encode() writes a header, copies the attributes back to back, adds the
 * end marker and applies the per-stride update sequence protection. build() writes an NTFS boot
 * sector, each record at its MFT slot, the first four again at the mirror cluster, and loose
 * records at their own byte offsets.
 */
#include "support/NtfsBuilder.h"

#include <cstring>

namespace brindle::test {

namespace {

// Writes the low n bytes of v little-endian, first growing the buffer with zeros if the write
// would run past its end.
void put(std::vector<uint8_t>& b, size_t at, uint64_t v, int n) {
  if (b.size() < at + n) b.resize(at + n, 0);
  for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Little-endian UTF-16 with no terminator, two bytes per code unit.
std::vector<uint8_t> utf16(const std::u16string& s) {
  std::vector<uint8_t> out;
  for (char16_t c : s) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  return out;
}

// A resident attribute with an optional name and the value after it.
std::vector<uint8_t> resident(uint32_t type, const std::vector<uint8_t>& value, const std::u16string& name = u"") {
  const auto n = utf16(name);
  // The name follows the 24-byte header and the value starts at the next multiple of 8. For
  // example, u"ads" is 6 bytes, and 24 + 6 = 30 rounds up to 32.
  const size_t valueOffset = (24 + n.size() + 7) / 8 * 8;
  // The whole attribute is rounded up to 8 bytes; for example, a 5-byte value at 32 ends at 37,
  // giving a length of 40.
  const size_t length = (valueOffset + value.size() + 7) / 8 * 8;
  std::vector<uint8_t> a(length, 0);
  put(a, 0, type, 4);
  put(a, 4, length, 4);
  // The name length is stored in characters, not bytes.
  put(a, 9, name.size(), 1);
  put(a, 10, 24, 2);
  put(a, 16, value.size(), 4);
  put(a, 20, valueOffset, 2);
  std::copy(n.begin(), n.end(), a.begin() + 24);
  std::copy(value.begin(), value.end(), a.begin() + static_cast<long>(valueOffset));
  return a;
}

}  // namespace

using Record = NtfsBuilder::Record;

Record& Record::fileName(int64_t parent, const std::u16string& name, uint8_t nameSpace, bool directory,
                         uint32_t extraFlags) {
  std::vector<uint8_t> v(66, 0);
  // A file reference keeps the record number in its low 48 bits, so the upper 16 bits are written
  // as zero.
  put(v, 0, static_cast<uint64_t>(parent) & 0x0000FFFFFFFFFFFFull, 8);
  put(v, 40, 4096, 8);
  put(v, 56, (directory ? 0x10000000u : 0x20u) | extraFlags, 4);
  put(v, 64, name.size(), 1);
  put(v, 65, nameSpace, 1);
  const auto n = utf16(name);
  // The name follows the 66-byte fixed part, so the value is 66 plus twice the name's length in
  // characters.
  v.insert(v.end(), n.begin(), n.end());
  attributes.push_back(resident(0x30, v));
  return *this;
}

Record& Record::standardInformation(uint64_t created, uint64_t modified, uint64_t accessed) {
  std::vector<uint8_t> v(72, 0);
  put(v, 0, created, 8);
  put(v, 8, modified, 8);
  // The field at 16 gets the same modified time as the one at 8; no separate parameter feeds it.
  put(v, 16, modified, 8);
  put(v, 24, accessed, 8);
  // Inserting at the front places it ahead of any attributes already added, whatever the call
  // order.
  attributes.insert(attributes.begin(), resident(0x10, v));
  return *this;
}

Record& Record::residentData(const std::string& content, const std::u16string& streamName) {
  attributes.push_back(resident(0x80, std::vector<uint8_t>(content.begin(), content.end()), streamName));
  return *this;
}

Record& Record::nonResidentData(const std::vector<uint8_t>& pairs, uint64_t realSize, uint64_t startVcn,
                                uint64_t lastVcn, const std::u16string& streamName) {
  const auto n = utf16(streamName);
  // The non-resident header is 64 bytes; the name follows it and the mapping pairs start at the
  // next multiple of 8.
  const size_t pairsOffset = (64 + n.size() + 7) / 8 * 8;
  // The extra byte leaves room for a zero after the pairs, since the buffer is zero-filled. For
  // example, 5 pair bytes with no name give 64 + 5 + 1 = 70, rounded up to 72.
  const size_t length = (pairsOffset + pairs.size() + 1 + 7) / 8 * 8;
  std::vector<uint8_t> a(length, 0);
  put(a, 0, 0x80, 4);
  put(a, 4, length, 4);
  // 1 marks the attribute non-resident.
  put(a, 8, 1, 1);
  put(a, 9, streamName.size(), 1);
  put(a, 10, 64, 2);
  put(a, 16, startVcn, 8);
  put(a, 24, lastVcn, 8);
  put(a, 32, pairsOffset, 2);
  // The allocated size covers whole clusters up to lastVcn; for example, lastVcn 15 gives 16 ×
  // 4096 = 65536.
  put(a, 40, (lastVcn + 1) * kCluster, 8);
  put(a, 48, realSize, 8);
  // The same realSize also goes into the field at 56.
  put(a, 56, realSize, 8);
  std::copy(n.begin(), n.end(), a.begin() + 64);
  std::copy(pairs.begin(), pairs.end(), a.begin() + static_cast<long>(pairsOffset));
  attributes.push_back(a);
  return *this;
}

Record& Record::attributeList(const std::vector<ListItem>& items) {
  std::vector<uint8_t> v;
  for (const ListItem& i : items) {
    // Each item is 32 bytes. The zero written at byte 31 is what extends the vector to the full
    // item length, since the last real field ends at 24.
    const size_t at = v.size();
    put(v, at, i.type, 4);
    put(v, at + 4, 32, 2);
    put(v, at + 8, i.startVcn, 8);
    put(v, at + 16, i.record, 8);
    put(v, at + 31, 0, 1);
  }
  // The list goes at index 1 when attributes exist, else at 0. A later standardInformation call
  // still inserts ahead of it.
  attributes.insert(attributes.begin() + (attributes.empty() ? 0 : 1), resident(0x20, v));
  return *this;
}

Record& Record::patchLast(size_t offset, uint64_t value, int bytes) {
  // The offset counts from the start of the last attribute added; put grows that attribute if the
  // offset lies beyond its end.
  put(attributes.back(), offset, value, bytes);
  return *this;
}

Record& Record::raw(std::vector<uint8_t> attribute) {
  attributes.push_back(std::move(attribute));
  return *this;
}

NtfsBuilder::NtfsBuilder(uint32_t recordCount, uint32_t recordSize) : recordCount_(recordCount), recordSize_(recordSize) {
  // Rounds up to whole clusters; the defaults give 64 × 1024 = 65536 bytes, which is 16 clusters.
  const uint64_t clusters = (uint64_t{recordCount} * recordSize + kCluster - 1) / kCluster;
  // One run: the header byte 0x12 announces a two-byte length and a one-byte start. The run is
  // `clusters` long and starts at kMftCluster, followed by the terminating zero, so the cluster
  // count must fit in 16 bits.
  record(0).fileName(5, u"$MFT").nonResidentData({0x12, static_cast<uint8_t>(clusters), static_cast<uint8_t>(clusters >> 8),
                                                  kMftCluster, 0x00},
                                                 uint64_t{recordCount} * recordSize, 0, clusters - 1);
  // The root's parent is record 5 itself.
  record(5).fileName(5, u".", 3, true);
  // Adds the value 2 to the in-use bit that Record defaults to.
  record(5).flags = 3;
}

std::vector<uint8_t> NtfsBuilder::encode(uint32_t number, const Record& r) const {
  std::vector<uint8_t> b(recordSize_, 0);
  std::memcpy(b.data(), "FILE", 4);
  // For example, 1024-byte records have 2 strides and an array of 3 entries.
  const uint16_t strides = static_cast<uint16_t>(recordSize_ / 512);
  const size_t usa = r.numbered ? 0x30 : 0x2A;  // NTFS 3.0 headers end before the record number
  put(b, 4, usa, 2);           // update sequence array offset
  put(b, 6, strides + 1, 2);   // and count
  put(b, 8, r.lsn, 8);
  put(b, 22, r.flags, 2);
  put(b, 32, r.base, 8);
  if (r.numbered) put(b, 44, number, 4);
  // Attributes start after the update sequence array, rounded up to 8. Numbered headers give 0x30
  // + 6 = 54, rounded to 56; unnumbered headers give 0x2A + 6 = 48.
  size_t at = (usa + 2 * (strides + 1) + 7) / 8 * 8;
  put(b, 20, at, 2);
  for (const auto& a : r.attributes) {
    std::copy(a.begin(), a.end(), b.begin() + static_cast<long>(at));
    at += a.size();
  }
  // The end marker goes right after the last attribute.
  put(b, at, 0xFFFFFFFF, 4);
  // Protect each 512-byte stride: its last two bytes move into the array.
  put(b, usa, 0x0001, 2);
  // This runs after all attributes are copied, so the array keeps the real final bytes of each
  // stride. A reader sees them only after undoing the protection.
  for (uint16_t i = 1; i <= strides; ++i) {
    const size_t end = 512u * i;
    b[usa + 2 * i] = b[end - 2];
    b[usa + 2 * i + 1] = b[end - 1];
    put(b, end - 2, 0x0001, 2);
  }
  return b;
}

std::unique_ptr<MemoryDisk> NtfsBuilder::build(uint64_t bytes) const {
  auto disk = std::make_unique<MemoryDisk>(bytes);
  MemoryDisk& d = *disk;
  d.putText(3, "NTFS    ");
  d.put8(0, 0xEB);
  d.put8(1, 0x52);
  d.put8(2, 0x90);
  d.put16(11, 512);
  d.put8(13, sectorsPerClusterByte);
  // One less than the disk's sector count; for example, 4 MiB is 8192 sectors, giving 8191.
  d.put64(40, bytes / 512 - 1);
  d.put64(48, kMftCluster);
  d.put64(56, kMirrCluster);
  // The negative byte means a record of 2^10 = 1024 bytes, in NTFS's encoding for record sizes
  // given in bytes rather than clusters.
  d.put8(64, static_cast<uint8_t>(clustersPerRecordByte));
  d.put16(510, 0xAA55);
  for (const auto& [number, r] : records_) {
    // Records numbered at or above recordCount_ are dropped without notice.
    if (number >= recordCount_) continue;
    const auto b = encode(number, r);
    // The MFT starts at cluster 4, byte 16384, so record n lands at 16384 + n × recordSize.
    std::copy(b.begin(), b.end(), d.bytes.begin() + static_cast<long>(kMftCluster * kCluster + uint64_t{number} * recordSize_));
    // The first four records are copied again at cluster 2, byte 8192.
    if (number < 4)
      std::copy(b.begin(), b.end(), d.bytes.begin() + static_cast<long>(kMirrCluster * kCluster + uint64_t{number} * recordSize_));
  }
  // Loose records are written after the MFT, so one placed over an MFT slot replaces that record's
  // bytes.
  for (const auto& [offset, loose] : loose_) {
    const auto b = encode(loose.first, loose.second);
    std::copy(b.begin(), b.end(), d.bytes.begin() + static_cast<long>(offset));
  }
  return disk;
}

}  // namespace brindle::test
