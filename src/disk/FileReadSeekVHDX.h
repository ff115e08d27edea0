// A VHDX container mapped through its block allocation table. The container
// is only ever opened for reading.
#pragma once

#include <cstdint>
#include <string>

#include "disk/readWriteInterface.h"

namespace brindle {

class FileReadSeekVHDX final : public readWriteInterface {
 public:
  explicit FileReadSeekVHDX(MessageSink* messages = nullptr) : readWriteInterface(messages) {}
  ~FileReadSeekVHDX() override;

  bool open(const std::filesystem::path& path, const GeometryOverrides& overrides,
            uint64_t& totalSectors) override;
  bool read(void* buffer, uint64_t size) override;
  bool seek(int64_t position, int origin = SEEK_SET) override;
  bool mapStretch(int64_t position, uint64_t maxLength, Stretch& out) const override;
  int containerDescriptor() const override { return fd_; }

  int64_t currentPosition = 0;  // last seek, relative to baseOffset
  uint32_t sectorsPerBlock = 0;

  // What open found, for the input page and `info`.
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
    bool regionsByGuid = false;      // both regions found by their GUIDs
    bool itemsByGuid = false;        // the three items found by their GUIDs
    bool usedBackupRegionTable = false;
    bool differencing() const;
  };
  const Facts& facts() const { return facts_; }

 private:
  // Absolute virtual sector of a position relative to baseOffset.
  bool sectorOf(int64_t position, uint64_t& sector) const;
  // Container offset of a sector (0 with present = false for absent blocks).
  bool locateSector(uint64_t sector, bool& present, uint64_t& fileOffset) const;
  // Delivers `length` bytes starting at a sector, within one block.
  bool deliver(uint64_t sector, uint8_t* out, uint64_t length);
  bool readExact(uint64_t offset, void* out, size_t length) const;
  bool fail(const std::string& text);

  int fd_ = -1;
  Facts facts_;
};

}  // namespace brindle
