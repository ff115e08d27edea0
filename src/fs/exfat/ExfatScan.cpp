// The standard scan: boot sector, allocation table lookups, the directory
// walk from the root, and the links between records.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/ByteReader.h"
#include "fs/exfat/ExfatLayout.h"
#include "fs/exfat/ExfatParser.h"

namespace brindle {

using namespace exfat_layout;

namespace {
constexpr int kMaxDepth = 256;
constexpr uint64_t kFatWindow = 65536;
}  // namespace

ExfatParser::ExfatParser(VolumeView view) : view_(std::move(view)) {}

bool ExfatParser::readBytes(uint64_t position, std::span<uint8_t> out) const {
  return !out.empty() && view_.read(position, out);
}

bool ExfatParser::readBootSector() {
  std::vector<uint8_t> sector(kBootSectorSize, 0);
  readBytes(0, sector);
  boot_ = boot::exfatBootSector(sector);
  bootFromBackup_ = false;
  if (!boot_) {
    // The backup boot region repeats the main one from sector 12 (in units
    // of the volume's sector size, which the backup itself states).
    for (uint64_t sectorSize : {512u, 1024u, 2048u, 4096u}) {
      if (!readBytes(kBackupBootSector * sectorSize, sector)) continue;
      auto g = boot::exfatBootSector(sector);
      if (g && g->bytesPerSector() == sectorSize) {
        boot_ = g;
        bootFromBackup_ = true;
        if (job_) job_->diagnose("the main boot sector is damaged; the backup boot sector was used");
        break;
      }
    }
  }
  if (!boot_) return false;
  // The volume reaches as far as its boot sector says (never past the disk).
  if (boot_->sizeBytes() > view_.size()) view_ = view_.resized(boot_->sizeBytes());
  clusterSize_ = boot_->clusterSize();
  tableOffset_ = uint64_t{boot_->fatOffset} * boot_->bytesPerSector();
  heapOffset_ = uint64_t{boot_->heapOffset} * boot_->bytesPerSector();
  rootCluster_ = boot_->rootCluster;
  deriveLimits();
  return true;
}

// The cluster count bounds every chain: the clusters that fit between the
// heap and the volume's end, never below what the boot sector says exists.
void ExfatParser::deriveLimits() {
  const uint64_t volumeSize = view_.size();
  clusterLimit_ =
      clusterSize_ && volumeSize > heapOffset_ ? (volumeSize - heapOffset_) / clusterSize_ + kFirstCluster : 0;
  if (boot_ && !advanced_)
    clusterLimit_ = std::max<uint64_t>(clusterLimit_, uint64_t{boot_->clusterCount} + kFirstCluster);
  if (boot_ && advanced_ && clusterLimit_ == 0) clusterLimit_ = uint64_t{boot_->clusterCount} + kFirstCluster;
  std::lock_guard lock(fatWindowMutex_);
  fatWindowAt_ = UINT64_MAX;
}

std::optional<uint64_t> ExfatParser::clusterPosition(uint64_t cluster) const {
  if (cluster < kFirstCluster || cluster >= clusterLimit_ || clusterSize_ == 0) return std::nullopt;
  const uint64_t index = cluster - kFirstCluster;
  if (index > (UINT64_MAX - heapOffset_) / clusterSize_) return std::nullopt;
  return heapOffset_ + index * clusterSize_;
}

std::optional<uint64_t> ExfatParser::clusterOf(uint64_t position) const {
  if (position < heapOffset_ || clusterSize_ == 0) return std::nullopt;
  const uint64_t c = (position - heapOffset_) / clusterSize_ + kFirstCluster;
  if (c >= clusterLimit_) return std::nullopt;
  return c;
}

uint32_t ExfatParser::nextCluster(uint32_t cluster) const {
  if (driveFormatted_ || cluster < kFirstCluster || cluster >= clusterLimit_) return kEndOfChain;
  const uint64_t at = tableOffset_ + 4ull * cluster;
  std::lock_guard lock(fatWindowMutex_);
  if (fatWindowAt_ == UINT64_MAX || at < fatWindowAt_ || at + 4 > fatWindowAt_ + fatWindow_.size()) {
    fatWindowAt_ = at / 512 * 512;
    fatWindow_.assign(kFatWindow, 0);
    readBytes(fatWindowAt_, fatWindow_);  // past the volume's end it reads as zeros
  }
  ByteReader r(fatWindow_);
  return r.le32(static_cast<size_t>(at - fatWindowAt_));
}

// The clusters of an allocation-table chain as runs of consecutive clusters,
// at most maxClusters of them. A deleted entry's chain is usually freed
// (its first entry reads 0): then its clusters are taken as consecutive.
void ExfatParser::chainRuns(uint32_t first, uint64_t maxClusters, bool deletedFallback,
                            std::vector<Run>& runs) const {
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
      const uint64_t rest = std::min<uint64_t>(maxClusters - 1, clusterLimit_ - c - 1);
      runs.back().count += rest;
      return;
    }
    if (next < kFirstCluster || next >= kBadCluster || next >= clusterLimit_ || seen.count(next)) return;
    c = next;
  }
}

