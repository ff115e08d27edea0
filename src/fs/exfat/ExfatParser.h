// The exFAT parser: one volume's directory entry sets turned into a flat
// record list whose rows link parent, first child and next sibling, the
// extraction of a record's data, and the advanced scan that works without a
// usable boot sector.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/HostFile.h"
#include "base/Job.h"
#include "base/SaveOutcome.h"
#include "browse/FileSystem.h"
#include "disk/VolumeView.h"
#include "fs/common/LinkedRows.h"
#include "fs/exfat/ExfatEntries.h"

namespace brindle {

struct ExfatTexts {
  std::string created, accessed, modified, attributes;
};

class ExfatParser {
 public:
  static constexpr const char* kDummyName = "DUMMY ENTRY";
  static constexpr const char* kOrphanName = "ORPHAN ENTRY";
  static constexpr uint32_t kEndOfChain = 0xFFFFFFFF;

  explicit ExfatParser(VolumeView view);

  // The standard way (from the main boot sector, else its backup at sector
  // 12) or the advanced one (table and heap candidates and a sweep for entry
  // sets, with the geometry the settings choose). exFAT has no deep mode;
  // it parses as the standard one.
  JobResult parse(const ParseSettings& settings, Job& job);
  // What the advanced options page lists: table and heap candidates, shifts.
  CandidateLists candidates(int maximum, Job& job);

  // The records found: record 0 stands for the root folder.
  const std::vector<ExFatEntryRecord>& records() const { return records_; }
  bool usable(int64_t index) const { return index >= 0 && index < static_cast<int64_t>(records_.size()); }
  std::vector<int64_t> children(int64_t index) const { return links_.children(index); }
  // The advanced scan's ORPHAN ENTRY folder while nothing hangs in it.
  bool emptyPlaceholder(int64_t index) const;

  ExfatTexts describeTimes(const ExFatEntryRecord& record) const;
  std::string describeSize(const ExFatEntryRecord& record) const;
  SaveOutcome saveFile(const ExFatEntryRecord& record, const SaveTarget& target) const;

  // Which clusters the allocation bitmap (the root directory's type 0x81
  // entry) says are in use: unit 0 is cluster 2, at the cluster heap's
  // start. What the bitmap does not cover or what cannot be read counts as
  // in use; nullopt without a boot sector or a bitmap entry.
  std::optional<AllocationMap> allocationMap(Job& job) const;

  const std::optional<ExfatGeometry>& bootSector() const { return boot_; }
  bool bootFromBackup() const { return bootFromBackup_; }
  uint64_t clusterSize() const { return clusterSize_; }
  uint32_t nextCluster(uint32_t cluster) const;

 private:
  struct Run {
    uint64_t first = 0, count = 0;
  };
  JobResult parseStandard(Job& job);
  JobResult parseAdvanced(const ParseSettings& settings, Job& job);
  bool stopping() const { return job_ && job_->stopRequested(); }
  bool readBootSector();
  bool loadRootDirectory();
  void scanRoot();
  void linkRecords();
  void deriveLimits();
  bool readBytes(uint64_t position, std::span<uint8_t> out) const;
  std::vector<Run> directoryRuns(const ExFatEntryRecord* stream, uint32_t firstCluster) const;
  void chainRuns(uint32_t first, uint64_t maxClusters, bool deletedFallback, std::vector<Run>& runs) const;
  void walkDirectory(const std::vector<Run>& runs, int64_t parent, int depth);
  void descend(int64_t index, int depth);
  void walkDeferred();
  int64_t append(ExFatEntryRecord record, int64_t parent);
  ExFatEntryRecord placeholder(const char* name, bool folder) const;
  std::optional<uint64_t> clusterPosition(uint64_t cluster) const;
  std::optional<uint64_t> clusterOf(uint64_t position) const;
  // The first allocation bitmap's entry in the root directory: its first cluster and length.
  std::optional<std::pair<uint32_t, uint64_t>> bitmapEntry(Job& job) const;
  // The advanced scan.
  void findCandidates(int maximum);
  std::vector<uint64_t> findFatCandidates(int maximum);
  std::vector<uint64_t> findHeapCandidates(int maximum);
  bool setAdvancedGeometry(int sectorsPerClusterShift);
  void sweepForEntries();
  void buildFromCandidates(uint64_t heapOffset, uint64_t tableOffset);
  void placeOrphans();

  VolumeView view_;
  Job* job_ = nullptr;  // the parse's, while it runs
  bool driveFormatted_ = false;
  std::vector<ExFatEntryRecord> records_;
  ChildChains links_;
  std::vector<uint64_t> fatCandidates_, heapCandidates_, entryCandidates_;
  std::optional<uint64_t> rootPosition_;  // found by the sweep
  std::optional<ExfatGeometry> boot_;     // from the main or the backup boot sector
  bool bootFromBackup_ = false;
  bool advanced_ = false;

  // Geometry in force (bytes, relative to the volume start).
  uint64_t clusterSize_ = 0;
  uint64_t tableOffset_ = 0;
  uint64_t heapOffset_ = 0;
  uint32_t rootCluster_ = 0;
  uint64_t clusterLimit_ = 0;  // the first cluster number past the volume

  std::unordered_set<uint64_t> walkedDirectories_;  // first clusters
  std::unordered_set<uint64_t> handledSets_;        // File entry positions
  std::deque<std::pair<int64_t, int>> deferred_;    // deleted folders, walked after the live ones
  // One window of the allocation table, so a chain costs one read per
  // window; locked, since saves may run beside each other.
  mutable std::mutex fatWindowMutex_;
  mutable std::vector<uint8_t> fatWindow_;
  mutable uint64_t fatWindowAt_ = UINT64_MAX;
};

}  // namespace brindle
