// Builds a small NTFS volume in memory, record by record, for tests of the
// MFT walk and the entry tree on cases a formatting tool will not produce on
// demand (a DOS name after the Win32 one, extension records, broken lengths).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/MemoryDisk.h"

namespace brindle::test {

class NtfsBuilder {
 public:
  static constexpr uint32_t kCluster = 4096;
  static constexpr uint64_t kMftCluster = 4;
  static constexpr uint64_t kMirrCluster = 2;

  struct Record {
    uint16_t flags = 1;        // in use
    uint64_t base = 0;         // base record of an extension record
    uint64_t lsn = 0;          // $LogFile sequence number
    bool numbered = true;      // NTFS 3.1 header with the record's own number
    std::vector<std::vector<uint8_t>> attributes;

    Record& fileName(int64_t parent, const std::u16string& name, uint8_t nameSpace = 1, bool directory = false,
                     uint32_t extraFlags = 0);
    Record& standardInformation(uint64_t created, uint64_t modified, uint64_t accessed);
    Record& residentData(const std::string& content, const std::u16string& streamName = u"");
    // Non-resident $DATA whose mapping pairs are given as bytes.
    Record& nonResidentData(const std::vector<uint8_t>& pairs, uint64_t realSize, uint64_t startVcn, uint64_t lastVcn,
                            const std::u16string& streamName = u"");
    struct ListItem {
      uint32_t type;
      uint64_t record;
      uint64_t startVcn = 0;
    };
    Record& attributeList(const std::vector<ListItem>& items);
    Record& raw(std::vector<uint8_t> attribute);  // as given, for broken attributes
    // Overwrites bytes of the last attribute added (a flag, a size).
    Record& patchLast(size_t offset, uint64_t value, int bytes);
  };

  explicit NtfsBuilder(uint32_t recordCount = 64, uint32_t recordSize = 1024);

  // Record 0 ($MFT with its run list) and record 5 (the root ".") exist from the start.
  Record& record(uint32_t number) { return records_[number]; }
  // A record outside the MFT, at a byte position of the volume (a stale copy,
  // a record a deep sweep finds in free space).
  Record& loose(uint64_t offset, uint32_t number) { return loose_[offset] = {number, Record{}}, loose_[offset].second; }
  // Writes the volume at sector 0 of a disk of `bytes` bytes.
  std::unique_ptr<MemoryDisk> build(uint64_t bytes = 4 << 20) const;

  uint32_t recordSize() const { return recordSize_; }
  uint8_t sectorsPerClusterByte = 8;
  int8_t clustersPerRecordByte = -10;

 private:
  std::vector<uint8_t> encode(uint32_t number, const Record& r) const;
  uint32_t recordCount_;
  uint32_t recordSize_;
  std::map<uint32_t, Record> records_;
  std::map<uint64_t, std::pair<uint32_t, Record>> loose_;
};

}  // namespace brindle::test
