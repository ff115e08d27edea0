// A small FAT16 volume built by hand in memory, for tests that need one
// exact structure: 512-byte sectors and clusters, 32 root entries, two
// 16-sector tables, 4165 clusters.
#pragma once

#include <string>
#include <string_view>

#include "fs/fat/FatDecode.h"
#include "support/MemoryDisk.h"

namespace brindle::test {

class Fat16Image {
 public:
  static constexpr uint64_t kSectors = 4200;
  static constexpr uint64_t kFat = 512, kFatBytes = 16 * 512, kRoot = kFat + 2 * kFatBytes, kData = kRoot + 2 * 512;
  static constexpr uint16_t kDate = (44 << 9) | (3 << 5) | 1;  // 2024-03-01
  static constexpr uint16_t kTime = (13 << 11) | (5 << 5) | 4; // 13:05:08

  explicit Fat16Image(const char* oem = "mkfs.fat") : disk(kSectors * 512) {
    disk.put8(0, 0xEB);
    disk.put8(1, 0x3C);
    disk.put8(2, 0x90);
    disk.putText(3, oem);
    disk.put16(11, 512);
    disk.put8(13, 1);
    disk.put16(14, 1);
    disk.put8(16, 2);
    disk.put16(17, 32);
    disk.put16(19, static_cast<uint16_t>(kSectors));
    disk.put8(21, 0xF8);
    disk.put16(22, 16);
    disk.put16(510, 0xAA55);
    fat(0, 0xFFF8);
    fat(1, 0xFFFF);
  }
  void fat(uint32_t c, uint16_t v) {
    disk.put16(kFat + 2 * c, v);
    disk.put16(kFat + kFatBytes + 2 * c, v);
  }
  static uint64_t cluster(uint32_t c) { return kData + (uint64_t{c} - 2) * 512; }
  static uint64_t rootSlot(int i) { return kRoot + 32 * static_cast<uint64_t>(i); }

  // An 8.3 entry; `name11` is the eleven stored bytes.
  void slot(uint64_t at, std::string_view name11, uint8_t attr, uint32_t first, uint32_t size) {
    disk.putText(at, name11);
    disk.put8(at + 11, attr);
    disk.put16(at + 14, kTime);
    disk.put16(at + 16, kDate);
    disk.put16(at + 18, kDate);
    disk.put16(at + 20, static_cast<uint16_t>(first >> 16));
    disk.put16(at + 22, kTime);
    disk.put16(at + 24, kDate);
    disk.put16(at + 26, static_cast<uint16_t>(first & 0xFFFF));
    disk.put32(at + 28, size);
  }
  // Long-name slots for `name` (ASCII) from `at` on, belonging to `name11`;
  // returns where the short entry goes.
  uint64_t longName(uint64_t at, std::string_view name, std::string_view name11, bool deleted = false) {
    std::array<uint8_t, 11> shortBytes{};
    for (size_t i = 0; i < 11; ++i) shortBytes[i] = static_cast<uint8_t>(name11[i]);
    const uint8_t sum = fat::shortNameChecksum(shortBytes);
    const size_t slots = (name.size() + 12) / 13;
    static constexpr size_t kPos[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (size_t k = 0; k < slots; ++k) {
      const size_t order = slots - k;  // the last part of the name comes first
      const uint64_t s = at + 32 * k;
      disk.put8(s, deleted ? 0xE5 : static_cast<uint8_t>(order | (k == 0 ? 0x40 : 0)));
      disk.put8(s + 11, 0x0F);
      disk.put8(s + 13, sum);
      for (size_t i = 0; i < 13; ++i) {
        const size_t n = (order - 1) * 13 + i;
        const uint16_t ch = n < name.size() ? static_cast<uint8_t>(name[n]) : n == name.size() ? 0 : 0xFFFF;
        disk.put16(s + kPos[i], ch);
      }
    }
    return at + 32 * slots;
  }
  // "." and ".." at the start of a directory cluster.
  void dirStart(uint32_t c, uint32_t parent) {
    slot(cluster(c), ".          ", 0x10, c, 0);
    slot(cluster(c) + 32, "..         ", 0x10, parent, 0);
  }
  void fill(uint32_t c, char byte) {
    for (uint64_t i = 0; i < 512; ++i) disk.put8(cluster(c) + i, static_cast<uint8_t>(byte));
  }

  MemoryDisk disk;
};

}  // namespace brindle::test