// Where a directory's entries lie: the root follows its chain; a NoFatChain
// directory is contiguous for its DataLength; any other follows its chain
// for at most its DataLength.
std::vector<ExfatParser::Run> ExfatParser::directoryRuns(const ExFatEntryRecord* stream,
                                                         uint32_t firstCluster) const {
  std::vector<Run> runs;
  if (!clusterPosition(firstCluster)) return runs;
  const uint64_t capClusters = std::max<uint64_t>(1, kMaxDirectoryBytes / clusterSize_);
  if (!stream) {
    chainRuns(firstCluster, std::min<uint64_t>(capClusters, clusterLimit_), false, runs);
    return runs;
  }
  if (!stream->allocated()) return runs;
  const uint64_t wanted = std::clamp<uint64_t>((stream->dataLength + clusterSize_ - 1) / clusterSize_, 1, capClusters);
  if (stream->noFatChain() || driveFormatted_) {
    runs.push_back({firstCluster, std::min<uint64_t>(wanted, clusterLimit_ - firstCluster)});
    return runs;
  }
  chainRuns(firstCluster, wanted, stream->deleted(), runs);
  return runs;
}

int64_t ExfatParser::append(ExFatEntryRecord record, int64_t parent) {
  record.parentIndex = parent;
  record.selfIndex = static_cast<int64_t>(records_.size());
  records_.push_back(std::move(record));
  return records_.back().selfIndex;
}

ExFatEntryRecord ExfatParser::placeholder(const char* name, bool folder) const {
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
void ExfatParser::walkDirectory(const std::vector<Run>& runs, int64_t parent, int depth) {
  std::vector<std::pair<ExFatEntryRecord, uint64_t>> sets;
  {
    uint64_t total = 0;
    for (const Run& r : runs) total += r.count;
    std::vector<uint8_t> bytes(static_cast<size_t>(total * clusterSize_), 0);
    std::vector<uint64_t> starts;  // volume position of each cluster of `bytes`
    size_t at = 0;
    for (const Run& r : runs) {
      const auto pos = clusterPosition(r.first);
      if (!pos) break;
      if (!readBytes(*pos, std::span(bytes).subspan(at, static_cast<size_t>(r.count * clusterSize_))) && job_)
        job_->diagnose("a directory could not be read whole (cluster " + std::to_string(r.first) + ")");
      for (uint64_t i = 0; i < r.count; ++i) starts.push_back(*pos + i * clusterSize_);
      at += static_cast<size_t>(r.count * clusterSize_);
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
      const uint64_t position = starts[off / clusterSize_] + off % clusterSize_;
      set->record.entryPosition = position;
      sets.emplace_back(std::move(set->record), position);
      off += set->slots * kEntrySize;
    }
  }
  for (auto& [rec, position] : sets) {
    if (stopping()) return;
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
void ExfatParser::descend(int64_t index, int depth) {
  if (depth > kMaxDepth) return;
  const ExFatEntryRecord rec = records_[static_cast<size_t>(index)];
  if (!clusterPosition(rec.firstCluster) || !walkedDirectories_.insert(rec.firstCluster).second) return;
  walkDirectory(directoryRuns(&rec, rec.firstCluster), index, depth);
}

void ExfatParser::walkDeferred() {
  while (!deferred_.empty() && !stopping()) {
    const auto [index, depth] = deferred_.front();
    deferred_.pop_front();
    descend(index, depth);
  }
}

// The root's first cluster must lie on the volume; the walk follows the
// root's whole chain.
bool ExfatParser::loadRootDirectory() { return clusterPosition(rootCluster_).has_value(); }

void ExfatParser::scanRoot() {
  records_.clear();
  handledSets_.clear();
  walkedDirectories_.clear();
  deferred_.clear();
  append(placeholder(kDummyName, true), 0);
  walkedDirectories_.insert(rootCluster_);
  walkDirectory(directoryRuns(nullptr, rootCluster_), 0, 0);
  walkDeferred();
}

void ExfatParser::linkRecords() {
  links_.reset(records_.size());
  // Record 0, the placeholder root, is never anyone's child.
  for (size_t i = 1; i < records_.size(); ++i) links_.append(records_[i].parentIndex, static_cast<int64_t>(i));
}

bool ExfatParser::emptyPlaceholder(int64_t index) const {
  if (!usable(index)) return false;
  const ExFatEntryRecord& r = records_[static_cast<size_t>(index)];
  return r.entryPosition == 0 && !links_.hasChildren(index) && r.name == kOrphanName;
}

}  // namespace brindle
