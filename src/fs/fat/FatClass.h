// FAT12/16 and FAT32 volumes: `Fat16Class` and `Fat32Class` share the
// directory walk, the record tree, the describers, file extraction and the
// advanced scan (FatParser); each keeps only what its format does
// differently: how the boot sector is told apart, where the root directory
// lies, and how the allocation table is read.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "disk/readWriteInterface.h"
#include "fs/common/SaveOutcome.h"
#include "fs/common/Sinks.h"
#include "fs/fat/FatDecode.h"
#include "volumes/VolumeRecord.h"

namespace brindle {

// One directory entry found by a walk (deleted ones included), linked into
// the parent/child tree by linkRecords. Record 0 is the root placeholder.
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
  uint8_t deleted = 0;
  std::string name;
  uint32_t parentIndex = 0;
  uint32_t selfIndex = 0;
  int64_t firstChild = -1;   // index into records, -1 for none
  int64_t nextSibling = -1;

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
  FatParser(ProgressSink& progress, TreeSink& tree, StopFlag& stop);
  virtual ~FatParser();
  FatParser(const FatParser&) = delete;
  FatParser& operator=(const FatParser&) = delete;

  // Set before the scan.
  VolumeRecord volume;
  std::string rootFolderName = "ROOT";
  bool driveFormatted = false;  // no table: every file's clusters are consecutive

  // Standard scan, in this order.
  bool attachReader(readWriteInterface& reader);
  virtual bool checkBootSector() = 0;
  virtual void loadFat() = 0;
  virtual void loadRootDirectory() = 0;
  size_t scanRoot();  // walks everything; returns the record count
  void linkRecords();
  void fillTree();
  virtual const char* wrongFormatText() const = 0;  // what the page shows when checkBootSector fails

  // The next cluster of a chain, or nullopt where the chain ends.
  std::optional<uint32_t> nextCluster(uint32_t c);

  // The list's texts of a record: creation, access, modification, attributes.
  static std::array<std::string, 4> describeTimes(const FatEntryRecord& r);
  static std::string describeSize(const FatEntryRecord& r);

  SaveOutcome saveFile(const std::filesystem::path& hostPath, const FatEntryRecord& r);

  // Advanced scan: table candidates by signature, the chosen table, a sweep
  // for directory clusters, and the records built from them.
  std::vector<uint64_t> findFatCandidates(int maximum);
  void setClusterSectors(uint32_t sectors);
  virtual bool useFatCandidate(size_t index) = 0;
  void sweepForEntries();
  size_t buildFromCandidates();

  std::vector<FatEntryRecord> records;
  std::vector<uint64_t> fatCandidates;
  std::vector<uint64_t> entryCandidates;  // positions of directory clusters found by the sweep
  FatGeometry geometry;
  std::optional<fat::BootSector> boot;    // the boot sector, when it was recognised
  uint64_t volumeBytes = 0;               // 0: unknown
  ItemId rootItem = kNoItem;

 protected:
  // Table entry `c` as stored (nullopt when it cannot be read).
  virtual std::optional<uint32_t> tableValue(uint32_t c) = 0;
  // The first four bytes of a table's first sector.
  virtual uint32_t tableSignature() const = 0;
  virtual bool ownKind(const fat::BootSector& b) const = 0;
  // Walks the root directory into records (parent index 0).
  virtual void walkRoot() = 0;

  bool readAt(uint64_t position, std::span<uint8_t> out);
  // The geometry both kinds read alike from a boot sector, whose tables are
  // `fatSectors` long; the caller adds where the root and the data lie.
  void takeBootGeometry(const fat::BootSector& b, uint32_t fatSectors);
  void computeClusterLimit();
  // A surviving boot sector: the volume's own, or, for FAT32, its backup.
  std::optional<fat::BootSector> survivingBoot();
 public:
  // Takes a boot sector that survived elsewhere (the FAT32 backup) for the
  // advanced scan, when it is of this parser's kind.
  bool adoptSurvivingBoot();
  // The volume's size: the size text's megabytes, or the boot sector's
  // total when that is larger (a custom volume's size text is "0").
  void takeVolumeSize(uint64_t bootBytes);

 protected:
  // The shared walk.
  void walkDirectoryImage(std::span<const uint8_t> image, uint32_t parent, int depth);
  void walkFolderRecord(uint32_t index, int depth);
  std::vector<uint8_t> readClusterChain(uint32_t first, bool followChain);
  void walkPending();
  void addRootPlaceholder();

  readWriteInterface* reader_ = nullptr;
  ProgressSink& progress_;
  TreeSink& tree_;
  StopFlag& stop_;
  std::unordered_set<uint32_t> visitedClusters_;  // directory clusters walked
  std::vector<uint32_t> deletedFolders_;          // walked after every live folder
  bool geometryOverride_ = false;
  std::vector<uint32_t> candidateParents_;  // the ".." cluster of each entry candidate
};

class Fat16Class final : public FatParser {
 public:
  using FatParser::FatParser;
  bool checkBootSector() override;
  void loadFat() override;
  void loadRootDirectory() override;
  bool useFatCandidate(size_t index) override;
  const char* wrongFormatText() const override { return "Selected Drive is not in Fat16 Format"; }

 protected:
  std::optional<uint32_t> tableValue(uint32_t c) override;
  uint32_t tableSignature() const override;
  bool ownKind(const fat::BootSector& b) const override { return b.fatSize16 != 0; }
  void walkRoot() override;

 private:
  std::vector<uint8_t> table_;
  std::vector<uint8_t> rootImage_;
};

class Fat32Class final : public FatParser {
 public:
  using FatParser::FatParser;
  bool checkBootSector() override;
  void loadFat() override;
  void loadRootDirectory() override;
  bool useFatCandidate(size_t index) override;
  const char* wrongFormatText() const override { return "Selected Drive is not in Fat32 Format"; }

 protected:
  std::optional<uint32_t> tableValue(uint32_t c) override;
  uint32_t tableSignature() const override;
  bool ownKind(const fat::BootSector& b) const override { return b.fatSize16 == 0; }
  void walkRoot() override;

 private:
  // A window of the table kept in memory: chain lookups mostly move forward.
  std::vector<uint8_t> window_;
  uint64_t windowStart_ = 0;
  bool windowValid_ = false;
};

}  // namespace brindle
