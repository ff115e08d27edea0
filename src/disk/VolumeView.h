// A volume as its parser, scanner or carver sees it: a stretch of the
// virtual disk from a start byte, whose reads stop at the volume's end. The
// view shares the reader, so a parsed volume keeps its disk open.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "disk/DiskReader.h"

namespace brindle {

class VolumeView {
 public:
  VolumeView() = default;
  // The stretch [start, start + size) of the disk, cut at the disk's end.
  VolumeView(std::shared_ptr<const DiskReader> disk, uint64_t start, uint64_t size);
  // The whole disk.
  explicit VolumeView(std::shared_ptr<const DiskReader> disk);

  uint64_t start() const { return start_; }
  uint64_t size() const { return size_; }
  bool valid() const { return disk_ != nullptr; }
  // The disk's logical sector in bytes (512 when there is no disk).
  uint32_t sectorSize() const { return disk_ ? disk_->logicalSectorSize() : 512; }
  const DiskReader& disk() const { return *disk_; }
  const std::shared_ptr<const DiskReader>& sharedDisk() const { return disk_; }

  // Fills `out` from byte `offset` of the volume, as DiskReader::read does;
  // what lies past the volume's end reads as zeros and fails the read.
  bool read(uint64_t offset, std::span<uint8_t> out) const;

  // The same start with another size (never past the disk's end): a parser
  // whose own structures say the volume is larger than the list thought.
  VolumeView resized(uint64_t size) const;
  // The part of the disk from here to its end.
  VolumeView toDiskEnd() const;

 private:
  std::shared_ptr<const DiskReader> disk_;
  uint64_t start_ = 0;
  uint64_t size_ = 0;
};

}  // namespace brindle
