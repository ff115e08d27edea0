/*
 * Serialises HFS+ structures into big-endian byte vectors for tests. The record builders put a
 * catalog, extents or attributes key in front of a fixed-layout body. node packs records into a
 * B-tree node with its offset table, and headerNode builds node 0 through the same routine.
 * HfsImage holds a zeroed volume whose header at byte 1024 is filled by writeHeader and
 * writeAttributesFork. Tests assemble nodes and file contents, then place them in the volume with
 * writeFile, which maps file bytes through extent lists, or with writeAt at raw volume offsets.
 */
#include "support/HfsBuilder.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace brindle::test::hfsb {

void putBe16(Bytes& b, size_t at, uint16_t v) {
  b.at(at) = static_cast<uint8_t>(v >> 8);
  b.at(at + 1) = static_cast<uint8_t>(v);
}
void putBe32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (24 - 8 * i));
}
// The high 32 bits are written first, as big-endian requires.
void putBe64(Bytes& b, size_t at, uint64_t v) {
  putBe32(b, at, static_cast<uint32_t>(v >> 32));
  putBe32(b, at + 4, static_cast<uint32_t>(v));
}

// The 80-byte fork layout is: logical size at 0, total blocks at 12, then eight start/count pairs
// from 16. Bytes 8 to 11 stay zero.
Bytes forkBytes(const hfs::Fork& f) {
  Bytes b(80, 0);
  putBe64(b, 0, f.logicalSize);
  putBe32(b, 12, f.totalBlocks);
  for (size_t i = 0; i < 8; ++i) {
    putBe32(b, 16 + 8 * i, f.extents[i].startBlock);
    putBe32(b, 20 + 8 * i, f.extents[i].blockCount);
  }
  return b;
}

// Only the first eight extents are stored, but by default totalBlocks sums every extent given:
// extents of 4, 4 and 2 blocks give 10.
hfs::Fork makeFork(uint64_t logicalSize, const std::vector<hfs::Extent>& extents, uint32_t totalBlocks) {
  hfs::Fork f;
  f.logicalSize = logicalSize;
  uint32_t blocks = 0;
  for (size_t i = 0; i < extents.size(); ++i) {
    if (i < 8) f.extents[i] = extents[i];
    blocks += extents[i].blockCount;
  }
  f.totalBlocks = totalBlocks ? totalBlocks : blocks;
  return f;
}

Bytes catalogKey(uint32_t parentId, const std::u16string& name) {
  Bytes b(8 + 2 * name.size(), 0);
  // The key length counts the bytes after itself, 6 plus 2 per unit: a 3-unit name gives 12, for
  // 14 bytes in all.
  putBe16(b, 0, static_cast<uint16_t>(6 + 2 * name.size()));
  putBe32(b, 2, parentId);
  putBe16(b, 6, static_cast<uint16_t>(name.size()));
  for (size_t i = 0; i < name.size(); ++i) putBe16(b, 8 + 2 * i, name[i]);
  return b;
}

namespace {
// Folder and file bodies share this head: type at 0, id at 8, five dates from 12 to 28, fixed
// values 501 and 20 in the owner and group fields at 32 and 36, and the mode at 42.
Bytes commonRecord(uint16_t type, size_t size, uint32_t id, const Dates& d, uint16_t fileMode) {
  Bytes r(size, 0);
  putBe16(r, 0, type);
  putBe32(r, 8, id);
  putBe32(r, 12, d.create);
  putBe32(r, 16, d.contentMod);
  putBe32(r, 20, d.attributeMod);
  putBe32(r, 24, d.access);
  putBe32(r, 28, d.backup);
  putBe32(r, 32, 501);
  putBe32(r, 36, 20);
  putBe16(r, 42, fileMode);
  return r;
}
Bytes join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
}  // namespace

Bytes folderRecord(uint32_t parentId, const std::u16string& name, uint32_t folderId, const Dates& d, uint16_t fileMode) {
  // A folder body is 88 bytes.
  return join(catalogKey(parentId, name), commonRecord(1, 88, folderId, d, fileMode));
}

Bytes fileRecord(uint32_t parentId, const std::u16string& name, uint32_t fileId, const hfs::Fork& data, const Dates& d,
                 uint16_t fileMode) {
  Bytes r = commonRecord(2, 248, fileId, d, fileMode);
  const Bytes f = forkBytes(data);
  // The data fork starts at body offset 88, right after the common head.
  std::copy(f.begin(), f.end(), r.begin() + 88);
  return join(catalogKey(parentId, name), r);
}

Bytes fileRecord(uint32_t parentId, const std::u16string& name, uint32_t fileId, const hfs::Fork& data,
                 const FileFields& fields) {
  // The base record is built with default dates and mode, then patched; at is where the 248-byte
  // body begins after the variable-length key.
  Bytes r = fileRecord(parentId, name, fileId, data);
  const size_t at = r.size() - 248;  // the record follows the key
  putBe16(r, at + 2, fields.flags);
  // The owner flags byte at 41 sits just before the mode at 42.
  r[at + 41] = fields.ownerFlags;
  putBe32(r, at + 44, fields.special);
  putBe32(r, at + 48, fields.fileType);
  putBe32(r, at + 52, fields.fileCreator);
  const Bytes f = forkBytes(fields.resource);
  // The resource fork follows the data fork's 80 bytes, at body offset 168.
  std::copy(f.begin(), f.end(), r.begin() + static_cast<std::ptrdiff_t>(at + 168));
  return r;
}

