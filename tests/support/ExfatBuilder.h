// Hand-built exFAT entry sets and small volumes, for tests that show one
// fault where a fixture would hide it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brindle::test {

struct SetFields {
  std::u16string name;
  uint16_t attributes = 0x20;
  bool deleted = false;
  uint8_t flags = 0x03;           // stream GeneralSecondaryFlags
  uint32_t firstCluster = 0;
  uint64_t validLength = 0, dataLength = 0;  // dataLength 0: = validLength
  uint32_t create = 0, modify = 0, access = 0;
  uint8_t create10ms = 0, modify10ms = 0;
  uint8_t createOffset = 0, modifyOffset = 0, accessOffset = 0;
  int secondaryCount = -1;        // -1: 1 + name entries
  int nameLength = -1;            // -1: name.size()
};

// The 32-byte slots of one entry set.
std::vector<uint8_t> entrySet(const SetFields& fields);

// An exFAT time stamp from its fields.
uint32_t exfatStamp(int year, int month, int day, int hour, int minute, int second);

// A volume of `clusters` clusters of 512 << shift bytes: boot sector at 0 (and
// its backup at sector 12), the table at sector 24, the heap after it.
class ExfatVolumeImage {
 public:
  ExfatVolumeImage(uint32_t clusters, uint8_t sectorsPerClusterShift, uint32_t rootCluster = 2);
  uint64_t clusterSize() const { return clusterSize_; }
  uint64_t tableOffset() const { return 24 * 512; }
  uint64_t heapOffset() const { return heapSectors_ * 512ull; }
  uint64_t clusterAt(uint32_t cluster) const { return heapOffset() + (cluster - 2ull) * clusterSize_; }
  void setFat(uint32_t cluster, uint32_t value);
  void chain(const std::vector<uint32_t>& clusters);  // links them and ends the last
  // Writes slots into a directory cluster at a slot index.
  void put(uint32_t cluster, size_t slot, const std::vector<uint8_t>& slots);
  void fill(uint32_t cluster, size_t count, uint8_t seed);  // content bytes, seeded
  void zeroBoot();
  std::vector<uint8_t> bytes;

 private:
  uint64_t clusterSize_;
  uint32_t heapSectors_;
};

}  // namespace brindle::test
