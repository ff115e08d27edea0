// The exFAT parser: one volume's directory entry sets turned into a flat
// record list whose rows link parent, first child and next sibling, the top
// level of the browse tree, the extraction of a record's data, and the
// advanced scan that works without a usable boot sector.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "disk/readWriteInterface.h"
#include "fs/common/SaveOutcome.h"
#include "fs/common/Sinks.h"
#include "fs/exfat/ExfatEntries.h"
#include "volumes/VolumeRecord.h"

namespace brindle {

struct ExfatTexts {
  std::string created, accessed, modified, attributes;
};

class Fat64Class {
 public:
  static constexpr const char* kDummyName = "DUMMY ENTRY";
  static constexpr const char* kOrphanName = "ORPHAN ENTRY";
  static constexpr uint32_t kEndOfChain = 0xFFFFFFFF;

  Fat64Class(ProgressSink& progress, TreeSink& tree, StopFlag& stop, MessageSink& messages);

  // Set by the caller before attachReader.
  VolumeRecord volume;
  std::string rootFolderName = "ROOT";
  bool driveFormatted = false;  // every file's clusters count as consecutive

  bool attachReader(readWriteInterface& reader);
  // The main boot sector, else its backup at sector 12.
  bool checkBootSector();
  bool loadRootDirectory();
  size_t scanRoot();  // walks everything; returns the record count
  void linkRecords();
  void fillTree();
  uint32_t nextCluster(uint32_t cluster);

  ExfatTexts describeTimes(const ExFatEntryRecord& record) const;
  std::string describeSize(const ExFatEntryRecord& record) const;
  SaveOutcome saveFile(const std::filesystem::path& hostPath, const ExFatEntryRecord& record);

  // The advanced scan.
  std::vector<uint64_t> findFatCandidates(int maximum);
  std::vector<uint64_t> findHeapCandidates(int maximum);
  bool setAdvancedGeometry(int sectorsPerClusterShift);
  void sweepForEntries();
  size_t buildFromCandidates(uint64_t heapOffset, uint64_t tableOffset);  // the record count

  // Children of a record in chain order, cycle-safe.
  std::vector<int64_t> childrenOf(int64_t index) const;
  // The advanced scan's ORPHAN ENTRY folder while nothing hangs in it.
  bool emptyPlaceholder(int64_t index) const;
  bool usable(int64_t index) const { return index >= 0 && index < static_cast<int64_t>(records.size()); }

  std::vector<ExFatEntryRecord> records;
  std::vector<uint64_t> fatCandidates, heapCandidates, entryCandidates;
  std::optional<uint64_t> rootPosition;    // found by the sweep
  std::optional<ExfatGeometry> boot;       // from the main or the backup boot sector
  bool bootFromBackup = false;
  bool advanced = false;

  // Geometry in force (bytes, relative to the volume start).
  uint64_t clusterSize = 0;
  uint64_t tableOffset = 0;
  uint64_t heapOffset = 0;
  uint32_t rootCluster = 0;
  uint64_t clusterLimit = 0;  // the first cluster number past the volume
  uint64_t volumeSize = 0;    // bytes

  std::optional<uint64_t> clusterPosition(uint64_t cluster) const;

 private:
  struct Run {
    uint64_t first = 0, count = 0;
  };
  void deriveLimits();
  bool readBytes(uint64_t position, std::span<uint8_t> out);
  size_t readSome(uint64_t position, std::span<uint8_t> out);
  std::vector<Run> directoryRuns(const ExFatEntryRecord* stream, uint32_t firstCluster);
  void chainRuns(uint32_t first, uint64_t maxClusters, bool deletedFallback, std::vector<Run>& runs);
  void walkDirectory(const std::vector<Run>& runs, int64_t parent, int depth);
  void descend(int64_t index, int depth);
  void walkDeferred();
  int64_t append(ExFatEntryRecord record, int64_t parent);
  ExFatEntryRecord placeholder(const char* name, bool folder) const;
  void placeOrphans();
  std::optional<uint64_t> clusterOf(uint64_t position) const;
  uint64_t scanEnd() const;

  ProgressSink& progress_;
  TreeSink& tree_;
  StopFlag& stop_;
  MessageSink& messages_;
  readWriteInterface* reader_ = nullptr;
  ItemId rootItem_ = kNoItem;
  std::vector<uint8_t> rootImage_;
  std::unordered_set<uint64_t> walkedDirectories_;  // first clusters
  std::unordered_set<uint64_t> handledSets_;        // File entry positions
  std::deque<std::pair<int64_t, int>> deferred_;    // deleted folders, walked after the live ones
  // One window of the allocation table, so a chain costs one read per window.
  std::vector<uint8_t> fatWindow_;
  uint64_t fatWindowAt_ = UINT64_MAX;
};

}  // namespace brindle
