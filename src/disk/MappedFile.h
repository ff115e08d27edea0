// A container mapped read-only, so that a sweep scans the host's page cache
// in place instead of copying every chunk out of it first (the copy costs as
// much as the scan).
//
// A read through a mapping that the host cannot serve (an I/O error on the
// host's disk, a file cut short since it was mapped) raises SIGBUS, which
// would end the process. Here such a page reads as zeros instead and the
// mapping counts the fault. Bytes are handed out only after each of their
// pages has been touched without a fault, and a mapping that has had one
// hands out nothing more: the caller reads those bytes the usual way, which
// reports the failure as a failed read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace brindle {

class MappedFile {
 public:
  // Maps the whole of the open file `fd` (which stays the caller's and must
  // stay open while the mapping lives); nullptr when it cannot be mapped (an
  // empty file, no address space for it).
  static std::unique_ptr<MappedFile> map(int fd);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  uint64_t size() const { return size_; }
  // The bytes [offset, offset + length) of the file, once every page of
  // them has been touched; nullopt when they do not all lie in the mapping
  // or a page could not be read.
  std::optional<std::span<const uint8_t>> bytes(uint64_t offset, uint64_t length) const;
  // Pages the host failed to serve so far (each now reads as zeros): bytes
  // handed out earlier and read after a fault may hold such zeros.
  uint64_t faults() const;
  // Whether bytes [offset, offset + length) handed out earlier still were
  // the file's when this is asked: no page lost, and the file not cut short
  // before their end (a cut inside a page reads as zeros without a fault).
  bool intact(uint64_t offset, uint64_t length) const;

 private:
  MappedFile(const uint8_t* base, uint64_t size, size_t slot, int fd)
      : base_(base), size_(size), slot_(slot), fd_(fd) {}
  const uint8_t* base_;
  uint64_t size_;
  size_t slot_;
  int fd_;  // the caller's, open while the mapping is
};

}  // namespace brindle