Bytes fileLinkRecord(uint32_t parentId, const std::u16string& name, uint32_t fileId, uint32_t target) {
  // A link has an empty data fork, flags 0x22, the target number in the special field, and fixed
  // Finder type and creator codes.
  return fileRecord(parentId, name, fileId, makeFork(0, {}), FileFields{0x22, 0, target, 0x686C6E6B, 0x6866732B, {}});
}

Bytes folderLinkRecord(uint32_t parentId, const std::u16string& name, uint32_t fileId, uint32_t target) {
  return fileRecord(parentId, name, fileId, makeFork(0, {}), FileFields{0x22, 0, target, 0x66647270, 0x4D414353, {}});
}

Bytes attributeRecord(uint32_t fileId, const std::u16string& name, const Bytes& value) {
  // The key takes 14 + 2n bytes, then comes a 16-byte inline header, the value, and one pad byte
  // when the value's length is odd, so the record size stays even.
  Bytes b(14 + 2 * name.size() + 16 + value.size() + (value.size() % 2), 0);
  putBe16(b, 0, static_cast<uint16_t>(12 + 2 * name.size()));
  putBe32(b, 4, fileId);
  putBe16(b, 12, static_cast<uint16_t>(name.size()));
  for (size_t i = 0; i < name.size(); ++i) putBe16(b, 14 + 2 * i, name[i]);
  const size_t at = 14 + 2 * name.size();
  // The record type opens the body, the value size is at +12, and the value starts at +16.
  putBe32(b, at, 0x10);
  putBe32(b, at + 12, static_cast<uint32_t>(value.size()));
  std::copy(value.begin(), value.end(), b.begin() + static_cast<std::ptrdiff_t>(at + 16));
  return b;
}

Bytes decmpfsValue(uint32_t type, uint64_t size, const Bytes& payload) {
  // The magic is written as raw bytes, and type and size follow little-endian, unlike the
  // big-endian structures around them.
  Bytes b = {'f', 'p', 'm', 'c'};
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(type >> (8 * i)));
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(size >> (8 * i)));
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

Bytes zlibCompress(const Bytes& data) {
  // compressBound gives the worst-case size; the buffer is shrunk to what compress2 actually
  // wrote, and any zlib error throws.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  Bytes out(size);
  if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9) != Z_OK)
    throw std::runtime_error("zlib failed");
  out.resize(size);
  return out;
}

Bytes chunkedResourceFork(const std::vector<Bytes>& chunks) {
  auto putLe32 = [](Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
  };
  // The chunk table is little-endian: a count, then an offset (from the table's start) and a size
  // per chunk. Chunks of 100 and 60 bytes give a 20-byte table and offsets 20 and 120.
  Bytes table(4 + 8 * chunks.size(), 0);
  putLe32(table, 0, static_cast<uint32_t>(chunks.size()));
  uint32_t offset = static_cast<uint32_t>(table.size());
  for (size_t i = 0; i < chunks.size(); ++i) {
    putLe32(table, 4 + 8 * i, offset);
    putLe32(table, 8 + 8 * i, static_cast<uint32_t>(chunks[i].size()));
    offset += static_cast<uint32_t>(chunks[i].size());
  }
  for (const Bytes& c : chunks) table.insert(table.end(), c.begin(), c.end());
  const auto body = static_cast<uint32_t>(table.size());
  Bytes fork(0x100 + 4, 0);
  // The resource header is big-endian: data at 0x100, the map after the data, a data length of 4 +
  // body counting the length prefix written at 0x100, and a 50-byte map.
  putBe32(fork, 0, 0x100);
  putBe32(fork, 4, 0x100 + 4 + body);
  putBe32(fork, 8, 4 + body);
  putBe32(fork, 12, 50);
  putBe32(fork, 0x100, body);
  fork.insert(fork.end(), table.begin(), table.end());
  Bytes map(50, 0);
  // The map starts with a copy of the 16-byte resource header.
  std::copy(fork.begin(), fork.begin() + 16, map.begin());
  fork.insert(fork.end(), map.begin(), map.end());
  return fork;
}

Bytes threadRecord(uint16_t type, uint32_t id, uint32_t parentId, const std::u16string& name) {
  Bytes r(10 + 2 * name.size(), 0);
  putBe16(r, 0, type);
  putBe32(r, 4, parentId);
  putBe16(r, 8, static_cast<uint16_t>(name.size()));
  for (size_t i = 0; i < name.size(); ++i) putBe16(r, 10 + 2 * i, name[i]);
  // The thread key is the object's own id with an empty name; the body carries the parent and name
  // it points back to.
  return join(catalogKey(id, u""), r);
}

