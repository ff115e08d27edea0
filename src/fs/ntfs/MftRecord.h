// Decoders for NTFS boot sectors, MFT records and their attributes. They take
// bytes and never read the disk; each element is validated before it is
// handed out, so a corrupt record ends a walk instead of reading past it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace brindle::ntfsrec {

struct BootParameters {
  uint16_t bytesPerSector = 0;
  uint32_t sectorsPerCluster = 0;  // decoded: 2^(256 - v) above 0x80
  uint64_t bytesPerCluster = 0;
  uint64_t totalSectors = 0;
  uint64_t mftCluster = 0;
  uint64_t mftMirrCluster = 0;
  uint32_t recordSize = 0;         // from clusters per record; 1024 when unusable
};
bool hasNtfsOem(std::span<const uint8_t> boot);
// Cluster sizes a volume can be read with: NTFS clusters are at most 2 MiB,
// and a larger value from a damaged boot sector would size every read.
inline bool usableClusterSize(uint64_t bytes) { return bytes != 0 && bytes <= 2097152; }
// A record holds at least one fixup stride (512 bytes); the sweeps step by
// the record size and stay sector-aligned only then.
inline bool usableRecordSize(uint64_t bytes) { return bytes >= 512 && bytes <= 65536 && (bytes & (bytes - 1)) == 0; }
BootParameters decodeBoot(std::span<const uint8_t> boot);

struct RecordHeader {
  bool fileSignature = false;
  uint16_t usaOffset = 0, usaCount = 0;
  uint16_t firstAttribute = 0;
  uint16_t flags = 0;
  uint16_t sequence = 0;    // raised each time the record is freed
  uint64_t baseRecord = 0;  // record number of the base record, 0 in a base record
  uint32_t recordNumber = 0;
};
RecordHeader decodeHeader(std::span<const uint8_t> record);

// Restores the last two bytes of each 512-byte stride from the update
// sequence array. The sequence number itself is not compared.
void applyFixups(std::span<uint8_t> record);

struct Attribute {
  uint32_t type = 0;
  uint32_t offset = 0;  // within the record
  uint32_t length = 0;
  bool nonResident = false;
  uint8_t nameLength = 0;
  uint16_t flags = 0;
  std::span<const uint8_t> bytes;  // the whole attribute
  // Resident:
  std::span<const uint8_t> value;  // empty when the value does not lie inside the attribute
  uint32_t valueOffset = 0;        // within the record
  uint32_t valueLength = 0;
  // Non-resident:
  uint64_t startVcn = 0, lastVcn = 0;
  uint16_t pairsOffset = 0;
  uint16_t compressionUnit = 0;
  uint64_t allocatedSize = 0, realSize = 0, initializedSize = 0;
  std::span<const uint8_t> pairs;  // mapping pairs, up to the attribute's end
  bool unnamed() const { return nameLength == 0; }
  // Clusters the attribute maps, from its first VCN to its last.
  uint64_t clusterCount() const { return lastVcn >= startVcn ? lastVcn - startVcn + 1 : 0; }
};

// Calls `visit` for each attribute in order; stops at the end marker, at an
// attribute with a length of 0, one that passes the record or wraps, or when
// `visit` returns false.
void forEachAttribute(std::span<const uint8_t> record, const std::function<bool(const Attribute&)>& visit);

struct FileName {
  int64_t parent = 0;  // low 48 bits of the parent reference, sign-extended from bit 47
  uint16_t parentSequence = 0;  // the reference's top 16 bits: the parent record's sequence number
  uint64_t allocatedSize = 0, realSize = 0;
  uint32_t flags = 0;
  uint8_t nameSpace = 0;
  std::u16string name;
  bool directory() const;
};
// nullopt when the value is too short for its header or its name.
std::optional<FileName> decodeFileName(std::span<const uint8_t> value);

struct StandardTimes {
  uint64_t created = 0, modified = 0, accessed = 0;
};
std::optional<StandardTimes> decodeStandardInformation(std::span<const uint8_t> value);

struct ListEntry {
  uint32_t type = 0;
  uint8_t nameLength = 0;
  uint64_t startVcn = 0;
  uint64_t record = 0;  // low 48 bits of the segment reference
};
// Entries in order; ends at the value's end, an entry of type 0xFFFFFFFF or
// length 0, or one that would pass the value.
std::vector<ListEntry> decodeAttributeList(std::span<const uint8_t> value);

// Mapping pairs. A run's start is an absolute cluster number; a sparse run
// (no offset field) has start 0. A missing run stands for clusters whose
// mapping lay in a record that could not be read: where they are is unknown.
struct DataRun {
  int64_t startCluster = 0;
  uint64_t length = 0;
  bool missing = false;
  bool sparse() const { return startCluster == 0; }  // a missing run too: nothing to read
  bool operator==(const DataRun&) const = default;
};
struct RunDecoder {
  int64_t cluster = 0;  // running cluster number
  uint64_t total = 0;   // running cluster total
  // Decodes pairs into `out`, keeping runs while the running total stays
  // within `limit` clusters. True when the list ended with its 0 byte (or
  // with a malformed pair, which ends it too).
  bool decode(std::span<const uint8_t> pairs, uint64_t limit, std::vector<DataRun>& out);
};

// The runs of one non-resident attribute on its own.
std::vector<DataRun> runsOf(const Attribute& a);

}  // namespace brindle::ntfsrec
