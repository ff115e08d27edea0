/*
 * Lays out exFAT structures byte by byte, little-endian, for tests. entrySet turns SetFields into
 * a file entry set: one file entry, one stream extension entry and one name entry per 15 UTF-16
 * units of the name. ExfatVolumeImage sizes a zeroed volume from its cluster count and shift,
 * writes the boot sector and its copy, and marks the first table entries. Tests then link clusters
 * with chain or setFat, place entry sets with put and content with fill.
 */
#include "support/ExfatBuilder.h"

#include <algorithm>
#include <cstring>

namespace brindle::test {

namespace {
// The helpers write through at(), so a position past the buffer throws out_of_range instead of
// growing it.
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b.at(at) = static_cast<uint8_t>(v);
  b.at(at + 1) = static_cast<uint8_t>(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
void put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
}  // namespace

std::vector<uint8_t> entrySet(const SetFields& s) {
  // This is the ceiling of the name length over 15: a 16-unit name needs 2 name entries, and an
  // empty name needs none.
  const size_t names = (s.name.size() + 14) / 15;
  // The default counts the stream entry plus the name entries, so a 20-unit name gives 3; any
  // value of 0 or more is written as given.
  const int count = s.secondaryCount >= 0 ? s.secondaryCount : static_cast<int>(1 + names);
  std::vector<uint8_t> b((2 + names) * 32, 0);
  // A deleted set is made by clearing the top bit of every entry type; the low bits stay the same.
  const uint8_t live = s.deleted ? 0 : 0x80;
  b[0] = 0x05 | live;
  b[1] = static_cast<uint8_t>(count);
  put16(b, 4, s.attributes);
  put32(b, 8, s.create);
  put32(b, 12, s.modify);
  put32(b, 16, s.access);
  b[20] = s.create10ms;
  b[21] = s.modify10ms;
  b[22] = s.createOffset;
  b[23] = s.modifyOffset;
  b[24] = s.accessOffset;
  b[32] = 0x40 | live;
  b[33] = s.flags;
  b[35] = static_cast<uint8_t>(s.nameLength >= 0 ? s.nameLength : static_cast<int>(s.name.size()));
  put64(b, 40, s.validLength);
  put32(b, 52, s.firstCluster);
  put64(b, 56, s.dataLength ? s.dataLength : s.validLength);
  for (size_t i = 0; i < names; ++i) {
    const size_t at = (2 + i) * 32;
    b[at] = 0x41 | live;
    // Each name entry holds up to 15 UTF-16 units starting at its byte 2; the rest of the last
    // entry stays zero.
    for (size_t k = 0; k < 15 && i * 15 + k < s.name.size(); ++k) put16(b, at + 2 + 2 * k, s.name[i * 15 + k]);
  }
  return b;
}

uint32_t exfatStamp(int year, int month, int day, int hour, int minute, int second) {
  // Seconds are stored halved, so an odd second rounds down: 59 is stored as 29.
  return static_cast<uint32_t>((year - 1980) << 25 | month << 21 | day << 16 | hour << 11 | minute << 5 | second / 2);
}

ExfatVolumeImage::ExfatVolumeImage(uint32_t clusters, uint8_t shift, uint32_t rootCluster)
    : clusterSize_(512ull << shift) {
  // The table holds 4 bytes per cluster plus two reserved entries, divided by 512 plus one: 100
  // clusters give 408 bytes, so 1 sector, and 126 clusters give 512 bytes, so 2 sectors.
  const uint32_t fatSectors = (clusters + 2) * 4 / 512 + 1;
  // The heap starts after the 24 leading sectors and the table, rounded up to a whole cluster:
  // with shift 3 and a 1-sector table, 25 rounds up to 32.
  heapSectors_ = (24 + fatSectors + (1u << shift) - 1) / (1u << shift) * (1u << shift);
  const uint64_t volumeSectors = heapSectors_ + uint64_t{clusters} * (1u << shift);
  bytes.assign(volumeSectors * 512, 0);
  std::vector<uint8_t> boot(512, 0);
  boot[0] = 0xEB;
  boot[1] = 0x76;
  boot[2] = 0x90;
  std::memcpy(boot.data() + 3, "EXFAT   ", 8);
  put64(boot, 72, volumeSectors);
  put32(boot, 80, 24);
  put32(boot, 84, fatSectors);
  put32(boot, 88, heapSectors_);
  put32(boot, 92, clusters);
  put32(boot, 96, rootCluster);
  // The sector shift of 9 matches the 512-byte sectors used throughout; byte 109 holds the
  // sectors-per-cluster shift and byte 110 the table count.
  boot[108] = 9;
  boot[109] = shift;
  boot[110] = 1;
  boot[510] = 0x55;
  boot[511] = 0xAA;
  std::copy(boot.begin(), boot.end(), bytes.begin());
  std::copy(boot.begin(), boot.end(), bytes.begin() + 12 * 512);
  // Entries 0 and 1 are reserved, and the root directory starts as a one-cluster chain.
  setFat(0, 0xFFFFFFF8);
  setFat(1, 0xFFFFFFFF);
  setFat(rootCluster, 0xFFFFFFFF);
}

void ExfatVolumeImage::setFat(uint32_t cluster, uint32_t value) { put32(bytes, tableOffset() + 4ull * cluster, value); }

void ExfatVolumeImage::chain(const std::vector<uint32_t>& clusters) {
  for (size_t i = 0; i < clusters.size(); ++i)
    setFat(clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : 0xFFFFFFFF);
}

void ExfatVolumeImage::put(uint32_t cluster, size_t slot, const std::vector<uint8_t>& slots) {
  std::copy(slots.begin(), slots.end(), bytes.begin() + static_cast<int64_t>(clusterAt(cluster) + slot * 32));
}

void ExfatVolumeImage::fill(uint32_t cluster, size_t count, uint8_t seed) {
  const uint64_t at = clusterAt(cluster);
  for (uint64_t i = 0; i < count * clusterSize_; ++i)
    bytes.at(at + i) = static_cast<uint8_t>(seed + (at + i) * 131 + (at + i) / 7);
}

// Only the main boot sector is cleared; the copy at sector 12 is left intact.
void ExfatVolumeImage::zeroBoot() { std::fill(bytes.begin(), bytes.begin() + 512, 0); }

}  // namespace brindle::test
