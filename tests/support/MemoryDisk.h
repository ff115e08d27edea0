// A virtual disk held in memory, for tests that build partition tables and
// boot sectors by hand.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "disk/MemoryReader.h"

namespace brindle::test {

class MemoryDisk final : public MemoryReader {
 public:
  explicit MemoryDisk(uint64_t size) : MemoryReader(size) {}

  // Writers for building structures.
  void put8(uint64_t at, uint8_t v) { bytes.at(at) = v; }
  void put16(uint64_t at, uint16_t v) { putN(at, v, 2); }
  void put32(uint64_t at, uint32_t v) { putN(at, v, 4); }
  void put64(uint64_t at, uint64_t v) { putN(at, v, 8); }
  void putBe32(uint64_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<uint8_t>(v >> (24 - 8 * i));
  }
  void putText(uint64_t at, std::string_view t) {
    for (size_t i = 0; i < t.size(); ++i) bytes.at(at + i) = static_cast<uint8_t>(t[i]);
  }

  // Volume structures at a sector.
  void ntfsBoot(uint64_t sector, uint64_t totalSectors);
  // A FAT BPB; fatSize16 = 0 makes it FAT32 (fatSize32 then used).
  void fatBoot(uint64_t sector, const char* oem, uint16_t fatSize16, uint32_t totalSectors, uint8_t spc = 4,
               uint32_t fatSize32 = 0);
  void exfatBoot(uint64_t sector, uint64_t volumeLength);
  void extSuperblock(uint64_t volumeSector, uint32_t blocks, uint32_t logBlockSize = 2, uint16_t group = 0);
  void hfsPlusHeader(uint64_t volumeSector, uint32_t blockSize, uint32_t blocks);
  // An MBR-style table (MBR or EBR) entry.
  void tableEntry(uint64_t tableSector, int slot, uint8_t type, uint32_t start, uint32_t count);

 private:
  void putN(uint64_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) bytes.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
  }
};

// A disk whose reads fail (zeros, false) over one stretch, as a container
// block that points past the end of its file does.
class DamagedDisk final : public MemoryReader {
 public:
  DamagedDisk(std::vector<uint8_t> data, uint64_t badFrom, uint64_t badTo)
      : MemoryReader(std::move(data)), badFrom_(badFrom), badTo_(badTo) {}
  bool read(uint64_t offset, std::span<uint8_t> out) const override {
    const bool ok = MemoryReader::read(offset, out);
    const uint64_t from = std::max(offset, badFrom_), to = std::min(offset + out.size(), badTo_);
    if (from >= to) return ok;
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(from - offset),
              out.begin() + static_cast<std::ptrdiff_t>(to - offset), 0);
    return false;
  }

 private:
  uint64_t badFrom_, badTo_;
};

}  // namespace brindle::test
