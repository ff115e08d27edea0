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

namespace brindle {

// Geometry the user typed in place of the container's own; 0 means "use the
// container's value".
struct GeometryOverrides {
  uint64_t diskSize = 0;           // bytes
  uint32_t blockSize = 0;          // bytes
  uint32_t logicalSectorSize = 0;  // bytes
};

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
    bool differencing() const;
  };

  // Opens and maps the container; nullptr, with the reason given to
  // `messages` as an error, when it cannot be read as a VHDX.
  static std::unique_ptr<VhdxReader> open(const std::filesystem::path& path, const GeometryOverrides& overrides,
                                          MessageSink& messages);
  ~VhdxReader() override;
  VhdxReader(const VhdxReader&) = delete;
  VhdxReader& operator=(const VhdxReader&) = delete;

  uint64_t size() const override { return facts_.virtualSize; }
  bool read(uint64_t offset, std::span<uint8_t> out) const override;
  std::optional<Stretch> locate(uint64_t offset, uint64_t maxLength) const override;
  int containerDescriptor() const override { return fd_; }

  const Facts& facts() const { return facts_; }
  // Blocks the table maps to the container (the rest read as zeros).
  uint64_t presentBlocks() const;

 private:
  VhdxReader() = default;
  bool map(const std::filesystem::path& path, const GeometryOverrides& overrides, MessageSink& messages);
  bool readExact(uint64_t offset, void* out, size_t length) const;

  int fd_ = -1;
  Facts facts_;
  std::vector<uint64_t> blockOffsets_;  // container byte offset per payload block, 0 = absent
};

}  // namespace brindle
