// Finding the catalog's leaf nodes (through the B-tree, or by sweeping the
// volume), turning their records into entries and linking the folder tree.
#include <algorithm>
#include <cstdio>
#include <set>

#include "fs/common/ByteReader.h"
#include "fs/common/TextCodec.h"
#include "fs/hfsplus/HFSP.h"
#include "fs/hfsplus/HfsLayout.h"

namespace brindle {

using namespace hfs_layout;

namespace {
constexpr uint64_t kSweepPiece = 52428800;  // the sweep reads the volume 50 MiB at a time
constexpr size_t kMaxOverflowRecords = 1u << 20;

std::string foundAtNode(bool folder, int64_t node) {
  char text[96];
  if (folder)
    std::snprintf(text, sizeof text, "found folder at Node %lld", static_cast<long long>(node));
  else
    std::snprintf(text, sizeof text, "found file at Node %lld", static_cast<long long>(node));
  return text;
}
}  // namespace

HFSP::HFSP(ProgressSink& progress, TreeSink& tree, StopFlag& stop) : progress_(progress), tree_(tree), stop_(stop) {}

void HFSP::status(const std::string& text) {
  statusText = text;
  progress_.setStatus(text);
}

bool HFSP::attachReader(readWriteInterface& reader) {
  reader_ = &reader;
  reader.baseOffset = static_cast<int64_t>(volume.startSector * 512);
  rootItem_ = tree_.insertItem(kNoItem, rootFolderName, ItemIcon::Folder, kRootFolderId);
  tree_.expand(rootItem_);
  return true;
}

bool HFSP::readBytes(uint64_t offset, std::span<uint8_t> out) { return reader_ && readAt(*reader_, offset, out); }

bool HFSP::readVolumeHeader() {
  if (!reader_) return false;
  std::vector<uint8_t> bytes(kVolumeHeaderSize, 0);
  readBytes(kVolumeHeaderOffset, bytes);
  header = hfs::decodeVolumeHeader(bytes).value_or(hfs::VolumeHeader{});
  headerRead_ = true;
  return true;
}

std::optional<uint64_t> HFSP::mapFileByte(const std::vector<hfs::Extent>& extents, uint64_t fileByte,
                                          uint64_t* contiguous) const {
  const uint64_t block = fileByte / header.blockSize;
  uint64_t first = 0;
  for (const hfs::Extent& e : extents) {
    if (block < first + e.blockCount) {
      if (e.startBlock == 0) return std::nullopt;  // a damaged extent: its blocks are lost
      const uint64_t inBlock = fileByte % header.blockSize;
      if (contiguous) *contiguous = (first + e.blockCount - block) * header.blockSize - inBlock;
      return (uint64_t{e.startBlock} + (block - first)) * header.blockSize + inBlock;
    }
    first += e.blockCount;
  }
  return std::nullopt;
}

// Node k lies at byte k x nodeSize of its file, wherever the fork's extents
// put that byte; a node may run over more than one extent.
bool HFSP::readNode(const BTreeFile& file, uint32_t number, std::span<uint8_t> out) {
  std::fill(out.begin(), out.end(), 0);
  const uint64_t base = uint64_t{number} * out.size();
  for (uint64_t done = 0; done < out.size();) {
    uint64_t contiguous = 0;  // up to the end of this extent, which is contiguous on the volume
    const auto at = mapFileByte(file.extents, base + done, &contiguous);
    if (!at) return false;
    const uint64_t n = std::min<uint64_t>(contiguous, out.size() - done);
    if (!readBytes(*at, out.subspan(done, n))) return false;
    done += n;
  }
  return true;
}

std::vector<hfs::Extent> HFSP::forkExtents(const hfs::Fork& fork, uint32_t fileId) const {
  std::vector<hfs::Extent> out;
  uint64_t blocks = 0;
  auto take = [&](const hfs::ExtentRecord& record) {
    for (const hfs::Extent& e : record) {
      if (e.blockCount == 0 || blocks >= fork.totalBlocks) break;
      // An extent starting at block 0 (the boot blocks) is damage: it stays
      // in the list as lost blocks, so the extents after it keep their place.
      out.push_back(e);
      blocks += e.blockCount;
    }
  };
  take(fork.extents);
  // Further extents lie in the overflow file, keyed by the first file block
  // they map; only data-fork records (fork type 0x00) belong to the data.
  for (size_t guard = 0; blocks < fork.totalBlocks && guard < kMaxOverflowRecords; ++guard) {
    if (blocks > UINT32_MAX) break;
    const auto it = overflowExtents.find({fileId, kDataFork, static_cast<uint32_t>(blocks)});
    if (it == overflowExtents.end()) break;
    const uint64_t before = blocks;
    take(it->second);
    if (blocks == before) break;
  }
  return out;
}

std::optional<HFSP::BTreeFile> HFSP::openBTree(const hfs::Fork& fork, uint32_t fileId) {
  if (!hfs::validBlockSize(header.blockSize)) return std::nullopt;
  BTreeFile file;
  file.extents = forkExtents(fork, fileId);
  // The header record lies in the first 120 bytes of node 0, whatever the node size.
  std::vector<uint8_t> head(512, 0);
  if (file.extents.empty() || file.extents[0].startBlock == 0 ||
      !readBytes(uint64_t{file.extents[0].startBlock} * header.blockSize, head))
    return std::nullopt;
  const auto d = hfs::decodeNodeDescriptor(head);
  const auto h = hfs::decodeHeaderRecord(head);
  if (!d || !h || d->kind != kHeaderNode || !hfs::validNodeSize(h->nodeSize)) return std::nullopt;
  file.headerRecord = *h;
  return file;
}

// Follows the leaf chain from the header's first leaf through fLink: only
// nodes in use are on it, so free nodes with stale records are never read.
template <class F>
void HFSP::walkLeafChain(const BTreeFile& file, F&& onLeaf) {
  const hfs::HeaderRecord& h = file.headerRecord;
  std::vector<uint8_t> node(h.nodeSize, 0);
  std::set<uint32_t> visited;
  for (uint32_t k = h.firstLeafNode; k != 0 && k < h.totalNodes && visited.insert(k).second;) {
    if (stop_) break;
    if (!readNode(file, k, node)) break;
    const auto d = hfs::decodeNodeDescriptor(node);
    if (!d || d->kind != kLeafNode) break;
    onLeaf(k, *d, std::span<const uint8_t>(node));
    k = d->fLink;
  }
}

bool HFSP::readExtentsOverflowIndex() {
  if (!headerRead_ || header.blockSize == 0) return false;
  if (overflowRead_) return true;
  overflowRead_ = true;
  if (header.extentsFile.logicalSize == 0 || header.extentsFile.extents[0].blockCount == 0) return true;
  // The extents file maps itself with its own eight extents only.
  BTreeFile file;
  if (!hfs::validBlockSize(header.blockSize)) return false;
  for (const hfs::Extent& e : header.extentsFile.extents)
    if (e.blockCount != 0 && e.startBlock != 0) file.extents.push_back(e);
  std::vector<uint8_t> head(512, 0);
  if (file.extents.empty() || file.extents[0].startBlock == 0 ||
      !readBytes(uint64_t{file.extents[0].startBlock} * header.blockSize, head)) return false;
  const auto d = hfs::decodeNodeDescriptor(head);
  if (!d || d->kind < kLeafNode || d->kind > kMapNode) return false;
  const auto h = hfs::decodeHeaderRecord(head);
  if (!h || !hfs::validNodeSize(h->nodeSize)) return true;  // an empty or unreadable tree maps nothing
  file.headerRecord = *h;
  walkLeafChain(file, [&](uint32_t, const hfs::NodeDescriptor& nd, std::span<const uint8_t> node) {
    for (uint16_t off : hfs::recordOffsets(node, nd.numRecords)) {
      const auto r = hfs::decodeExtentRecord(node, off);
      if (r && overflowExtents.size() < kMaxOverflowRecords)
        overflowExtents.emplace(std::make_tuple(r->fileId, r->forkType, r->startBlock), r->extents);
    }
  });
  return true;
}

bool HFSP::readCatalogIndex() {
  if (!headerRead_ || !hfs::validBlockSize(header.blockSize)) return false;
  // The catalog's own extents beyond the first eight are in the overflow file.
  uint64_t covered = 0;
  for (const hfs::Extent& e : header.catalogFile.extents) covered += e.blockCount;
  if (covered < header.catalogFile.totalBlocks && !readExtentsOverflowIndex()) return false;
  const auto file = openBTree(header.catalogFile, kCatalogFileId);
  if (!file) return false;
  nodeSize = file->headerRecord.nodeSize;
  progress_.setRange(0, file->headerRecord.totalNodes);
  int64_t seen = 0;
  walkLeafChain(*file, [&](uint32_t k, const hfs::NodeDescriptor& d, std::span<const uint8_t> node) {
    HfsLeafNode leaf;
    leaf.number = k;
    leaf.descriptor = d;
    leaf.offsets = hfs::recordOffsets(node, d.numRecords);
    decodeRecords(node, leaf);
    leafNodes.push_back(std::move(leaf));
    progress_.setPosition(++seen);
  });
  stop_ = false;
  return true;
}

// The extents overflow file's leaf nodes look like catalog leaves to the sweep.
bool HFSP::inExtentsFile(uint64_t volumeByte) const {
  const uint64_t block = volumeByte / header.blockSize;
  for (const hfs::Extent& e : header.extentsFile.extents)
    if (block >= e.startBlock && block - e.startBlock < e.blockCount) return true;
  return false;
}

bool HFSP::sweepForCatalogNodes() {
  if (!headerRead_ || header.blockSize == 0) return false;
  swept_ = true;
  if (const auto file = openBTree(header.catalogFile, kCatalogFileId)) nodeSize = file->headerRecord.nodeSize;
  // The size text holds whole megabytes, rounded down: the header's block
  // count is taken when it lies within that last megabyte.
  const uint64_t megabytes = sizeTextMegabytes(volume.sizeText);
  uint64_t blocks = megabytes * 1048576 / std::max<uint32_t>(header.blockSize, 1);
  if (uint64_t{header.totalBlocks} * header.blockSize <= (megabytes + 1) * 1048576)
    blocks = std::max<uint64_t>(blocks, header.totalBlocks);
  if (blocks < 1 || !hfs::validBlockSize(header.blockSize) || !hfs::validNodeSize(nodeSize)) {
    status("BlockSize not valid .Aborting..");
    return false;
  }
  // Nodes start at multiples of the node size inside the catalog file, which
  // starts on a block: a block boundary when nodes are as large as blocks or
  // larger, else every node size inside a block.
  const uint64_t step = std::min<uint64_t>(nodeSize, header.blockSize);
  const uint64_t volumeBytes = blocks * header.blockSize;
  const uint64_t pieces = (volumeBytes + kSweepPiece - 1) / kSweepPiece;
  progress_.setRange(0, static_cast<int64_t>(blocks));
  std::vector<uint8_t> buffer;
  for (uint64_t p = 0; p < pieces && !stop_; ++p) {
    const uint64_t start = p * kSweepPiece;
    // One node more than the piece, so a node that starts near its end is whole.
    const uint64_t length = std::min<uint64_t>(kSweepPiece + nodeSize, volumeBytes - start);
    buffer.assign(length, 0);
    readBytes(start, buffer);
    const uint64_t tested = std::min<uint64_t>(kSweepPiece, volumeBytes - start);
    for (uint64_t off = 0; off < tested && off + nodeSize <= length; off += step) {
      const auto node = std::span<const uint8_t>(buffer).subspan(off, nodeSize);
      if (!hfs::looksLikeSweptLeaf(node) || inExtentsFile(start + off)) continue;
      HfsLeafNode leaf;
      leaf.number = static_cast<int64_t>((start + off) / header.blockSize);
      leaf.volumeOffset = start + off;
      leaf.descriptor = hfs::decodeNodeDescriptor(node).value_or(hfs::NodeDescriptor{});
      for (uint16_t o : hfs::recordOffsets(node, leaf.descriptor.numRecords))
        if (o != 0 && o < 32768) leaf.offsets.push_back(o);
      decodeRecords(node, leaf);
      leafNodes.push_back(std::move(leaf));
    }
    progress_.setPosition(static_cast<int64_t>(std::min(blocks, (start + tested) / header.blockSize)));
  }
  stop_ = false;
  return true;
}

void HFSP::addEntry(const hfs::CatalogRecord& r, int64_t node) {
  if (catalogEntries.count(r.id)) return;  // the first record of an ID wins
  HfsCatalogEntry e;
  e.recordType = r.recordType;
  e.id = r.id;
  e.parentId = r.parentId;
  e.name = text::toUtf8(r.name);
  e.createDate = r.createDate;
  e.contentModDate = r.contentModDate;
  e.attributeModDate = r.attributeModDate;
  e.accessDate = r.accessDate;
  e.backupDate = r.backupDate;
  e.ownerId = r.ownerId;
  e.groupId = r.groupId;
  e.fileMode = r.fileMode;
  e.textEncoding = r.textEncoding;
  e.dataFork = r.dataFork;
  e.node = node;
  catalogEntries.emplace(r.id, std::move(e));
}

void HFSP::decodeRecords(std::span<const uint8_t> node, HfsLeafNode& leaf) {
  for (uint16_t off : leaf.offsets)
    if (auto r = hfs::decodeCatalogRecord(node, off)) leaf.records.push_back(std::move(*r));
}

void HFSP::parseLeafRecords() {
  if (!hfs::validNodeSize(nodeSize)) return;
  int64_t done = 0;
  progress_.setRange(0, static_cast<int64_t>(leafNodes.size()));
  for (HfsLeafNode& leaf : leafNodes) {
    if (stop_) break;
    for (const hfs::CatalogRecord& r : leaf.records) addEntry(r, leaf.number);
    std::vector<hfs::CatalogRecord>().swap(leaf.records);  // taken: the entries hold them now
    progress_.setPosition(++done);
  }
  stop_ = false;
}

void HFSP::pushChild(HfsCatalogEntry& parent, HfsCatalogEntry& child) {
  child.nextSibling = parent.firstChild;
  parent.firstChild = child.id;
}

void HFSP::linkEntries() {
  status("Maintaining Parent Child....");
  // The root folder is the top of the tree even when its record was not found.
  if (!catalogEntries.count(kRootFolderId)) {
    HfsCatalogEntry root;
    root.recordType = kFolderRecord;
    root.id = kRootFolderId;
    root.parentId = kRootParentId;
    catalogEntries.emplace(kRootFolderId, root);
  }
  if (swept_ && !catalogEntries.empty() && catalogEntries.rbegin()->first > 1 &&
      catalogEntries.rbegin()->first < UINT32_MAX) {
    HfsCatalogEntry orphan;
    orphan.recordType = kFolderRecord;
    orphan.id = catalogEntries.rbegin()->first + 1;
    orphan.parentId = kRootFolderId;
    orphan.name = kOrphanName;
    orphanId = orphan.id;
    catalogEntries.emplace(orphan.id, orphan);
  }
  for (auto& [id, e] : catalogEntries) e.firstChild = e.nextSibling = -1;
  const auto total = static_cast<int64_t>(catalogEntries.size());
  progress_.setRange(0, total);
  int64_t ordinal = 0;
  for (auto& [id, e] : catalogEntries) {
    ++ordinal;
    if (ordinal % 1024 == 1 || ordinal == total) {
      char text[96];
      std::snprintf(text, sizeof text, "Maintaining Parent Child for record %lld of %lld....",
                    static_cast<long long>(ordinal), static_cast<long long>(total));
      status(text);
      progress_.setPosition(ordinal);
    }
    if (id == kRootFolderId) continue;
    const auto p = catalogEntries.find(e.parentId);
    const bool linkable = e.parentId > 0 && p != catalogEntries.end() && p->second.isFolder() && p->first != id &&
                          p->second.parentId != id;
    if (linkable) {
      pushChild(p->second, e);
    } else if (swept_ && orphanId >= 0 && id != static_cast<uint32_t>(orphanId)) {
      // Found by the sweep without its folder: kept under ORPHAN_ENTRY.
      e.parentId = static_cast<uint32_t>(orphanId);
      pushChild(catalogEntries.at(static_cast<uint32_t>(orphanId)), e);
    }
  }
}

std::vector<uint32_t> HFSP::childrenOf(uint32_t id) const {
  std::vector<uint32_t> out;
  const HfsCatalogEntry* folder = entry(id);
  if (!folder) return out;
  std::set<int64_t> seen;
  for (int64_t c = folder->firstChild; c >= 0 && seen.insert(c).second;) {
    const HfsCatalogEntry* child = entry(c);
    if (!child) break;
    out.push_back(child->id);
    c = child->nextSibling;
  }
  return out;
}

const HfsCatalogEntry* HFSP::entry(int64_t id) const {
  if (id < 0 || id > UINT32_MAX) return nullptr;
  const auto it = catalogEntries.find(static_cast<uint32_t>(id));
  return it == catalogEntries.end() ? nullptr : &it->second;
}

void HFSP::fillTree() {
  for (uint32_t id : childrenOf(kRootFolderId)) {
    const HfsCatalogEntry& e = catalogEntries.at(id);
    tree_.insertItem(rootItem_, e.name, e.isFolder() ? ItemIcon::Folder : ItemIcon::File, id);
    status(foundAtNode(e.isFolder(), e.node));
  }
  tree_.expand(rootItem_);
}

}  // namespace brindle