Bytes extentRecord(uint8_t forkType, uint32_t fileId, uint32_t startBlock, const hfs::ExtentRecord& extents) {
  // The key has length 10, then fork type, one pad byte, file id and start block; eight extent
  // pairs of 8 bytes follow.
  Bytes b(12 + 64, 0);
  putBe16(b, 0, 10);
  b[2] = forkType;
  putBe32(b, 4, fileId);
  putBe32(b, 8, startBlock);
  for (size_t i = 0; i < 8; ++i) {
    putBe32(b, 12 + 8 * i, extents[i].startBlock);
    putBe32(b, 16 + 8 * i, extents[i].blockCount);
  }
  return b;
}

Bytes node(uint32_t nodeSize, int8_t kind, uint8_t height, uint32_t fLink, const std::vector<Bytes>& records) {
  Bytes n(nodeSize, 0);
  putBe32(n, 0, fLink);
  n[8] = static_cast<uint8_t>(kind);
  n[9] = height;
  putBe16(n, 10, static_cast<uint16_t>(records.size()));
  size_t at = 14;
  for (size_t i = 0; i < records.size(); ++i) {
    // Record offsets are written backward from the node's end, with one extra slot for the
    // free-space offset. Each record must end before that table, or the call throws. A 512-byte
    // node with 2 records keeps slots at 510, 508 and 506, so its records must end by 506.
    if (at + records[i].size() > nodeSize - 2 * (records.size() + 1)) throw std::length_error("node overflows");
    putBe16(n, nodeSize - 2 * (i + 1), static_cast<uint16_t>(at));
    std::copy(records[i].begin(), records[i].end(), n.begin() + static_cast<std::ptrdiff_t>(at));
    at += records[i].size();
  }
  putBe16(n, nodeSize - 2 * (records.size() + 1), static_cast<uint16_t>(at));  // free space
  return n;
}

Bytes headerNode(uint32_t nodeSize, uint32_t totalNodes, uint32_t firstLeaf, uint32_t lastLeaf, uint32_t rootNode,
                 uint16_t depth) {
  Bytes h(106, 0);
  // The header record holds depth, root node, first and last leaf, node size, the maximum key
  // length field and total nodes, at the offsets set out by TN1150.
  putBe16(h, 0, depth);
  putBe32(h, 2, rootNode);
  putBe32(h, 10, firstLeaf);
  putBe32(h, 14, lastLeaf);
  putBe16(h, 18, static_cast<uint16_t>(nodeSize));
  putBe16(h, 20, 516);
  putBe32(h, 22, totalNodes);
  const Bytes user(128, 0);
  // The map record takes whatever the descriptor, header and user records and the four 2-byte
  // offsets leave. A 4096-byte node gets 3840, which fills the node exactly.
  const Bytes map(nodeSize - 14 - 106 - 128 - 8, 0);
  return node(nodeSize, 1, 0, 0, {h, user, map});
}

HfsImage::HfsImage(uint32_t bs, uint32_t totalBlocks) : blockSize(bs), bytes(uint64_t{bs} * totalBlocks, 0) {
  Bytes& b = bytes;
  // The signature goes at byte 1024 with version 4, block size at +40 and total blocks at +44; the
  // image needs enough blocks to cover the header.
  b[1024] = 'H';
  b[1025] = '+';
  putBe16(b, 1026, 4);
  putBe32(b, 1024 + 40, bs);
  putBe32(b, 1024 + 44, totalBlocks);
}

void HfsImage::writeHeader(const hfs::Fork& extentsFile, const hfs::Fork& catalogFile) {
  // The extents and catalog fork descriptions sit 80 bytes apart in the header, and the attributes
  // fork follows at +352.
  writeAt(1024 + 192, forkBytes(extentsFile));
  writeAt(1024 + 272, forkBytes(catalogFile));
}

void HfsImage::writeAttributesFork(const hfs::Fork& attributesFile) { writeAt(1024 + 352, forkBytes(attributesFile)); }

void HfsImage::writeAt(uint64_t at, const Bytes& data) {
  // The whole write is refused before any byte is copied.
  if (at + data.size() > bytes.size()) throw std::out_of_range("past the volume");
  std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

void HfsImage::writeFile(const std::vector<hfs::Extent>& extents, uint64_t fileByte, const Bytes& data) {
  for (size_t i = 0; i < data.size(); ++i) {
    // Each byte is mapped on its own: its file block is found by walking the extents and adding up
    // the blocks before each one. With 512-byte blocks and extents {10,2},{40,1}, file byte 1100
    // falls in file block 2, which is block 40 at offset 76, so volume byte 20556.
    uint64_t block = (fileByte + i) / blockSize, first = 0;
    bool placed = false;
    for (const hfs::Extent& e : extents) {
      if (block < first + e.blockCount) {
        bytes.at((e.startBlock + (block - first)) * blockSize + (fileByte + i) % blockSize) = data[i];
        placed = true;
        break;
      }
      first += e.blockCount;
    }
    // A byte beyond every extent throws out_of_range, but the bytes before it have already been
    // written.
    if (!placed) throw std::out_of_range("past the file's extents");
  }
}

}  // namespace brindle::test::hfsb
