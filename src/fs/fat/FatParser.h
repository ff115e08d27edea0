// FAT12/16 and FAT32 volumes. FatParser holds what both share: the directory
// walk, the entry records and their links, file extraction, the advanced
// scan and the parse orchestration. Fat16Parser and Fat32Parser keep only
// what their format does differently: where the root directory lies, how
// the allocation table is read, and how the advanced scan places them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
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
#include "fs/fat/FatDecode.h"

namespace brindle {

// One directory entry found by a walk (deleted ones included). Record 0
// stands for the root folder.
struct FatEntryRecord {
  uint8_t attribute = 0;
  uint8_t createTimeTenths = 0;
  uint16_t createTime = 0;
  uint16_t createDate = 0;
  uint16_t accessDate = 0;
  uint16_t firstClusterHigh = 0;
  uint16_t writeTime = 0;
  uint16_t writeDate = 0;
  uint16_t firstClusterLow = 0;
  uint32_t fileSize = 0;
  bool deleted = false;
  std::string name;
  uint32_t parentIndex = 0;
  uint32_t selfIndex = 0;

  uint32_t firstCluster() const { return uint32_t{firstClusterHigh} << 16 | firstClusterLow; }
  // Any entry with the directory bit, whatever its other attribute bits.
  bool isFolder() const { return (attribute & 0x10) != 0; }
};

// Where things are, in bytes from the volume start.
struct FatGeometry {
  uint64_t bytesPerSector = 512;
  uint64_t clusterSize = 0;
  uint64_t fatOffset = 0;    // the table that is read
  uint64_t fatBytes = 0;     // one table's size
  uint32_t numberOfFats = 2;
  uint64_t rootOffset = 0;   // FAT12/16: the fixed root directory region
  uint64_t rootBytes = 0;
  uint32_t rootCluster = 0;  // FAT32: first cluster of the root directory (0: unknown)
  uint64_t dataStart = 0;    // position of cluster 2
  uint32_t clusterLimit = 0; // valid clusters are 2 .. clusterLimit - 1
  int fatBits = 16;
  uint64_t clusterOffset(uint32_t c) const { return dataStart + (uint64_t{c} - 2) * clusterSize; }
  bool validCluster(uint32_t c) const { return c >= 2 && c < clusterLimit; }
};

class FatParser {
 public:
  static constexpr const char* kOrphanFolderName = "ORPHAN ENTRY";

  // The parser for a volume of this kind: FAT32's for FAT32, FAT12/16's otherwise.
  static std::unique_ptr<FatParser> create(FileSystemKind kind, VolumeView view);

  explicit FatParser(VolumeView view);
  virtual ~FatParser();
  FatParser(const FatParser&) = delete;
  FatParser& operator=(const FatParser&) = delete;

  // Reads the volume's directories in the standard way (from the boot
  // sector) or the advanced one (from allocation-table candidates, for a
  // volume whose boot sector is gone). FAT has no deep mode.
  JobResult parse(const ParseSettings& settings, Job& job);
  // What the advanced options page lists: table candidates, cluster sizes.
  CandidateLists candidates(int maximum, Job& job);

  // The records found, linked: record 0 is the root folder.
  const std::vector<FatEntryRecord>& records() const { return records_; }
  std::vector<int64_t> children(int64_t row) const { return links_.children(row); }
  const FatGeometry& geometry() const { return geometry_; }
  const std::optional<fat::BootSector>& bootSector() const { return boot_; }
  uint64_t volumeBytes() const { return view_.size(); }

  // Writes a file's data and times to the host.
  SaveOutcome saveFile(const FatEntryRecord& record, const SaveTarget& target) const;

  // The list's texts of a record: creation, access, modification, attributes.
  static std::array<std::string, 4> describeTimes(const FatEntryRecord& r);
  static std::string describeSize(const FatEntryRecord& r);

  // Which clusters the allocation table says are in use (any value but 0):
  // unit 0 is cluster 2, at the data area's start. A piece of the table
  // that no copy of it can be read from counts as in use; nullopt without
  // a boot sector to place the table and the clusters.
  std::optional<AllocationMap> allocationMap(Job& job) const;

  // The next cluster of a chain, or nullopt where the chain ends.
  std::optional<uint32_t> nextCluster(uint32_t c) const;

