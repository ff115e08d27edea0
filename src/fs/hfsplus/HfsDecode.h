// Decoders of HFS+ structures from bytes: the volume header, forks, B-tree
// node descriptors and header records, catalog and extents-overflow leaf
// records. No I/O here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace brindle::hfs {

struct Extent {
  uint32_t startBlock = 0;
  uint32_t blockCount = 0;
  bool operator==(const Extent&) const = default;
};
using ExtentRecord = std::array<Extent, 8>;

struct Fork {
  uint64_t logicalSize = 0;
  uint32_t totalBlocks = 0;
  ExtentRecord extents{};
};

struct VolumeHeader {
  uint16_t signature = 0;
  uint32_t blockSize = 0;
  uint32_t totalBlocks = 0;
  Fork allocationFile;
  Fork extentsFile;
  Fork catalogFile;
  Fork attributesFile;
};

struct NodeDescriptor {
  uint32_t fLink = 0, bLink = 0;
  int8_t kind = 0;
  uint8_t height = 0;
  uint16_t numRecords = 0;
};

struct HeaderRecord {
  uint16_t treeDepth = 0;
  uint32_t rootNode = 0;
  uint32_t firstLeafNode = 0;
  uint32_t lastLeafNode = 0;
  uint16_t nodeSize = 0;
  uint32_t totalNodes = 0;
  uint32_t freeNodes = 0;
};

// A folder (type 1) or file (type 2) record of the catalog with its key.
struct CatalogRecord {
  uint16_t recordType = 0;
  uint32_t parentId = 0;
  std::u16string name;
  uint32_t id = 0;
  uint32_t createDate = 0, contentModDate = 0, attributeModDate = 0, accessDate = 0, backupDate = 0;
  uint16_t flags = 0;
  uint32_t ownerId = 0, groupId = 0;
  uint8_t adminFlags = 0, ownerFlags = 0;
  uint16_t fileMode = 0;
  uint32_t special = 0;                   // a link's iNodeNum, a link target's count
  uint32_t fileType = 0, fileCreator = 0;  // files only
  uint32_t textEncoding = 0;
  Fork dataFork;      // files only
  Fork resourceFork;  // files only
};

// A record of the attributes B-tree. Only inline data (type 0x10) carries
// `data`, a view into the node it was decoded from.
struct AttributeRecord {
  uint32_t fileId = 0;
  uint32_t startBlock = 0;
  std::u16string name;
  uint32_t recordType = 0;
  std::span<const uint8_t> data;
};

struct ExtentOverflowRecord {
  uint8_t forkType = 0;
  uint32_t fileId = 0;
  uint32_t startBlock = 0;
  ExtentRecord extents{};
};

Fork decodeFork(std::span<const uint8_t> bytes);
std::optional<VolumeHeader> decodeVolumeHeader(std::span<const uint8_t> bytes);
std::optional<NodeDescriptor> decodeNodeDescriptor(std::span<const uint8_t> node);
// The header record of a header node (node 0 of a B-tree file).
std::optional<HeaderRecord> decodeHeaderRecord(std::span<const uint8_t> node);

// A descriptor taken as a B-tree node: a known kind and at least one record.
bool passesNodeTest(const NodeDescriptor& d);
// What the sweep takes for a catalog leaf node: kind -1, a height, the first
// record right after the descriptor and 1 to 999 records.
bool looksLikeSweptLeaf(std::span<const uint8_t> node);

// The node's record offsets in record order (the u16 values at the node's
// end, the first record's last). Offsets that do not fall inside the node's
// records area are dropped.
std::vector<uint16_t> recordOffsets(std::span<const uint8_t> node, uint16_t numRecords);

// The catalog record at `offset` of a leaf node: nullopt for thread records,
// other types, names of length 0 or above 255, folder/file ID 0 and records
// that do not fit in the node.
std::optional<CatalogRecord> decodeCatalogRecord(std::span<const uint8_t> node, uint16_t offset);
std::optional<ExtentOverflowRecord> decodeExtentRecord(std::span<const uint8_t> node, uint16_t offset);
// The attribute record at `offset` of an attributes leaf node: nullopt for
// names of length 0 or above 127 and for records that do not fit; inline
// data must fit in the node as its size says.
std::optional<AttributeRecord> decodeAttributeRecord(std::span<const uint8_t> node, uint16_t offset);

bool validBlockSize(uint32_t blockSize);
bool validNodeSize(uint32_t nodeSize);

}  // namespace brindle::hfs
