// Hand-built HFS+ structures for tests: B-tree nodes, catalog, extent and
// attribute records, hard links, compressed files' attributes and resource
// forks, forks and whole small volumes held in memory. Big-endian, laid
// out as Apple's TN1150 describes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fs/hfsplus/HfsDecode.h"

namespace brindle::test::hfsb {

using Bytes = std::vector<uint8_t>;

void putBe16(Bytes& b, size_t at, uint16_t v);
void putBe32(Bytes& b, size_t at, uint32_t v);
void putBe64(Bytes& b, size_t at, uint64_t v);

struct Dates {
  uint32_t create = 0, contentMod = 0, attributeMod = 0, access = 0, backup = 0;
};

Bytes forkBytes(const hfs::Fork& fork);
Bytes catalogKey(uint32_t parentId, const std::u16string& name);
Bytes folderRecord(uint32_t parentId, const std::u16string& name, uint32_t folderId, const Dates& d = {},
                   uint16_t fileMode = 040755);
Bytes fileRecord(uint32_t parentId, const std::u16string& name, uint32_t fileId, const hfs::Fork& data,
                 const Dates& d = {}, uint16_t fileMode = 0100644);
// What a file record holds besides its data fork: flags, the BSD owner
// flags (0x20: compressed), the special field (a link's number), the Finder
// type and creator, and the resource fork.
struct FileFields {
  uint16_t flags = 0;
  uint8_t ownerFlags = 0;
  uint32_t special = 0;
  uint32_t fileType = 0, fileCreator = 0;
  hfs::Fork resource;
};
Bytes fileRecord(uint32_t parentId, const std::u16string& name, uint32_t fileId, const hfs::Fork& data,
                 const FileFields& fields);
// A file hard link ('hlnk', 'hfs+') or folder hard link ('fdrp', 'MACS') naming number `target`.
Bytes fileLinkRecord(uint32_t parentId, const std::u16string& name, uint32_t fileId, uint32_t target);
Bytes folderLinkRecord(uint32_t parentId, const std::u16string& name, uint32_t fileId, uint32_t target);

// An inline-data record of the attributes B-tree (type 0x10).
Bytes attributeRecord(uint32_t fileId, const std::u16string& name, const Bytes& value);
// A com.apple.decmpfs value: the 16-byte little-endian header, then `payload`.
Bytes decmpfsValue(uint32_t type, uint64_t size, const Bytes& payload = {});
// zlib's own compression (level 9) of `data`.
Bytes zlibCompress(const Bytes& data);
// A compressed file's resource fork: resource header, chunk table and the
// chunks as given (already compressed), then a resource map.
Bytes chunkedResourceFork(const std::vector<Bytes>& chunks);

// A folder (3) or file (4) thread: key (id, ""), then the parent and name.
Bytes threadRecord(uint16_t type, uint32_t id, uint32_t parentId, const std::u16string& name);
Bytes extentRecord(uint8_t forkType, uint32_t fileId, uint32_t startBlock, const hfs::ExtentRecord& extents);

// A node: descriptor, records one after another, the offsets table at the end.
Bytes node(uint32_t nodeSize, int8_t kind, uint8_t height, uint32_t fLink, const std::vector<Bytes>& records);
// Node 0 of a B-tree file: the header record, an empty user record, a map record.
Bytes headerNode(uint32_t nodeSize, uint32_t totalNodes, uint32_t firstLeaf, uint32_t lastLeaf, uint32_t rootNode,
                 uint16_t depth);

// A whole volume in memory.
class HfsImage {
 public:
  HfsImage(uint32_t blockSize, uint32_t totalBlocks);
  // Writes the volume header (at byte 1024) naming these forks.
  void writeHeader(const hfs::Fork& extentsFile, const hfs::Fork& catalogFile);
  void writeAttributesFork(const hfs::Fork& attributesFile);
  // Writes bytes at a byte position of a fork's file, through its extents
  // (the given list, in file order).
  void writeFile(const std::vector<hfs::Extent>& extents, uint64_t fileByte, const Bytes& data);
  void writeAt(uint64_t at, const Bytes& data);
  uint32_t blockSize;
  Bytes bytes;
};

hfs::Fork makeFork(uint64_t logicalSize, const std::vector<hfs::Extent>& extents, uint32_t totalBlocks = 0);

}  // namespace brindle::test::hfsb
