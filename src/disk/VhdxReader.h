// A VHDX container mapped through its block allocation table. The container
// is only ever opened for reading; reads are positional (pread) and the
// reader holds no position, so any number of threads may read at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Job.h"
#include "disk/DiskReader.h"
#include "disk/VhdxDecode.h"
#include "disk/VhdxLog.h"

namespace brindle {

// Geometry the user typed in place of the container's own; 0 means "use the
// container's value".
struct GeometryOverrides {
  uint64_t diskSize = 0;           // bytes
  uint32_t blockSize = 0;          // bytes
  uint32_t logicalSectorSize = 0;  // bytes
  // Read the container as it lies on disk, without replaying its log.
  bool ignoreLog = false;
  // A differencing disk's parents, nearest first (the child's parent, then
  // that one's parent, ...): each is used in place of the paths the disk
  // above it names in its parent locator.
  std::vector<std::filesystem::path> parents{};
  // Read a parent whose DataWriteGuid is not the one the child names (said
  // as a warning) instead of refusing it.
  bool forceParent = false;
};

// The most parents a chain may have; a deeper one is refused.
inline constexpr int kMaxParentDepth = 16;

// What a VHDX can describe: a logical sector of 512 or 4096 bytes, a block
// of a power of two from 1 MiB to 256 MiB, a disk of at most 64 TiB.
inline constexpr uint64_t kMaxVirtualDiskSize = uint64_t{64} << 40;
inline constexpr uint32_t kMinBlockSize = 1u << 20;
inline constexpr uint32_t kMaxBlockSize = 256u << 20;

// Why one typed value cannot be that part of a VHDX's geometry, or an empty
// text when it can (0, "the container's own", always can).
std::string diskSizeProblem(uint64_t bytes);
std::string blockSizeProblem(uint64_t bytes);
std::string sectorSizeProblem(uint64_t bytes);
// The first problem of the three, or an empty text.
std::string geometryProblem(const GeometryOverrides& overrides);

// A name ending in "vhdx" in any letter case (".vhdx", a checkpoint's
// ".avhdx"); names too short to judge pass.
bool hasVhdxName(const std::filesystem::path& path);
// Whether the file starts with the VHDX signature "vhdxfile"; nullopt when
// it cannot be read. A file named otherwise is a VHDX when it has it.
std::optional<bool> hasVhdxSignature(const std::filesystem::path& path);

class VhdxReader final : public DiskReader {
 public:
  // What opening found, for the input page and `info`.
  struct Facts {
    uint16_t version = 0;            // first header's Version
    uint32_t fileBlockSize = 0;      // as the metadata gives them
    uint32_t fileLogicalSectorSize = 0;
    uint64_t fileVirtualSize = 0;
    uint32_t fileParameterFlags = 0;
    uint32_t blockSize = 0;          // in force, after the overrides
    uint32_t logicalSectorSize = 0;
    uint64_t virtualSize = 0;
    uint64_t chunkRatio = 0;
    uint64_t containerFileSize = 0;
    bool regionsByGuid = false;      // both regions found by their GUIDs
    bool itemsByGuid = false;        // the three items found by their GUIDs
    bool usedBackupRegionTable = false;
    uint64_t headerSequence = 0;     // of the header in force
    bool headerValid = false;        // its CRC-32C checks
    uint64_t zeroBlocks = 0, unmappedBlocks = 0, partiallyPresentBlocks = 0;  // by their BAT state
    // The log: whether the header names one, whether it was replayed (in
    // memory only), and what the replay did.
    bool hasLog = false;
    bool logReplayed = false;
    uint64_t logEntries = 0, logDataSectors = 0, logZeroSectors = 0;
    uint64_t logFirstSequence = 0, logLastSequence = 0;
    // Damage met and worked around while opening.
    std::vector<Diagnostic> diagnostics;
    bool differencing() const;
    // A differencing disk's chain, nearest parent first: where each parent
    // was found (or every place it was looked for), the GUID the disk above
    // it names, and the parent's own DataWriteGuid.
    struct Parent {
      std::string path;                    // where it was found, or the first place looked
      std::vector<std::string> lookedFor;  // every place looked, in order
      std::string expectedGuid;            // the parent_linkage of the disk above it
      std::string guid;                    // its header's DataWriteGuid, when found
      bool found = false;
    };
    std::vector<Parent> parents;
    std::string dataWriteGuid;  // this container's, from the header in force
  };

