// The virtual disk as the engines read it: positional, const reads that any
// number of threads may make at once, and nothing past the disk's end.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace brindle {

// A contiguous stretch of the virtual disk that lies in one place of the
// container (or in no place: an absent stretch reads as zeros).
struct Stretch {
  bool present = false;
  uint64_t fileOffset = 0;  // in the container, when present
  uint64_t length = 0;      // bytes
};

class DiskReader {
 public:
  virtual ~DiskReader() = default;

  // The virtual disk's size in bytes.
  virtual uint64_t size() const = 0;
  // The disk's logical sector in bytes (512 or 4096): the unit of its
  // partition tables and of every sector number shown or typed.
  virtual uint32_t logicalSectorSize() const { return 512; }

  // Fills `out` from byte `offset` of the virtual disk. Whatever cannot be
  // delivered (a damaged stretch of the container, anything past the disk's
  // end) comes back as zeros, and the read answers false; every part that
  // can be read is delivered.
  virtual bool read(uint64_t offset, std::span<uint8_t> out) const = 0;

  // Where the stretch at `offset` lies in the container, at most maxLength
  // bytes of it; nullopt where the reader cannot tell (the caller then reads).
  // Lets an export copy without passing the bytes through memory.
  virtual std::optional<Stretch> locate(uint64_t offset, uint64_t maxLength) const;
  // The container's descriptor for located stretches, or -1.
  virtual int containerDescriptor() const { return -1; }

 protected:
  // The part of [offset, offset + length) that lies on the disk: its length.
  uint64_t inside(uint64_t offset, uint64_t length) const;
};

}  // namespace brindle
