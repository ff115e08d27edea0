// A virtual disk held in memory: for fuzzing the parsers and for tests that
// build structures by hand. Positions map in 512-byte sectors like a VHDX.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "disk/readWriteInterface.h"

namespace brindle {

class MemoryReader : public readWriteInterface {
 public:
  explicit MemoryReader(uint64_t size) : bytes(size, 0) {}
  explicit MemoryReader(std::vector<uint8_t> data) : bytes(std::move(data)) {}

  bool open(const std::filesystem::path&, const GeometryOverrides&, uint64_t& totalSectors) override {
    totalSectors = bytes.size() / 512;
    return true;
  }
  bool seek(int64_t position, int = SEEK_SET) override {
    int64_t v = 0;
    if (__builtin_add_overflow(position, baseOffset, &v) || v < 0 || static_cast<uint64_t>(v) >= bytes.size())
      return false;
    at_ = static_cast<uint64_t>(v) / 512 * 512;
    return true;
  }
  bool read(void* buffer, uint64_t size) override {
    ++reads;
    if (at_ > bytes.size() || size > bytes.size() - at_) {
      std::memset(buffer, 0, size);
      return false;
    }
    std::memcpy(buffer, bytes.data() + at_, size);
    at_ += size / 512 * 512;
    return true;
  }
  uint64_t sectors() const { return bytes.size() / 512; }

  std::vector<uint8_t> bytes;
  int reads = 0;

 private:
  uint64_t at_ = 0;
};

}  // namespace brindle
