/*
 * Turns the raw bytes of an NTFS boot sector and of MFT records into plain structs, reading each
 * field through ByteReader at offsets from NtfsLayout. forEachAttribute walks a record and hands
 * out Attribute values, which feed decodeFileName, decodeStandardInformation, decodeAttributeList
 * and runsOf. The walk reads the bytes as they are given, so applyFixups must already have run for
 * the last two bytes of each 512-byte stride to be right. RunDecoder keeps its running cluster and
 * total between decode calls, so one instance can carry a run list across several attributes;
 * runsOf starts a fresh one for each attribute.
 */
#include "fs/ntfs/MftRecord.h"

#include <algorithm>
#include <bit>

#include "base/ByteReader.h"
#include "fs/ntfs/NtfsLayout.h"

namespace brindle::ntfsrec {

using namespace ntfs_layout;

bool hasNtfsOem(std::span<const uint8_t> boot) {
  return boot.size() >= 7 && boot[3] == 'N' && boot[4] == 'T' && boot[5] == 'F' && boot[6] == 'S';
}

BootParameters decodeBoot(std::span<const uint8_t> boot) {
  ByteReader r(boot);
  BootParameters p;
  p.bytesPerSector = r.le16(kBootBytesPerSector);
  // Above 0x80 the byte is a negative power of two: 0xF7 is 2^9 sectors.
  const uint8_t spc = r.u8(kBootSectorsPerCluster);
  // Values up to 0x80 are the count itself. Above that the exponent is 256 - v: for example, 0xF4
  // gives 12, so 4096 sectors. An exponent past 24 gives 0, which usableClusterSize then rejects.
  p.sectorsPerCluster = spc <= 0x80 ? spc : (256 - spc <= 24 ? 1u << (256 - spc) : 0);
  p.bytesPerCluster = uint64_t{p.sectorsPerCluster} * p.bytesPerSector;
  p.totalSectors = r.le64(kBootTotalSectors);
  p.mftCluster = r.le64(kBootMftCluster);
  p.mftMirrCluster = r.le64(kBootMftMirrCluster);
  // Clusters per record; a negative value gives the size as 2^-value bytes.
  const auto perRecord = static_cast<int8_t>(r.u8(kBootClustersPerRecord));
  uint64_t size = 0;
  // For example, 0xF6 is -10 and gives 1024 bytes, while 0x01 with 4096-byte clusters gives 4096.
  // A value of 0, or one below -16, leaves size at 0; usableRecordSize rejects that, so the
  // default size is used.
  if (perRecord < 0 && -perRecord <= 16)
    size = uint64_t{1} << -perRecord;
  else if (perRecord > 0)
    size = uint64_t(perRecord) * p.bytesPerCluster;
  p.recordSize = usableRecordSize(size) ? static_cast<uint32_t>(size) : kDefaultRecordSize;
  // If any read failed, every field is reset to zero, recordSize included, so no partly decoded
  // boot sector is returned.
  if (!r.ok()) p = {};
  return p;
}

RecordHeader decodeHeader(std::span<const uint8_t> record) {
  ByteReader r(record);
  RecordHeader h;
  // The signature is checked on the span directly, so a record shorter than 4 bytes gives false
  // rather than a failed read.
  h.fileSignature = record.size() >= 4 && record[0] == 'F' && record[1] == 'I' && record[2] == 'L' && record[3] == 'E';
  h.usaOffset = r.le16(kRecUsaOffset);
  h.usaCount = r.le16(kRecUsaCount);
  h.firstAttribute = r.le16(kRecFirstAttribute);
  h.flags = r.le16(kRecFlags);
  h.sequence = r.le16(kRecSequence);
  // Only the bits kept by kReferenceMask remain, so the sequence part of the reference is dropped.
  h.baseRecord = r.le64(kRecBaseReference) & kReferenceMask;
  h.recordNumber = r.le32(kRecNumber);
  return h;
}

void applyFixups(std::span<uint8_t> record) {
  const RecordHeader h = decodeHeader(record);
  // Entry 0 of the array is the sequence number, so copying starts at entry 1. With usaOffset 48
  // and usaCount 3, bytes 50-51 go to 510-511 and bytes 52-53 go to 1022-1023. The loop stops at
  // the first entry whose source or target falls outside the record.
  for (size_t i = 1; i < h.usaCount; ++i) {
    const size_t end = size_t{kFixupStride} * i;
    const size_t from = size_t{h.usaOffset} + 2 * i;
    if (end > record.size() || from + 2 > record.size()) break;
    record[end - 2] = record[from];
    record[end - 1] = record[from + 1];
  }
}

void forEachAttribute(std::span<const uint8_t> record, const std::function<bool(const Attribute&)>& visit) {
  ByteReader r(record);
  size_t off = decodeHeader(record).firstAttribute;
  // Each step needs the 8 bytes that hold the type and the length, and then moves on by the
  // attribute's own checked length.
  while (rangeFits(off, 8, record.size())) {
    const uint32_t type = r.le32(off + kAttrType);
    if (type == kTypeEnd) return;
    const uint32_t length = r.le32(off + kAttrLength);
    if (length < kAttrMinimumLength || !rangeFits(off, length, record.size())) return;
    Attribute a;
    a.type = type;
    a.offset = static_cast<uint32_t>(off);
    a.length = length;
    a.bytes = record.subspan(off, length);
    ByteReader ar(a.bytes);
    a.nonResident = ar.u8(kAttrNonResident) != 0;
    a.nameLength = ar.u8(kAttrNameLength);
    a.flags = ar.le16(kAttrFlags);
    if (!a.nonResident) {
      a.valueLength = ar.le32(kAttrValueLength);
      const uint16_t valueOffset = ar.le16(kAttrValueOffset);
      // The value offset in the attribute is relative to the attribute; valueOffset is stored
      // relative to the record. The value is sliced only when it fits wholly inside the attribute.
      a.valueOffset = static_cast<uint32_t>(off) + valueOffset;
      if (ar.ok() && rangeFits(valueOffset, a.valueLength, length)) a.value = a.bytes.subspan(valueOffset, a.valueLength);
    } else if (length >= kAttrNonResidentHeader) {
      a.startVcn = ar.le64(kAttrStartVcn);
      a.lastVcn = ar.le64(kAttrLastVcn);
      a.pairsOffset = ar.le16(kAttrPairsOffset);
      a.compressionUnit = ar.le16(kAttrCompressionUnit);
      a.allocatedSize = ar.le64(kAttrAllocatedSize);
      a.realSize = ar.le64(kAttrRealSize);
      a.initializedSize = ar.le64(kAttrInitializedSize);
      if (a.pairsOffset <= length) a.pairs = a.bytes.subspan(a.pairsOffset);
    }
    if (!visit(a)) return;
    off += length;
  }
}

bool FileName::directory() const { return (flags & kFlagDirectory) != 0; }

std::optional<FileName> decodeFileName(std::span<const uint8_t> value) {
  ByteReader r(value);
  FileName f;
  const uint64_t fullRef = r.le64(kFnParent);
  const uint64_t ref = fullRef & kReferenceMask;
  f.parentSequence = static_cast<uint16_t>(fullRef >> 48);
  // When bit 47 is set, the bits above it are filled with ones. For example, a reference whose low
  // 48 bits are all ones becomes -1.
  f.parent = static_cast<int64_t>(ref & (1ull << 47) ? ref | ~kReferenceMask : ref);
  f.allocatedSize = r.le64(kFnAllocatedSize);
  f.realSize = r.le64(kFnRealSize);
  f.flags = r.le32(kFnFlags);
  const uint8_t length = r.u8(kFnNameLength);
  f.nameSpace = r.u8(kFnNamespace);
  // The length counts UTF-16 code units, so a name of 5 needs 10 bytes. Each unit is read
  // little-endian.
  const auto name = r.bytes(kFnName, size_t{length} * 2);
  if (!r.ok()) return std::nullopt;  // the name runs past the value
  f.name.reserve(length);
  for (size_t i = 0; i < length; ++i) f.name.push_back(static_cast<char16_t>(name[2 * i] | name[2 * i + 1] << 8));
  return f;
}

std::optional<StandardTimes> decodeStandardInformation(std::span<const uint8_t> value) {
  ByteReader r(value);
  StandardTimes t{r.le64(kSiCreated), r.le64(kSiModified), r.le64(kSiAccessed)};
  if (!r.ok()) return std::nullopt;
  return t;
}

std::vector<ListEntry> decodeAttributeList(std::span<const uint8_t> value) {
  ByteReader r(value);
  std::vector<ListEntry> out;
  size_t off = 0;
  while (rangeFits(off, kAlMinimumLength, value.size())) {
    const uint32_t type = r.le32(off + kAlType);
    const uint16_t length = r.le16(off + kAlLength);
    if (type == kTypeEnd || length < kAlMinimumLength || !rangeFits(off, length, value.size())) break;
    out.push_back({type, r.u8(off + kAlNameLength), r.le64(off + kAlStartVcn), r.le64(off + kAlSegment) & kReferenceMask});
    off += length;
  }
  return out;
}

bool RunDecoder::decode(std::span<const uint8_t> pairs, uint64_t limit, std::vector<DataRun>& out) {
  size_t pos = 0;
  while (pos < pairs.size()) {
    const uint8_t header = pairs[pos];
    // The low nibble is the byte count of the length field; the high nibble is the byte count of
    // the signed cluster delta. For example, header 0x21 followed by 18 34 56 gives 24 clusters at
    // a delta of 0x5634 from the previous start.
    const size_t lengthBytes = header & 0x0F, offsetBytes = header >> 4;
    if (lengthBytes == 0) return true;
    if (lengthBytes > 8 || offsetBytes > 8 || !rangeFits(pos + 1, lengthBytes + offsetBytes, pairs.size()))
      return true;  // a pair that does not fit ends the list
    uint64_t length = 0;
    for (size_t i = lengthBytes; i-- > 0;) length = length << 8 | pairs[pos + 1 + i];
    int64_t delta = 0;
    if (offsetBytes > 0) {
      uint64_t raw = 0;
      for (size_t i = offsetBytes; i-- > 0;) raw = raw << 8 | pairs[pos + 1 + lengthBytes + i];
      // With a 2-byte field of 0xFF00, bit 15 is set, so the upper bits are filled and the delta
      // is -256. An 8-byte field already fills the whole value.
      if (offsetBytes < 8 && (raw >> (8 * offsetBytes - 1)) & 1) raw |= ~uint64_t{0} << (8 * offsetBytes);
      delta = static_cast<int64_t>(raw);
    }
    // cluster and total build up across calls on the same decoder. A sum that overflows ends the
    // list as if it were malformed.
    if (__builtin_add_overflow(cluster, delta, &cluster) || __builtin_add_overflow(total, length, &total)) return true;
    // Runs past the limit are dropped, but decoding goes on so that cluster stays in step. A
    // sparse run stores 0 and leaves cluster unchanged, because its delta is 0.
    if (total <= limit) out.push_back({offsetBytes == 0 ? 0 : cluster, length});
    pos += 1 + lengthBytes + offsetBytes;
  }
  // The pairs ran out without a 0 byte, so the list may go on in a later attribute.
  return false;
}

std::vector<DataRun> runsOf(const Attribute& a) {
  std::vector<DataRun> runs;
  // A fresh decoder starts at cluster 0. Its result is ignored, so a list without a 0 byte just
  // yields the runs decoded so far.
  RunDecoder().decode(a.pairs, a.clusterCount(), runs);
  return runs;
}

}  // namespace brindle::ntfsrec
