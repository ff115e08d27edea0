/*
 * Turns raw HFS+ bytes into plain structs: the volume header, forks and their extents, B-tree node
 * descriptors, the header record, and catalog, extents-overflow and attribute leaf records. Each
 * decoder builds a ByteReader over its span, reads fields at fixed offsets, and tests r.ok()
 * afterwards, returning nullopt (or an empty Fork) if any read failed. Record decoders take a node
 * plus an offset, usually one from recordOffsets, and locate the record body just past the key's
 * length-prefixed span.
 */
#include "fs/hfsplus/HfsDecode.h"

#include "base/ByteReader.h"
#include "base/TextCodec.h"
#include "fs/hfsplus/HfsLayout.h"

namespace brindle::hfs {

using namespace hfs_layout;

namespace {
// v & (v - 1) clears the lowest set bit, so it is 0 only for powers of two. The v != 0 test
// excludes 0, which would otherwise pass.
bool powerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Reads kExtentsPerRecord start/count pairs from `at` without checking them; each caller tests
// r.ok() afterwards.
ExtentRecord decodeExtents(ByteReader& r, size_t at) {
  ExtentRecord out{};
  for (size_t i = 0; i < kExtentsPerRecord; ++i) {
    out[i].startBlock = r.be32(at + i * kExtentDescriptorSize);
    out[i].blockCount = r.be32(at + i * kExtentDescriptorSize + 4);
  }
  return out;
}
}  // namespace

bool validBlockSize(uint32_t blockSize) {
  return powerOfTwo(blockSize) && blockSize >= kMinBlockSize && blockSize <= kMaxBlockSize;
}

bool validNodeSize(uint32_t nodeSize) {
  return powerOfTwo(nodeSize) && nodeSize >= kMinNodeSize && nodeSize <= kMaxNodeSize;
}

Fork decodeFork(std::span<const uint8_t> bytes) {
  ByteReader r(bytes);
  Fork f;
  f.logicalSize = r.be64(kForkLogicalSize);
  f.totalBlocks = r.be32(kForkTotalBlocks);
  f.extents = decodeExtents(r, kForkExtents);
  // A failed read gives an all-zero Fork, never a partly filled one.
  return r.ok() ? f : Fork{};
}

std::optional<VolumeHeader> decodeVolumeHeader(std::span<const uint8_t> bytes) {
  ByteReader r(bytes);
  VolumeHeader h;
  h.signature = r.be16(kVhSignature);
  h.blockSize = r.be32(kVhBlockSize);
  h.totalBlocks = r.be32(kVhTotalBlocks);
  h.allocationFile = decodeFork(r.bytes(kVhAllocationFile, kForkSize));
  h.extentsFile = decodeFork(r.bytes(kVhExtentsFile, kForkSize));
  h.catalogFile = decodeFork(r.bytes(kVhCatalogFile, kForkSize));
  h.attributesFile = decodeFork(r.bytes(kVhAttributesFile, kForkSize));
  // Only the reads are checked; the signature and block size come back unvalidated, with
  // validBlockSize kept separate.
  if (!r.ok()) return std::nullopt;
  return h;
}

std::optional<NodeDescriptor> decodeNodeDescriptor(std::span<const uint8_t> node) {
  ByteReader r(node);
  NodeDescriptor d;
  d.fLink = r.be32(kNdFLink);
  d.bLink = r.be32(kNdBLink);
  // Kind is stored as a signed byte, so 0xFF becomes -1.
  d.kind = static_cast<int8_t>(r.u8(kNdKind));
  d.height = r.u8(kNdHeight);
  d.numRecords = r.be16(kNdNumRecords);
  if (!r.ok()) return std::nullopt;
  return d;
}

std::optional<HeaderRecord> decodeHeaderRecord(std::span<const uint8_t> node) {
  ByteReader r(node);
  const size_t at = kNodeDescriptorSize;
  // The whole header record must fit after the descriptor before any field is read.
  if (!rangeFits(at, kHeaderRecordSize, node.size())) return std::nullopt;
  HeaderRecord h;
  h.treeDepth = r.be16(at + kHrTreeDepth);
  h.rootNode = r.be32(at + kHrRootNode);
  h.firstLeafNode = r.be32(at + kHrFirstLeafNode);
  h.lastLeafNode = r.be32(at + kHrLastLeafNode);
  h.nodeSize = r.be16(at + kHrNodeSize);
  h.totalNodes = r.be32(at + kHrTotalNodes);
  h.freeNodes = r.be32(at + kHrFreeNodes);
  if (!r.ok()) return std::nullopt;
  return h;
}

bool passesNodeTest(const NodeDescriptor& d) {
  return d.kind >= kLeafNode && d.kind <= kMapNode && d.numRecords != 0;
}

bool looksLikeSweptLeaf(std::span<const uint8_t> node) {
  // Tested first so the read of the node's last two bytes stays inside the node.
  if (node.size() < kNodeDescriptorSize + 2) return false;
  ByteReader r(node);
  const uint16_t count = r.be16(kNdNumRecords);
  // The node's last u16 is the first record's offset; it must equal the descriptor size.
  return r.u8(kNdKind) == 0xFF && r.u8(kNdHeight) != 0 && r.be16(node.size() - 2) == kNodeDescriptorSize &&
         count >= 1 && count <= 999;
}

std::vector<uint16_t> recordOffsets(std::span<const uint8_t> node, uint16_t numRecords) {
  std::vector<uint16_t> out;
  // The offsets table grows backwards from the node's end; it cannot hold more
  // entries than fit between the descriptor and the end.
  const size_t room = node.size() > kNodeDescriptorSize ? (node.size() - kNodeDescriptorSize) / 2 : 0;
  const size_t count = numRecords < room ? numRecords : room;
  const size_t tableStart = node.size() - 2 * count;
  ByteReader r(node);
  for (size_t i = 0; i < count; ++i) {
    const uint16_t off = r.be16(node.size() - 2 * (i + 1));
    // Dropped offsets are not replaced, so the result can be shorter than numRecords, and its
    // positions then no longer match record indexes. Order and duplicates are not checked.
    if (off >= kNodeDescriptorSize && off < tableStart) out.push_back(off);
  }
  return out;
}

std::optional<CatalogRecord> decodeCatalogRecord(std::span<const uint8_t> node, uint16_t offset) {
  // A subspan at or past the end would be empty or invalid, so such offsets are refused up front.
  if (offset >= node.size()) return std::nullopt;
  ByteReader r(node.subspan(offset));
  CatalogRecord c;
  const uint16_t keyLength = r.be16(kCkKeyLength);
  c.parentId = r.be32(kCkParentId);
  const uint16_t nameLength = r.be16(kCkNameLength);
  if (!r.ok() || nameLength == 0 || nameLength > kMaxNameLength) return std::nullopt;
  // The name lies inside the key: keyLength counts everything after itself.
  if (kCkName + 2u * nameLength > 2u + keyLength) return std::nullopt;
  const auto nameBytes = r.bytes(kCkName, 2u * nameLength);
  if (!r.ok()) return std::nullopt;
  c.name = text::utf16be(nameBytes, false);
  const size_t at = 2u + keyLength;  // the record follows the key
  c.recordType = r.be16(at + kCrRecordType);
  // Thread records and any other type fail here.
  if (!r.ok() || (c.recordType != kFolderRecord && c.recordType != kFileRecord)) return std::nullopt;
  const size_t size = c.recordType == kFolderRecord ? kFolderRecordSize : kFileRecordSize;
  // The whole fixed-size folder or file record must fit before its fields are read.
  if (!rangeFits(at, size, r.size())) return std::nullopt;
  c.id = r.be32(at + kCrId);
  c.createDate = r.be32(at + kCrCreateDate);
  c.contentModDate = r.be32(at + kCrContentModDate);
  c.attributeModDate = r.be32(at + kCrAttributeModDate);
  c.accessDate = r.be32(at + kCrAccessDate);
  c.backupDate = r.be32(at + kCrBackupDate);
  c.flags = r.be16(at + kCrFlags);
  c.ownerId = r.be32(at + kCrOwnerId);
  c.groupId = r.be32(at + kCrGroupId);
  c.adminFlags = r.u8(at + kCrAdminFlags);
  c.ownerFlags = r.u8(at + kCrOwnerFlags);
  c.fileMode = r.be16(at + kCrFileMode);
  c.special = r.be32(at + kCrSpecial);
  c.textEncoding = r.be32(at + kCrTextEncoding);
  if (c.recordType == kFileRecord) {
    c.fileType = r.be32(at + kCrFileType);
    c.fileCreator = r.be32(at + kCrFileCreator);
    c.dataFork = decodeFork(r.bytes(at + kCrDataFork, kForkSize));
    c.resourceFork = decodeFork(r.bytes(at + kCrResourceFork, kForkSize));
  }
  // An ID of 0 is refused even when every read succeeded.
  if (!r.ok() || c.id == 0) return std::nullopt;
  return c;
}

std::optional<ExtentOverflowRecord> decodeExtentRecord(std::span<const uint8_t> node, uint16_t offset) {
  if (offset >= node.size()) return std::nullopt;
  ByteReader r(node.subspan(offset));
  ExtentOverflowRecord e;
  const uint16_t keyLength = r.be16(kEkKeyLength);
  // The key must hold at least its fixed fields; a longer key is allowed and pushes the extents
  // further on.
  if (keyLength < kExtentKeySize - 2) return std::nullopt;
  e.forkType = r.u8(kEkForkType);
  e.fileId = r.be32(kEkFileId);
  e.startBlock = r.be32(kEkStartBlock);
  // The extents follow the key, whose length field does not count itself.
  e.extents = decodeExtents(r, 2u + keyLength);
  if (!r.ok()) return std::nullopt;
  return e;
}

std::optional<AttributeRecord> decodeAttributeRecord(std::span<const uint8_t> node, uint16_t offset) {
  if (offset >= node.size()) return std::nullopt;
  ByteReader r(node.subspan(offset));
  AttributeRecord a;
  const uint16_t keyLength = r.be16(kAkKeyLength);
  a.fileId = r.be32(kAkFileId);
  a.startBlock = r.be32(kAkStartBlock);
  const uint16_t nameLength = r.be16(kAkNameLength);
  if (!r.ok() || nameLength == 0 || nameLength > kMaxAttributeNameLength) return std::nullopt;
  if (kAkName + 2u * nameLength > 2u + keyLength) return std::nullopt;
  const auto nameBytes = r.bytes(kAkName, 2u * nameLength);
  if (!r.ok()) return std::nullopt;
  a.name = text::utf16be(nameBytes, false);
  const size_t at = 2u + keyLength;
  a.recordType = r.be32(at + kArRecordType);
  if (!r.ok()) return std::nullopt;
  // Other record types return with an empty data span.
  if (a.recordType == kAttrInlineData) {
    const uint32_t size = r.be32(at + kArInlineSize);
    // The stated size is not bounded here beyond the read failing if it runs past the node; the
    // span points into the node, so it lives only as long as the node's bytes.
    a.data = r.bytes(at + kArInlineData, size);
    if (!r.ok()) return std::nullopt;
  }
  return a;
}

}  // namespace brindle::hfs
