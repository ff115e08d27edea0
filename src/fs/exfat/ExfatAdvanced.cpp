// The advanced scan: allocation-table and cluster-heap candidates found by
// their signatures, a sweep of the volume for entry sets, and records built
// from what the sweep found with the geometry the user chose.
#include <algorithm>
#include <cstdio>
#include <map>

#include "base/ByteReader.h"
#include "fs/exfat/ExfatLayout.h"
#include "disk/ChunkedSweep.h"
#include "fs/exfat/ExfatParser.h"

namespace brindle {

using namespace exfat_layout;

namespace {
constexpr uint64_t kChunk = 10485760;           // the candidate searches read 10 MiB at a time
constexpr uint64_t kSweepChunk = 1048576;        // the entry sweep reads 1 MiB at a time
constexpr uint64_t kSetReach = 19 * kEntrySize;  // the most a set can reach past its File entry
constexpr size_t kMaxEntryCandidates = 1u << 24;

bool allZero(std::span<const uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// The tests a File entry, its Stream Extension and its File Name entries
// pass when they are a set written by a driver: reserved bytes zero, only
// the defined attribute bits, flags that a stream can have, and as many name
// entries as the name length needs.
bool looksLikeEntrySet(std::span<const uint8_t> s) {
  if (s.size() < 3 * kEntrySize) return false;
  if (s[0] != kTypeFile && s[0] != kTypeFileDeleted) return false;
  ByteReader r(s);
  const uint16_t attributes = r.le16(kFileAttributes);
  if (attributes & ~uint16_t{kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrDirectory | kAttrArchive}) return false;
  const uint8_t count = s[kFileSecondaryCount];
  if (count < kMinSecondaryCount || count > kMaxSecondaryCount) return false;
  if (!allZero(s.subspan(kFileReserved1, 2)) || !allZero(s.subspan(kFileReserved2, 7))) return false;
  const auto stream = s.subspan(kEntrySize, kEntrySize);
  if (stream[0] != kTypeStream && stream[0] != kTypeStreamDeleted) return false;
  if (stream[kStreamReserved1] != 0 || !allZero(stream.subspan(kStreamReserved2, 2)) ||
      !allZero(stream.subspan(kStreamReserved3, 4)))
    return false;
  const uint8_t flags = stream[kStreamFlags];
  if (flags != 0x01 && flags != 0x03) return false;
  const size_t names = (stream[kStreamNameLength] + kNameCharsPerEntry - 1) / kNameCharsPerEntry;
  if (names == 0 || names + 1 > count || (2 + names) * kEntrySize > s.size()) return false;
  for (size_t i = 0; i < names; ++i) {
    const auto name = s.subspan((2 + i) * kEntrySize, kEntrySize);
    if ((name[0] != kTypeFileName && name[0] != kTypeFileNameDeleted) || name[kNameFlags] > 3) return false;
  }
  return true;
}
// The root directory opens with the volume label (which may be empty), the
// allocation bitmap and the up-case table entries, their reserved bytes zero.
bool isBitmapEntry(std::span<const uint8_t> s) {
  return s.size() >= 2 * kEntrySize && s[0] == kTypeAllocationBitmap && s[1] <= 1 && allZero(s.subspan(2, 18)) &&
         s[kEntrySize] == kTypeUpcaseTable && allZero(s.subspan(kEntrySize + 1, 3)) &&
         allZero(s.subspan(kEntrySize + 8, 12));
}

bool looksLikeRootStart(std::span<const uint8_t> s) {
  if (s.size() < kEntrySize) return false;
  if (s[0] == kTypeAllocationBitmap) return isBitmapEntry(s);
  if ((s[0] & 0x7F) != (kTypeVolumeLabel & 0x7F) || s[1] > 11 || !allZero(s.subspan(kLabelReserved, 8))) return false;
  for (size_t k = 1; k <= 2 && (k + 2) * kEntrySize <= s.size(); ++k)
    if (isBitmapEntry(s.subspan(k * kEntrySize))) return true;
  return false;
}
}  // namespace

// Sectors whose first 32-bit value is 0xFFFFFFF8: entry 0 of an allocation table.
std::vector<uint64_t> ExfatParser::findFatCandidates(int maximum) {
  if (maximum < 1) maximum = 3;
  fatCandidates_.clear();
  char status[64];
  SweepPlan plan;
  plan.end = view_.size();
  plan.chunk = kChunk;
  sweepVolume(view_, plan, *job_, [&](const SweepChunk& chunk) -> uint64_t {
    for (size_t s = 0; s + 4 <= chunk.length && static_cast<int>(fatCandidates_.size()) < maximum; s += 512) {
      if (ByteReader(chunk.bytes.subspan(s, 4)).le32(0) != kFatMediaEntry) continue;
      fatCandidates_.push_back(chunk.offset + s);
      std::snprintf(status, sizeof status, "found fat entry  %d ", static_cast<int>(fatCandidates_.size()));
      job_->setStatus(status);
    }
    return static_cast<int>(fatCandidates_.size()) < maximum ? chunk.offset + chunk.length : kEndSweep;
  });
  return fatCandidates_;
}

// Sectors whose first eight bytes are all 0xFF: the allocation bitmap, which
// opens the cluster heap, with its first 64 clusters in use. The main and
// backup boot regions take the first 24 sectors (their OEM parameter sectors
// are often all 0xFF), so the heap never starts there.
std::vector<uint64_t> ExfatParser::findHeapCandidates(int maximum) {
  if (maximum < 1) maximum = 3;
  heapCandidates_.clear();
  SweepPlan plan;
  plan.begin = 2 * kBackupBootSector * 512;
  plan.end = view_.size();
  plan.chunk = kChunk;
  sweepVolume(view_, plan, *job_, [&](const SweepChunk& chunk) -> uint64_t {
    for (size_t s = 0; s + 8 <= chunk.length && static_cast<int>(heapCandidates_.size()) < maximum; s += 512) {
      const auto head = chunk.bytes.subspan(s, 8);
      if (std::all_of(head.begin(), head.end(), [](uint8_t b) { return b == 0xFF; }))
        heapCandidates_.push_back(chunk.offset + s);
    }
    return static_cast<int>(heapCandidates_.size()) < maximum ? chunk.offset + chunk.length : kEndSweep;
  });
  return heapCandidates_;
}

// The searches the advanced options run; the first heap candidate gives way
// to the boot sector's heap when a boot sector (main or backup) is readable.
void ExfatParser::findCandidates(int maximum) {
  findFatCandidates(maximum);
  if (job_->stopSeen()) return;
  findHeapCandidates(maximum);
  if (boot_) {
    const uint64_t heap = uint64_t{boot_->heapOffset} * boot_->bytesPerSector();
    if (heapCandidates_.empty())
      heapCandidates_.push_back(heap);
    else
      heapCandidates_.front() = heap;
  }
}

// 512-byte sectors and 2^shift sectors per cluster; positions then come from
// the heap offset the user chose.
bool ExfatParser::setAdvancedGeometry(int shift) {
  if (shift < 0 || shift > 11) return false;
  advanced_ = true;
  clusterSize_ = uint64_t{512} << shift;
  deriveLimits();
  return true;
}

void ExfatParser::sweepForEntries() {
  entryCandidates_.clear();
  rootPosition_.reset();
  if (clusterSize_ == 0 || view_.size() == 0) return;
  char status[64];
  SweepPlan plan;
  plan.end = view_.size();
  plan.chunk = std::max(clusterSize_, kSweepChunk / clusterSize_ * clusterSize_);
  plan.lookahead = kSetReach;  // a set that crosses the piece's end is read whole
  sweepVolume(view_, plan, *job_, [&](const SweepChunk& chunk) -> uint64_t {
    const std::span<const uint8_t> bytes = chunk.bytes;
    for (uint64_t off = 0; off < chunk.length && off + kEntrySize <= bytes.size(); off += kEntrySize) {
      const uint8_t type = bytes[off];
      if (!rootPosition_ && (type == kTypeVolumeLabel || type == 0x03 || type == kTypeAllocationBitmap) &&
          looksLikeRootStart(bytes.subspan(off))) {
        rootPosition_ = chunk.offset + off;
      } else if ((type == kTypeFile || type == kTypeFileDeleted) && entryCandidates_.size() < kMaxEntryCandidates &&
                 looksLikeEntrySet(bytes.subspan(off))) {
        entryCandidates_.push_back(chunk.offset + off);
        job_->setDetail([&] {
          std::snprintf(status, sizeof status, "found Entry %d ", static_cast<int>(entryCandidates_.size()));
          return std::string(status);
        });
      }
    }
    return chunk.offset + chunk.length;
  });
}

// Walks the root (the sweep's root position, else the folder of the first
// candidate) along the chosen table, then every deleted folder, then hangs
// the sets nothing reached under ORPHAN ENTRY: those inside a folder that is
// itself unreached are left to that folder's walk.
void ExfatParser::buildFromCandidates(uint64_t heap, uint64_t table) {
  heapOffset_ = heap;
  tableOffset_ = table;
  deriveLimits();
  records_.clear();
  handledSets_.clear();
  walkedDirectories_.clear();
  deferred_.clear();
  append(placeholder(kDummyName, true), 0);
  append(placeholder(kOrphanName, true), 0);
  std::optional<uint64_t> rootAt = rootPosition_;
  if (!rootAt && !entryCandidates_.empty()) rootAt = entryCandidates_.front();
  if (auto c = rootAt ? clusterOf(*rootAt) : std::nullopt) {
    rootCluster_ = static_cast<uint32_t>(*c);
  } else if (boot_ && boot_->rootCluster >= kFirstCluster) {
    rootCluster_ = boot_->rootCluster;
  }
  if (clusterPosition(rootCluster_)) {
    walkedDirectories_.insert(rootCluster_);
    walkDirectory(directoryRuns(nullptr, rootCluster_), 0, 0);
  }
  walkDeferred();
  placeOrphans();
}

void ExfatParser::placeOrphans() {
  // Unreached sets, decoded, and the clusters of the unreached folders.
  std::map<uint64_t, ExFatEntryRecord> loose;
  std::unordered_set<uint64_t> folderClusters;
  // The candidates come in ascending order: one window read serves all the
  // sets within it, instead of a read per set.
  std::vector<uint8_t> window(std::max<uint64_t>(kSweepChunk, kSetReach + 512), 0);
  uint64_t windowAt = UINT64_MAX;
  for (uint64_t at : entryCandidates_) {
    if (stopping()) return;
    if (handledSets_.count(at)) continue;
    if (windowAt == UINT64_MAX || at < windowAt || at + kSetReach > windowAt + window.size()) {
      windowAt = at / 512 * 512;
      readBytes(windowAt, window);  // what lies past the volume's end reads as zeros
    }
    auto set = decodeEntrySet(std::span<const uint8_t>(window).subspan(static_cast<size_t>(at - windowAt)));
    if (!set) continue;
    set->record.entryPosition = at;
    if (set->record.isFolder() && clusterPosition(set->record.firstCluster)) {
      const auto runs = directoryRuns(&set->record, set->record.firstCluster);
      for (const Run& r : runs)
        for (uint64_t i = 0; i < r.count && folderClusters.size() < kMaxEntryCandidates; ++i)
          folderClusters.insert(r.first + i);
    }
    loose.emplace(at, std::move(set->record));
  }
  for (auto& [at, rec] : loose) {
    if (handledSets_.count(at)) continue;
    const auto c = clusterOf(at);
    if (c && folderClusters.count(*c)) continue;  // its folder's walk reaches it
    handledSets_.insert(at);
    const bool folder = rec.isFolder();
    const int64_t index = append(rec, 1);
    if (folder) descend(index, 1);
    walkDeferred();
  }
  // Whatever a loop of folders kept from being reached.
  for (auto& [at, rec] : loose)
    if (handledSets_.insert(at).second) append(rec, 1);
}

}  // namespace brindle