 protected:
  // Takes the volume's own boot sector when it is of this parser's kind.
  virtual bool readBootSector() = 0;
  // Makes the table and the root directory ready to be read.
  virtual void loadFat() = 0;
  virtual void loadRootDirectory() = 0;
  // Table entry `c` as stored (nullopt when it cannot be read).
  virtual std::optional<uint32_t> tableValue(uint32_t c) const = 0;
  // The first four bytes of a table's first sector.
  virtual uint32_t tableSignature() const = 0;
  virtual bool ownKind(const fat::BootSector& b) const = 0;
  // Walks the root directory into records (parent index 0).
  virtual void walkRoot() = 0;
  // The advanced scan's layout from the chosen table candidate.
  virtual bool useFatCandidate(size_t index) = 0;
  virtual const char* wrongFormatText() const = 0;
  virtual bool isFat32() const = 0;

  bool readBytes(uint64_t position, std::span<uint8_t> out) const;
  // The geometry both kinds read alike from a boot sector, whose tables are
  // `fatSectors` long; the caller adds where the root and the data lie.
  void takeBootGeometry(const fat::BootSector& b, uint32_t fatSectors);
  void computeClusterLimit();
  // The volume reaches as far as its boot sector says, when that is further
  // than the volume list thought (never past the disk's end).
  void takeBootSize(uint64_t bootBytes);

  // The shared walk.
  void walkDirectoryImage(std::span<const uint8_t> image, uint32_t parent, int depth);
  std::vector<uint8_t> readClusterChain(uint32_t first, bool requireDot);

  VolumeView view_;
  FatGeometry geometry_;
  std::optional<fat::BootSector> boot_;
  std::vector<FatEntryRecord> records_;
  std::vector<uint64_t> fatCandidates_;
  Job* job_ = nullptr;  // the parse's, while it runs
  bool driveFormatted_ = false;

 private:
  JobResult parseStandard(Job& job);
  JobResult parseAdvanced(const ParseSettings& settings, Job& job);
  bool stopping();
  void walkFolderRecord(uint32_t index, int depth);
  void walkPending();
  void addRootPlaceholder();
  void scanRoot();
  void linkRecords();
  // The advanced scan.
  std::vector<uint64_t> findFatCandidates(int maximum);
  void setClusterSectors(uint32_t sectors);
  std::optional<fat::BootSector> survivingBoot() const;
  bool adoptSurvivingBoot();
  void sweepForEntries();
  void buildFromCandidates();
  std::vector<std::string> clusterChoices() const;

  ChildChains links_;
  std::unordered_set<uint32_t> visitedClusters_;  // directory clusters walked
  std::vector<uint32_t> deletedFolders_;          // walked after every live folder
  std::vector<uint64_t> entryCandidates_;         // directory clusters found by the sweep
  std::vector<uint32_t> candidateParents_;        // the ".." cluster of each entry candidate
};

class Fat16Parser final : public FatParser {
 public:
  using FatParser::FatParser;

 protected:
  bool readBootSector() override;
  void loadFat() override;
  void loadRootDirectory() override;
  std::optional<uint32_t> tableValue(uint32_t c) const override;
  uint32_t tableSignature() const override;
  bool ownKind(const fat::BootSector& b) const override { return b.fatSize16 != 0; }
  void walkRoot() override;
  bool useFatCandidate(size_t index) override;
  const char* wrongFormatText() const override { return "Selected Drive is not in Fat16 Format"; }
  bool isFat32() const override { return false; }

 private:
  std::vector<uint8_t> table_;
  std::vector<uint8_t> rootImage_;
};

class Fat32Parser final : public FatParser {
 public:
  using FatParser::FatParser;

 protected:
  bool readBootSector() override;
  void loadFat() override;
  void loadRootDirectory() override {}  // a cluster chain, read when the walk reaches it
  std::optional<uint32_t> tableValue(uint32_t c) const override;
  uint32_t tableSignature() const override;
  bool ownKind(const fat::BootSector& b) const override { return b.fatSize16 == 0; }
  void walkRoot() override;
  bool useFatCandidate(size_t index) override;
  const char* wrongFormatText() const override { return "Selected Drive is not in Fat32 Format"; }
  bool isFat32() const override { return true; }

 private:
  // A window of the table kept in memory: chain lookups mostly move forward.
  // Saves may run beside each other, so the window is locked while used.
  mutable std::mutex windowMutex_;
  mutable std::vector<uint8_t> window_;
  mutable uint64_t windowStart_ = 0;
  mutable bool windowValid_ = false;
};

}  // namespace brindle