  // Opens and maps the container; nullptr, with the reason given to
  // `messages` as an error, when it cannot be read as a VHDX.
  static std::unique_ptr<VhdxReader> open(const std::filesystem::path& path, const GeometryOverrides& overrides,
                                          MessageSink& messages);
  ~VhdxReader() override;
  VhdxReader(const VhdxReader&) = delete;
  VhdxReader& operator=(const VhdxReader&) = delete;

  uint64_t size() const override { return facts_.virtualSize; }
  // A sector size no VHDX can have (the container is damaged) counts as 512.
  uint32_t logicalSectorSize() const override { return facts_.logicalSectorSize == 4096 ? 4096 : 512; }
  bool read(uint64_t offset, std::span<uint8_t> out) const override;
  std::optional<Stretch> locate(uint64_t offset, uint64_t maxLength) const override;
  // Bytes may be copied straight from the container only where it holds
  // them as they read: not when a replayed log lies over them, nor in a
  // differencing disk, whose bytes come partly from its parents.
  int containerDescriptor() const override { return log_.empty() && !facts_.differencing() ? fd_ : -1; }

  // Why the disk cannot be read whole: a parent of the chain that was not
  // found (with the places looked); empty when nothing is missing.
  const std::string& missingParent() const;

  const Facts& facts() const { return facts_; }
  // Blocks the table maps to the container (the rest read as zeros).
  uint64_t presentBlocks() const;
  // Mapped blocks that lie wholly or partly past the container's end, so
  // their bytes cannot be read.
  uint64_t unreadableBlocks() const;

 private:
  VhdxReader() = default;
  // The files already in the chain (device and inode), and how deep it is.
  struct Chain {
    std::vector<std::pair<uint64_t, uint64_t>> files;
    int depth = 0;
  };
  static std::unique_ptr<VhdxReader> openInChain(const std::filesystem::path& path, const GeometryOverrides& overrides,
                                                 MessageSink& messages, Chain& chain);
  bool map(const std::filesystem::path& path, const GeometryOverrides& overrides, MessageSink& messages);
  // Finds, opens and checks the parent of a differencing disk; false (said
  // to `messages`) when the chain must not be read: a parent that does not
  // match, a loop, too deep a chain. A parent not found is no failure.
  bool linkParent(const std::filesystem::path& path, const GeometryOverrides& overrides, MessageSink& messages,
                  Chain& chain);
  void readParentLocator(uint64_t at, uint32_t length);
  // Where the parent locator says to look, in order.
  std::vector<std::filesystem::path> locatorPaths(const std::filesystem::path& child) const;
  // A stretch inside one block of a differencing disk.
  bool readFromParent(uint64_t offset, std::span<uint8_t> out) const;
  bool readPartlyPresent(uint64_t block, uint64_t within, std::span<uint8_t> out) const;
  bool readStored(uint64_t fileOffset, std::span<uint8_t> out) const;
  void chooseHeader();
  bool readRegionTable(MessageSink& messages);
  void mapBlocks(const vhdx::Bat& bat);
  void replayLog(bool ignore);
  // The container's own bytes, without the log's.
  uint64_t readOnDisk(uint64_t offset, std::span<uint8_t> out) const;
  bool readExact(uint64_t offset, void* out, size_t length) const;
  // What pread gives from `offset` on, up to out.size(): fewer bytes at the
  // file's end or on an error.
  uint64_t readSome(uint64_t offset, std::span<uint8_t> out) const;

  int fd_ = -1;
  uint64_t fileKey_ = 0;  // this open file's windows of small reads ahead
  Facts facts_;
  vhdx::FileHeader header_;
  vhdx::Overlay log_;         // the log's writes, laid over the container's bytes
  uint64_t logicalEnd_ = 0;   // the container's size once they are done
  std::vector<vhdx::RegionEntry> regions_;
  std::vector<uint64_t> blockOffsets_;  // container byte offset per payload block, 0 = zeros, UINT64_MAX = unreadable
  std::vector<uint8_t> blockStates_;    // each payload block's BAT state
  // Per chunk, where its sector bitmap lies in the container; 0 where it is
  // not present (its partly present blocks then read from the parent).
  std::vector<uint64_t> bitmapOffsets_;
  std::pair<uint64_t, uint64_t> fileId_{};  // device and inode
  std::optional<vhdx::ParentLocator> locator_;
  std::string locatorProblem_;
  std::unique_ptr<VhdxReader> parent_;
  std::string missingParent_;
};

}  // namespace brindle
