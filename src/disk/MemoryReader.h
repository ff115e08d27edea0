// A virtual disk held in memory: for fuzzing the parsers and for tests that
// build structures by hand.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "disk/DiskReader.h"

namespace brindle {

class MemoryReader : public DiskReader {
 public:
  explicit MemoryReader(uint64_t size) : bytes(size, 0) {}
  explicit MemoryReader(std::vector<uint8_t> data) : bytes(std::move(data)) {}

  uint64_t size() const override { return bytes.size(); }
  uint32_t logicalSectorSize() const override { return sectorBytes; }
  bool read(uint64_t offset, std::span<uint8_t> out) const override {
    reads.fetch_add(1, std::memory_order_relaxed);
    const uint64_t n = inside(offset, out.size());
    if (n > 0) std::memcpy(out.data(), bytes.data() + offset, n);
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), 0);
    return n == out.size();
  }
  uint64_t sectors() const { return bytes.size() / 512; }

  std::vector<uint8_t> bytes;
  uint32_t sectorBytes = 512;  // the logical sector it answers with
  mutable std::atomic<int> reads{0};
};

}  // namespace brindle
