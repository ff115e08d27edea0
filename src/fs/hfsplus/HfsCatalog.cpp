// Finding the catalog's leaf nodes (through the B-tree, or by sweeping the
// volume), turning their records into entries and linking the folder tree.
#include <algorithm>
#include <cstdio>
#include <set>
#include <string_view>

#include "base/ByteReader.h"
#include "base/TextCodec.h"
#include "disk/ChunkedSweep.h"
#include "fs/common/LinkedRows.h"
#include "fs/hfsplus/HfsPlusParser.h"
#include "fs/hfsplus/HfsLayout.h"
#include "volumes/BootRecords.h"

namespace brindle {

using namespace hfs_layout;

namespace {
constexpr uint64_t kSweepPiece = 52428800;  // the sweep reads the volume 50 MiB at a time
constexpr size_t kMaxOverflowRecords = 1u << 20;

}  // namespace

HfsPlusParser::HfsPlusParser(VolumeView view) : view_(std::move(view)) {}

void HfsPlusParser::status(const std::string& text) {
  lastStatus_ = text;
  if (job_) job_->setStatus(text);
}

bool HfsPlusParser::readBytes(uint64_t offset, std::span<uint8_t> out) const { return view_.read(offset, out); }

bool HfsPlusParser::readVolumeHeader() {
  std::vector<uint8_t> bytes(kVolumeHeaderSize, 0);
  readBytes(kVolumeHeaderOffset, bytes);
  header_ = hfs::decodeVolumeHeader(bytes).value_or(hfs::VolumeHeader{});
  headerRead_ = true;
  if (!boot::hfsPlusHeader(bytes)) {
    if (job_) job_->diagnose("the volume header does not carry the HFS+ signature");
    return false;
  }
  // The volume reaches as far as its header says (never past the disk).
  const uint64_t size = uint64_t{header_.totalBlocks} * header_.blockSize;
  if (size > view_.size()) view_ = view_.resized(size);
  return true;
}

std::optional<uint64_t> HfsPlusParser::mapFileByte(const std::vector<hfs::Extent>& extents, uint64_t fileByte,
                                          uint64_t* contiguous) const {
  const uint64_t block = fileByte / header_.blockSize;
  uint64_t first = 0;
  for (const hfs::Extent& e : extents) {
    if (block < first + e.blockCount) {
      if (e.startBlock == 0) return std::nullopt;  // a damaged extent: its blocks are lost
      const uint64_t inBlock = fileByte % header_.blockSize;
      if (contiguous) *contiguous = (first + e.blockCount - block) * header_.blockSize - inBlock;
      return (uint64_t{e.startBlock} + (block - first)) * header_.blockSize + inBlock;
    }
    first += e.blockCount;
  }
  return std::nullopt;
}

bool HfsPlusParser::readForkBytes(const std::vector<hfs::Extent>& extents, uint64_t fileByte,
                                  std::span<uint8_t> out) const {
  for (uint64_t done = 0; done < out.size();) {
    uint64_t contiguous = 0;  // up to the end of this extent, which is contiguous on the volume
    const auto at = mapFileByte(extents, fileByte + done, &contiguous);
    if (!at) return false;
    const uint64_t n = std::min<uint64_t>(contiguous, out.size() - done);
    if (!readBytes(*at, out.subspan(done, n))) return false;
    done += n;
  }
  return true;
}

// Node k lies at byte k x nodeSize_ of its file, wherever the fork's extents
// put that byte; a node may run over more than one extent.
bool HfsPlusParser::readNode(const BTreeFile& file, uint32_t number, std::span<uint8_t> out) {
  std::fill(out.begin(), out.end(), 0);
  return readForkBytes(file.extents, uint64_t{number} * out.size(), out);
}

std::vector<hfs::Extent> HfsPlusParser::forkExtents(const hfs::Fork& fork, uint32_t fileId, uint8_t forkType) const {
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
  // Further extents lie in the overflow file, keyed by the fork (0x00 data,
  // 0xFF resource) and the first file block they map.
  for (size_t guard = 0; blocks < fork.totalBlocks && guard < kMaxOverflowRecords; ++guard) {
    if (blocks > UINT32_MAX) break;
    const auto it = overflowExtents_.find({fileId, forkType, static_cast<uint32_t>(blocks)});
    if (it == overflowExtents_.end()) break;
    const uint64_t before = blocks;
    take(it->second);
    if (blocks == before) break;
  }
  return out;
}

std::optional<HfsPlusParser::BTreeFile> HfsPlusParser::openBTree(const hfs::Fork& fork, uint32_t fileId) {
  if (!hfs::validBlockSize(header_.blockSize)) return std::nullopt;
  BTreeFile file;
  file.extents = forkExtents(fork, fileId);
  // The header record lies in the first 120 bytes of node 0, whatever the node size.
  std::vector<uint8_t> head(512, 0);
  if (file.extents.empty() || file.extents[0].startBlock == 0 ||
      !readBytes(uint64_t{file.extents[0].startBlock} * header_.blockSize, head))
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
void HfsPlusParser::walkLeafChain(const BTreeFile& file, F&& onLeaf) {
  const hfs::HeaderRecord& h = file.headerRecord;
  std::vector<uint8_t> node(h.nodeSize, 0);
  std::set<uint32_t> visited;
  for (uint32_t k = h.firstLeafNode; k != 0 && k < h.totalNodes && visited.insert(k).second;) {
    if (stopping()) break;
    if (!readNode(file, k, node)) break;
    const auto d = hfs::decodeNodeDescriptor(node);
    if (!d || d->kind != kLeafNode) break;
    onLeaf(k, *d, std::span<const uint8_t>(node));
    k = d->fLink;
  }
}

bool HfsPlusParser::readExtentsOverflowIndex() {
  if (!headerRead_ || header_.blockSize == 0) return false;
  if (overflowRead_) return true;
  overflowRead_ = true;
  if (header_.extentsFile.logicalSize == 0 || header_.extentsFile.extents[0].blockCount == 0) return true;
  // The extents file maps itself with its own eight extents only.
  BTreeFile file;
  if (!hfs::validBlockSize(header_.blockSize)) return false;
  for (const hfs::Extent& e : header_.extentsFile.extents)
    if (e.blockCount != 0 && e.startBlock != 0) file.extents.push_back(e);
  std::vector<uint8_t> head(512, 0);
  if (file.extents.empty() || file.extents[0].startBlock == 0 ||
      !readBytes(uint64_t{file.extents[0].startBlock} * header_.blockSize, head)) return false;
  const auto d = hfs::decodeNodeDescriptor(head);
  if (!d || d->kind < kLeafNode || d->kind > kMapNode) return false;
  const auto h = hfs::decodeHeaderRecord(head);
  if (!h || !hfs::validNodeSize(h->nodeSize)) return true;  // an empty or unreadable tree maps nothing
  file.headerRecord = *h;
  walkLeafChain(file, [&](uint32_t, const hfs::NodeDescriptor& nd, std::span<const uint8_t> node) {
    for (uint16_t off : hfs::recordOffsets(node, nd.numRecords)) {
      const auto r = hfs::decodeExtentRecord(node, off);
      if (r && overflowExtents_.size() < kMaxOverflowRecords)
        overflowExtents_.emplace(std::make_tuple(r->fileId, r->forkType, r->startBlock), r->extents);
    }
  });
  return true;
}

bool HfsPlusParser::readCatalogIndex() {
  if (!headerRead_ || !hfs::validBlockSize(header_.blockSize)) return false;
  // The catalog's own extents beyond the first eight are in the overflow file.
  uint64_t covered = 0;
  for (const hfs::Extent& e : header_.catalogFile.extents) covered += e.blockCount;
  if (covered < header_.catalogFile.totalBlocks && !readExtentsOverflowIndex()) return false;
  const auto file = openBTree(header_.catalogFile, kCatalogFileId);
  if (!file) return false;
  nodeSize_ = file->headerRecord.nodeSize;
  job_->setRange(0, file->headerRecord.totalNodes, ProgressUnit::Entries);
  int64_t seen = 0;
  walkLeafChain(*file, [&](uint32_t k, const hfs::NodeDescriptor& d, std::span<const uint8_t> node) {
    HfsLeafNode leaf;
    leaf.number = k;
    leaf.descriptor = d;
    leaf.offsets = hfs::recordOffsets(node, d.numRecords);
    decodeRecords(node, leaf);
    leafNodes_.push_back(std::move(leaf));
    job_->setPosition(++seen);
  });
  return true;
}

// The leaf nodes of the extents overflow and attributes files look like
// catalog leaves to the sweep.
bool HfsPlusParser::inExtentsFile(uint64_t volumeByte) const {
  const uint64_t block = volumeByte / header_.blockSize;
  for (const hfs::Fork* fork : {&header_.extentsFile, &header_.attributesFile})
    for (const hfs::Extent& e : fork->extents)
      if (block >= e.startBlock && block - e.startBlock < e.blockCount) return true;
  return false;
}

bool HfsPlusParser::sweepForCatalogNodes() {
  if (!headerRead_ || header_.blockSize == 0) return false;
  swept_ = true;
  if (const auto file = openBTree(header_.catalogFile, kCatalogFileId)) nodeSize_ = file->headerRecord.nodeSize;
  const uint64_t blocks = view_.size() / std::max<uint32_t>(header_.blockSize, 1);
  if (blocks < 1 || !hfs::validBlockSize(header_.blockSize) || !hfs::validNodeSize(nodeSize_)) {
    status("BlockSize not valid .Aborting..");
    return false;
  }
  // Nodes start at multiples of the node size inside the catalog file, which
  // starts on a block: a block boundary when nodes are as large as blocks or
  // larger, else every node size inside a block.
  const uint64_t step = std::min<uint64_t>(nodeSize_, header_.blockSize);
  SweepPlan plan;
  plan.end = blocks * header_.blockSize;
  plan.chunk = kSweepPiece;
  plan.lookahead = nodeSize_;  // a node that starts near a piece's end is read whole
  sweepVolume(view_, plan, *job_, [&](const SweepChunk& chunk) -> uint64_t {
    for (uint64_t off = 0; off < chunk.length && off + nodeSize_ <= chunk.bytes.size(); off += step) {
      const auto node = chunk.bytes.subspan(off, nodeSize_);
      if (!hfs::looksLikeSweptLeaf(node) || inExtentsFile(chunk.offset + off)) continue;
      HfsLeafNode leaf;
      leaf.number = static_cast<int64_t>((chunk.offset + off) / header_.blockSize);
      leaf.volumeOffset = chunk.offset + off;
      leaf.descriptor = hfs::decodeNodeDescriptor(node).value_or(hfs::NodeDescriptor{});
      for (uint16_t o : hfs::recordOffsets(node, leaf.descriptor.numRecords))
        if (o != 0 && o < 32768) leaf.offsets.push_back(o);
      decodeRecords(node, leaf);
      leafNodes_.push_back(std::move(leaf));
    }
    return chunk.offset + chunk.length;
  });
  return true;
}

void HfsPlusParser::addEntry(const hfs::CatalogRecord& r, int64_t node) {
  if (catalogEntries_.count(r.id)) return;  // the first record of an ID wins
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
  e.ownerFlags = r.ownerFlags;
  e.fileMode = r.fileMode;
  e.special = r.special;
  e.textEncoding = r.textEncoding;
  e.dataFork = r.dataFork;
  e.resourceFork = r.resourceFork;
  if (r.recordType == kFileRecord && r.fileType == kFileLinkType && r.fileCreator == kFileLinkCreator)
    e.link = HfsLink::File;
  else if (r.recordType == kFileRecord && r.fileType == kFolderLinkType && r.fileCreator == kFolderLinkCreator)
    e.link = HfsLink::Folder;
  e.node = node;
  catalogEntries_.emplace(r.id, std::move(e));
}

// Only the com.apple.decmpfs attributes are kept: they say how a compressed
// file's data is stored. Attributes of other names are not read.
void HfsPlusParser::readAttributes() {
  if (!headerRead_ || header_.attributesFile.logicalSize == 0 || header_.attributesFile.extents[0].blockCount == 0)
    return;
  const auto file = openBTree(header_.attributesFile, kAttributesFileId);
  if (!file) {
    if (job_) job_->diagnose("the attributes file could not be read: compressed files cannot be saved");
    return;
  }
  static const std::u16string kName = u"com.apple.decmpfs";
  walkLeafChain(*file, [&](uint32_t, const hfs::NodeDescriptor& d, std::span<const uint8_t> node) {
    for (uint16_t off : hfs::recordOffsets(node, d.numRecords)) {
      const auto a = hfs::decodeAttributeRecord(node, off);
      if (!a || a->name != kName || a->recordType != kAttrInlineData || a->startBlock != 0) continue;
      compression_.try_emplace(a->fileId, a->data.begin(), a->data.end());
    }
  });
}

namespace {
// N of "iNode<N>" or "dir_<N>", decimal; nullopt for other names.
std::optional<uint32_t> linkNumber(const std::string& name, std::string_view prefix) {
  if (name.size() <= prefix.size() || name.size() > prefix.size() + 10 || name.compare(0, prefix.size(), prefix) != 0)
    return std::nullopt;
  uint64_t n = 0;
  for (size_t i = prefix.size(); i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(name[i] - '0');
  }
  if (n > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(n);
}
}  // namespace

// Hard links name their targets by number: "iNode<N>" in the file links'
// folder, "dir_<N>" in the folder links' folder. When a store's own record
// was not found (the sweep), the names are taken wherever they are.
void HfsPlusParser::resolveLinks() {
  const std::string fileStore(kFileLinkFolder, kFileLinkFolderLength);
  for (uint32_t id : children(kRootFolderId)) {
    const HfsCatalogEntry& e = catalogEntries_.at(id);
    if (!e.isFolder()) continue;
    if (e.name == fileStore) fileLinkStore_ = id;
    if (e.name == kFolderLinkFolder) folderLinkStore_ = id;
  }
  std::map<uint32_t, uint32_t> files, folders;
  bool anyLinks = false;
  for (const auto& [id, e] : catalogEntries_) {
    if (e.link != HfsLink::None) anyLinks = true;
    if (!e.isFolder() && (fileLinkStore_ == 0 || e.parentId == fileLinkStore_))
      if (const auto n = linkNumber(e.name, kFileLinkPrefix)) files.try_emplace(*n, id);
    if (e.isFolder() && (folderLinkStore_ == 0 || e.parentId == folderLinkStore_))
      if (const auto n = linkNumber(e.name, kFolderLinkPrefix)) folders.try_emplace(*n, id);
  }
  if (!anyLinks) return;
  for (auto& [id, e] : catalogEntries_) {
    if (e.link == HfsLink::None) continue;
    const auto& targets = e.link == HfsLink::File ? files : folders;
    const auto it = targets.find(e.special);
    if (it != targets.end() && it->second != id) e.linkTarget = it->second;
  }
}

void HfsPlusParser::decodeRecords(std::span<const uint8_t> node, HfsLeafNode& leaf) {
  for (uint16_t off : leaf.offsets)
    if (auto r = hfs::decodeCatalogRecord(node, off)) leaf.records.push_back(std::move(*r));
}

void HfsPlusParser::parseLeafRecords() {
  if (!hfs::validNodeSize(nodeSize_)) return;
  int64_t done = 0;
  job_->setRange(0, static_cast<int64_t>(leafNodes_.size()), ProgressUnit::Entries);
  for (HfsLeafNode& leaf : leafNodes_) {
    if (stopping()) break;
    for (const hfs::CatalogRecord& r : leaf.records) addEntry(r, leaf.number);
    std::vector<hfs::CatalogRecord>().swap(leaf.records);  // taken: the entries hold them now
    job_->setPosition(++done);
  }
}

void HfsPlusParser::pushChild(HfsCatalogEntry& parent, HfsCatalogEntry& child) {
  child.nextSibling = parent.firstChild;
  parent.firstChild = child.id;
}

void HfsPlusParser::linkEntries() {
  status("Maintaining Parent Child....");
  // The root folder is the top of the tree even when its record was not found.
  if (!catalogEntries_.count(kRootFolderId)) {
    HfsCatalogEntry root;
    root.recordType = kFolderRecord;
    root.id = kRootFolderId;
    root.parentId = kRootParentId;
    catalogEntries_.emplace(kRootFolderId, root);
  }
  if (swept_ && !catalogEntries_.empty() && catalogEntries_.rbegin()->first > 1 &&
      catalogEntries_.rbegin()->first < UINT32_MAX) {
    HfsCatalogEntry orphan;
    orphan.recordType = kFolderRecord;
    orphan.id = catalogEntries_.rbegin()->first + 1;
    orphan.parentId = kRootFolderId;
    orphan.name = kOrphanName;
    orphanId_ = orphan.id;
    catalogEntries_.emplace(orphan.id, orphan);
  }
  for (auto& [id, e] : catalogEntries_) e.firstChild = e.nextSibling = -1;
  const auto total = static_cast<int64_t>(catalogEntries_.size());
  job_->setRange(0, total, ProgressUnit::Entries);
  int64_t ordinal = 0;
  for (auto& [id, e] : catalogEntries_) {
    ++ordinal;
    job_->advance(ordinal, [&] {
      char text[96];
      std::snprintf(text, sizeof text, "Maintaining Parent Child for record %lld of %lld....",
                    static_cast<long long>(ordinal), static_cast<long long>(total));
      lastStatus_ = text;
      return std::string(text);
    });
    if (id == kRootFolderId) continue;
    const auto p = catalogEntries_.find(e.parentId);
    const bool linkable = e.parentId > 0 && p != catalogEntries_.end() && p->second.isFolder() && p->first != id &&
                          p->second.parentId != id;
    if (linkable) {
      pushChild(p->second, e);
    } else if (swept_ && orphanId_ >= 0 && id != static_cast<uint32_t>(orphanId_)) {
      // Found by the sweep without its folder: kept under ORPHAN_ENTRY.
      e.parentId = static_cast<uint32_t>(orphanId_);
      pushChild(catalogEntries_.at(static_cast<uint32_t>(orphanId_)), e);
    }
  }
}

std::vector<uint32_t> HfsPlusParser::children(uint32_t id) const {
  std::vector<uint32_t> out;
  const HfsCatalogEntry* folder = entry(id);
  if (!folder) return out;
  auto next = [this](int64_t c) {
    const HfsCatalogEntry* child = entry(c);
    return child ? child->nextSibling : kNoRow;
  };
  for (int64_t c : followChain(folder->firstChild, size_t{1} << 32, next))
    if (entry(c)) out.push_back(static_cast<uint32_t>(c));
  return out;
}

const HfsCatalogEntry* HfsPlusParser::entry(int64_t id) const {
  if (id < 0 || id > UINT32_MAX) return nullptr;
  const auto it = catalogEntries_.find(static_cast<uint32_t>(id));
  return it == catalogEntries_.end() ? nullptr : &it->second;
}

}  // namespace brindle
