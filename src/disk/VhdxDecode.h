// Decoders for the VHDX structures the reader needs. They take bytes and
// return values; reading the container is VhdxReader's business.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "disk/VhdxLayout.h"

namespace brindle::vhdx {

struct RegionTableHeader {
  bool signatureOk = false;
  uint32_t entryCount = 0;
};

struct RegionEntry {
  Guid guid{};
  uint64_t fileOffset = 0;
  uint32_t length = 0;
};

struct MetadataEntry {
  Guid itemId{};
  uint32_t offset = 0;  // from the start of the metadata region
  uint32_t length = 0;
};

RegionTableHeader decodeRegionHeader(std::span<const uint8_t> header16);

// One of the two file headers.
struct FileHeader {
  bool valid = false;  // signed, and its CRC-32C checks
  uint64_t sequence = 0;
  Guid fileWriteGuid{}, dataWriteGuid{}, logGuid{};
  uint16_t logVersion = 0, version = 0;
  uint32_t logLength = 0;
  uint64_t logOffset = 0;
};
FileHeader decodeFileHeader(std::span<const uint8_t> header4k);

// Whether a 64 KiB region table is signed and its CRC-32C checks.
bool regionTableChecks(std::span<const uint8_t> table64k);

// `count` entries laid one after another; fewer when the bytes run out.
std::vector<RegionEntry> decodeRegionEntries(std::span<const uint8_t> bytes, uint32_t count);

// EntryCount of a metadata table header.
uint16_t decodeMetadataEntryCount(std::span<const uint8_t> header32);

std::vector<MetadataEntry> decodeMetadataEntries(std::span<const uint8_t> bytes, uint32_t count);

// Index of the first entry with this GUID.
std::optional<size_t> findRegion(const std::vector<RegionEntry>& entries, const Guid& id);
std::optional<size_t> findItem(const std::vector<MetadataEntry>& entries, const Guid& id);

// Payload blocks per chunk: (2^23 x logical sector size) / block size. Every
// (ratio + 1)-th BAT entry describes a sector bitmap, not a payload block.
uint64_t chunkRatio(uint32_t logicalSectorSize, uint32_t blockSize);

// A BAT entry: its state (the low 3 bits) and where its block lies in the
// container, in bytes.
struct BatEntry {
  uint8_t state = 0;
  uint64_t fileOffset = 0;
};
// The block table split into payload blocks and the sector bitmap blocks
// that close each chunk.
struct Bat {
  std::vector<BatEntry> payload;
  std::vector<BatEntry> bitmaps;
};
Bat decodeBat(std::span<const uint8_t> bat, uint64_t ratio);

// A parent locator: its key/value pairs, as UTF-8, in the order stored.
struct ParentLocator {
  bool typeKnown = false;  // the locator type a VHDX parent has
  std::vector<std::pair<std::string, std::string>> entries;
  // The value of the first entry with this key, or an empty text.
  std::string value(std::string_view key) const;
};
// nullopt, with the reason in `problem`, when the item cannot be read: too
// short for its header, more entries than it can hold, a key or value
// outside it, a length that is not whole UTF-16 characters, an empty key.
std::optional<ParentLocator> decodeParentLocator(std::span<const uint8_t> item, std::string& problem);

// "{83EA5FF2-...}" or without braces, in either letter case; nullopt when the
// text is not a GUID.
std::optional<Guid> guidFromLocatorText(std::string_view text);
// "83EA5FF2-3E4A-4C2F-..." in capitals.
std::string guidText(const Guid& g);

}  // namespace brindle::vhdx
