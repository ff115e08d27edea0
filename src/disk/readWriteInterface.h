// The sector reader every scanner, parser, carver and the image export read
// the virtual disk through. Positions are bytes relative to baseOffset and are
// mapped in 512-byte sectors; sectors of absent blocks read as zeros.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <vector>

#include "fs/common/Sinks.h"

namespace brindle {

// Geometry the user typed in place of the container's own; 0 means "use the
// container's value".
struct GeometryOverrides {
  uint64_t diskSize = 0;           // bytes
  uint32_t blockSize = 0;          // bytes
  uint32_t logicalSectorSize = 0;  // bytes
};

// A contiguous stretch of the virtual disk that lies in one place of the
// container (or in no place: an absent stretch reads as zeros).
struct Stretch {
  bool present = false;
  uint64_t fileOffset = 0;  // in the container, when present
  uint64_t length = 0;      // bytes
};

class readWriteInterface;

// Reads `out.size()` bytes from byte `offset` (relative to baseOffset), which
// need not start a sector: the reader works in whole sectors, so an unaligned
// start goes through a copy of the sectors around it. What cannot be read
// comes back as zeros (a reader delivers every part it can); false when any
// of it failed.
bool readAt(readWriteInterface& reader, uint64_t offset, std::span<uint8_t> out);

class readWriteInterface {
 public:
  explicit readWriteInterface(MessageSink* messages = nullptr);
  virtual ~readWriteInterface();
  readWriteInterface(const readWriteInterface&) = delete;
  readWriteInterface& operator=(const readWriteInterface&) = delete;

  // Opens the container once; totalSectors receives the virtual size / 512.
  virtual bool open(const std::filesystem::path& path, const GeometryOverrides& overrides,
                    uint64_t& totalSectors) = 0;
  // Fills `size` bytes from the sector selected by the last seek on.
  virtual bool read(void* buffer, uint64_t size);
  // Selects the sector holding baseOffset + position. origin is always SEEK_SET here.
  virtual bool seek(int64_t position, int origin = SEEK_SET);

  // Where the stretch starting at `position` (sector-aligned, relative to
  // baseOffset) lives, at most maxLength bytes of it. Readers that cannot tell
  // answer false and callers fall back to read(). Used to copy without
  // passing the bytes through memory.
  virtual bool mapStretch(int64_t position, uint64_t maxLength, Stretch& out) const;
  // The container's descriptor for mapped stretches, or -1.
  virtual int containerDescriptor() const { return -1; }

  std::vector<uint64_t> blockTable;  // 512-byte units; 0 or 0xFFFFFFFF = absent
  int64_t baseOffset = 0;
  uint64_t containerFileSize = 0;
  bool blockPresent = true;

 protected:
  void report(const std::string& text) const;

 private:
  MessageSink* messages_;
};

}  // namespace brindle
