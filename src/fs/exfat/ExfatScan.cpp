// The standard scan: boot sector, allocation table lookups, the directory
// walk from the root, the links between records and the tree's top level.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "fs/common/ByteReader.h"
#include "fs/exfat/ExfatLayout.h"
#include "fs/exfat/Fat64Class.h"

namespace brindle {

using namespace exfat_layout;

namespace {
constexpr int kMaxDepth = 256;
constexpr uint64_t kFatWindow = 65536;
}  // namespace

Fat64Class::Fat64Class(ProgressSink& progress, TreeSink& tree, StopFlag& stop, MessageSink& messages)
    : progress_(progress), tree_(tree), stop_(stop), messages_(messages) {}

bool Fat64Class::attachReader(readWriteInterface& reader) {
  reader_ = &reader;
  reader.baseOffset = static_cast<int64_t>(volume.startSector * 512);
  reader.seek(0);
  rootItem_ = tree_.insertItem(kNoItem, rootFolderName, ItemIcon::Drive, -1);
  return true;
}

bool Fat64Class::readBytes(uint64_t position, std::span<uint8_t> out) {
  if (!reader_ || out.empty()) return false;
  return readAt(*reader_, position, out);
}

bool Fat64Class::checkBootSector() {
  std::vector<uint8_t> sector(kBootSectorSize, 0);
  if (!readBytes(0, sector)) {
    messages_.message("cant read file");
    return false;
  }
  boot = decodeExfatBootSector(sector);
  bootFromBackup = false;
  if (!boot) {
    std::fill(sector.begin(), sector.end(), 0);
    // The backup boot region repeats the main one from sector 12 (in units
    // of the volume's sector size, which the backup itself states).
    for (uint64_t sectorSize : {512u, 1024u, 2048u, 4096u}) {
      if (!readBytes(kBackupBootSector * sectorSize, sector)) continue;
      auto g = decodeExfatBootSector(sector);
      if (g && g->bytesPerSector() == sectorSize) {
        boot = g;
        bootFromBackup = true;
        break;
      }
    }
  }
  if (!boot) return false;
  clusterSize = boot->clusterSize();
  tableOffset = uint64_t{boot->fatOffset} * boot->bytesPerSector();
  heapOffset = uint64_t{boot->heapOffset} * boot->bytesPerSector();
  rootCluster = boot->rootCluster;
  deriveLimits();
  return true;
}

// The cluster count bounds every chain: the clusters that fit between the
// heap and the end of the volume the size text gives, or the boot sector's
// ClusterCount when the text gives nothing (a custom volume), never below
// what the boot sector says exists.
void Fat64Class::deriveLimits() {
  volumeSize = sizeTextMegabytes(volume.sizeText) << 20;
  if (volumeSize == 0 && boot) volumeSize = boot->volumeLength * boot->bytesPerSector();
  clusterLimit = clusterSize && volumeSize > heapOffset ? (volumeSize - heapOffset) / clusterSize + kFirstCluster : 0;
  if (boot && !advanced) clusterLimit = std::max<uint64_t>(clusterLimit, uint64_t{boot->clusterCount} + kFirstCluster);
  if (boot && advanced && clusterLimit == 0) clusterLimit = uint64_t{boot->clusterCount} + kFirstCluster;
  fatWindowAt_ = UINT64_MAX;
}

std::optional<uint64_t> Fat64Class::clusterPosition(uint64_t cluster) const {
  if (cluster < kFirstCluster || cluster >= clusterLimit || clusterSize == 0) return std::nullopt;
  const uint64_t index = cluster - kFirstCluster;
  if (index > (UINT64_MAX - heapOffset) / clusterSize) return std::nullopt;
  return heapOffset + index * clusterSize;
}

std::optional<uint64_t> Fat64Class::clusterOf(uint64_t position) const {
  if (position < heapOffset || clusterSize == 0) return std::nullopt;
  const uint64_t c = (position - heapOffset) / clusterSize + kFirstCluster;
  if (c >= clusterLimit) return std::nullopt;
  return c;
}

uint32_t Fat64Class::nextCluster(uint32_t cluster) {
  if (driveFormatted || cluster < kFirstCluster || cluster >= clusterLimit) return kEndOfChain;
  const uint64_t at = tableOffset + 4ull * cluster;
  if (fatWindowAt_ == UINT64_MAX || at < fatWindowAt_ || at + 4 > fatWindowAt_ + fatWindow_.size()) {
    fatWindowAt_ = at / 512 * 512;
    fatWindow_.assign(kFatWindow, 0);
    fatWindow_.resize(readSome(fatWindowAt_, fatWindow_));  // the disk may end within the window
  }
  ByteReader r(fatWindow_);
  return r.le32(static_cast<size_t>(at - fatWindowAt_));
}

// The clusters of an allocation-table chain as runs of consecutive clusters,
// at most maxClusters of them. A deleted entry's chain is usually freed
// (its first entry reads 0): then its clusters are taken as consecutive.
void Fat64Class::chainRuns(uint32_t first, uint64_t maxClusters, bool deletedFallback, std::vector<Run>& runs) {
  if (maxClusters == 0 || !clusterPosition(first)) return;
  uint64_t c = first;
  std::unordered_set<uint64_t> seen;
  for (uint64_t n = 0; n < maxClusters; ++n) {
    if (!runs.empty() && runs.back().first + runs.back().count == c)
      ++runs.back().count;
    else
      runs.push_back({c, 1});
    seen.insert(c);
    if (n + 1 == maxClusters) break;
    const uint32_t next = nextCluster(static_cast<uint32_t>(c));
    if (n == 0 && next == 0 && deletedFallback) {
      const uint64_t rest = std::min<uint64_t>(maxClusters - 1, clusterLimit - c - 1);
      runs.back().count += rest;
      return;
    }
    if (next < kFirstCluster || next >= kBadCluster || next >= clusterLimit || seen.count(next)) return;
    c = next;
  }
}

// Where a directory's entries lie: the root follows its chain; a NoFatChain
// directory is contiguous for its DataLength; any other follows its chain
// for at most its DataLength.
std::vector<Fat64Class::Run> Fat64Class::directoryRuns(const ExFatEntryRecord* stream, uint32_t firstCluster) {
  std::vector<Run> runs;
  if (!clusterPosition(firstCluster)) return runs;
  const uint64_t capClusters = std::max<uint64_t>(1, kMaxDirectoryBytes / clusterSize);
  if (!stream) {
    chainRuns(firstCluster, std::min<uint64_t>(capClusters, clusterLimit), false, runs);
    return runs;
  }
  if (!stream->allocated()) return runs;
  const uint64_t wanted = std::clamp<uint64_t>((stream->dataLength + clusterSize - 1) / clusterSize, 1, capClusters);
  if (stream->noFatChain() || driveFormatted) {
    runs.push_back({firstCluster, std::min<uint64_t>(wanted, clusterLimit - firstCluster)});
    return runs;
  }
  chainRuns(firstCluster, wanted, stream->deleted(), runs);
  return runs;
}

int64_t Fat64Class::append(ExFatEntryRecord record, int64_t parent) {
  record.parentIndex = parent;
  record.selfIndex = static_cast<int64_t>(records.size());
  record.firstChild = record.nextSibling = -1;
  records.push_back(std::move(record));
  return records.back().selfIndex;
}

ExFatEntryRecord Fat64Class::placeholder(const char* name, bool folder) const {
  ExFatEntryRecord r;
  r.entryType = kTypeFile;
  r.streamType = kTypeStream;
  r.fileAttributes = folder ? kAttrDirectory : 0;
  r.name = name;
  return r;
}

// Reads the directory's clusters, decodes its entry sets, appends them under
// `parent` and walks live subfolders at once (deleted ones wait until every
// live folder has been walked, so a deleted set never claims a live folder's
// clusters).
void Fat64Class::walkDirectory(const std::vector<Run>& runs, int64_t parent, int depth) {
  std::vector<std::pair<ExFatEntryRecord, uint64_t>> sets;
  {
    uint64_t total = 0;
    for (const Run& r : runs) total += r.count;
    std::vector<uint8_t> bytes(static_cast<size_t>(total * clusterSize), 0);
    std::vector<uint64_t> starts;  // volume position of each cluster of `bytes`
    size_t at = 0;
    for (const Run& r : runs) {
      const auto pos = clusterPosition(r.first);
      if (!pos) break;
      readBytes(*pos, std::span(bytes).subspan(at, static_cast<size_t>(r.count * clusterSize)));
      for (uint64_t i = 0; i < r.count; ++i) starts.push_back(*pos + i * clusterSize);
      at += static_cast<size_t>(r.count * clusterSize);
    }
    bytes.resize(at);
    for (size_t off = 0; off + kEntrySize <= bytes.size();) {
      const uint8_t type = bytes[off];
      if (type != kTypeFile && type != kTypeFileDeleted) {
        off += kEntrySize;
        continue;
      }
      auto set = decodeEntrySet(std::span<const uint8_t>(bytes).subspan(off));
      if (!set) {
        off += kEntrySize;
        continue;
      }
      const uint64_t position = starts[off / clusterSize] + off % clusterSize;
      set->record.entryPosition = position;
      sets.emplace_back(std::move(set->record), position);
      off += set->slots * kEntrySize;
    }
  }
  for (auto& [rec, position] : sets) {
    if (stop_.load()) return;
    if (!handledSets_.insert(position).second) continue;
    const bool folder = rec.isFolder(), gone = rec.deleted();
    const int64_t index = append(std::move(rec), parent);
    if (!folder) continue;
    if (gone)
      deferred_.emplace_back(index, depth + 1);
    else
      descend(index, depth + 1);
  }
}

// Walks a folder's clusters once: a folder whose first cluster was walked
// already (a moved or renamed folder leaves its old set behind) is listed
// without children.
void Fat64Class::descend(int64_t index, int depth) {
  if (depth > kMaxDepth) return;
  const ExFatEntryRecord rec = records[static_cast<size_t>(index)];
  if (!clusterPosition(rec.firstCluster) || !walkedDirectories_.insert(rec.firstCluster).second) return;
  walkDirectory(directoryRuns(&rec, rec.firstCluster), index, depth);
}

void Fat64Class::walkDeferred() {
  while (!deferred_.empty() && !stop_.load()) {
    const auto [index, depth] = deferred_.front();
    deferred_.pop_front();
    descend(index, depth);
  }
}

// The root's first cluster, read to show that it can be read; the walk
// itself follows the root's whole chain.
bool Fat64Class::loadRootDirectory() {
  const auto pos = clusterPosition(rootCluster);
  if (!pos) return false;
  rootImage_.assign(static_cast<size_t>(clusterSize), 0);
  readBytes(*pos, rootImage_);
  return true;
}

size_t Fat64Class::scanRoot() {
  records.clear();
  handledSets_.clear();
  walkedDirectories_.clear();
  deferred_.clear();
  append(placeholder(kDummyName, true), 0);
  walkedDirectories_.insert(rootCluster);
  walkDirectory(directoryRuns(nullptr, rootCluster), 0, 0);
  walkDeferred();
  return records.size();
}

void Fat64Class::linkRecords() {
  std::vector<int64_t> last(records.size(), -1);
  for (auto& r : records) r.firstChild = r.nextSibling = -1;
  for (size_t i = 0; i < records.size(); ++i) {
    const int64_t p = records[i].parentIndex;
    if (!usable(p) || p == static_cast<int64_t>(i)) continue;
    // The placeholder root is never anyone's sibling.
    if (records[i].name == kDummyName && i == 0) continue;
    auto& parent = records[static_cast<size_t>(p)];
    if (parent.firstChild < 0)
      parent.firstChild = static_cast<int64_t>(i);
    else
      records[static_cast<size_t>(last[static_cast<size_t>(p)])].nextSibling = static_cast<int64_t>(i);
    last[static_cast<size_t>(p)] = static_cast<int64_t>(i);
  }
}

std::vector<int64_t> Fat64Class::childrenOf(int64_t index) const {
  std::vector<int64_t> out;
  if (!usable(index)) return out;
  for (int64_t c = records[static_cast<size_t>(index)].firstChild; usable(c) && out.size() < records.size();
       c = records[static_cast<size_t>(c)].nextSibling)
    out.push_back(c);
  return out;
}

bool Fat64Class::emptyPlaceholder(int64_t index) const {
  if (!usable(index)) return false;
  const ExFatEntryRecord& r = records[static_cast<size_t>(index)];
  return r.entryPosition == 0 && r.firstChild < 0 && r.name == kOrphanName;
}

void Fat64Class::fillTree() {
  char status[64];
  for (size_t i = 0; i < records.size(); ++i) {
    std::snprintf(status, sizeof status, "filling entry =%d in tree ", static_cast<int>(i));
    progress_.setStatus(status);
    const ExFatEntryRecord& r = records[i];
    if (i == 0 || r.parentIndex != 0 || r.name == kDummyName) continue;
    if (emptyPlaceholder(static_cast<int64_t>(i))) continue;
    const ItemId item =
        tree_.insertItem(rootItem_, r.name, r.isFolder() ? ItemIcon::Folder : ItemIcon::File, static_cast<int64_t>(i));
    if (r.deleted()) tree_.setItemColor(item, kDeletedColor);
  }
  tree_.expand(rootItem_);
}

}  // namespace brindle
