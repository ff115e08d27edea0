// Finds the volumes on the virtual disk: from the partition tables (MBR with
// its extended chain, GPT) or by sweeping the disk for boot records.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "disk/readWriteInterface.h"
#include "fs/common/Sinks.h"
#include "volumes/VolumeRecord.h"

namespace brindle {

class Partition {
 public:
  using RecordCallback = std::function<void(const VolumeRecord&)>;

  // Progress runs 0..1000; every record is also handed to onRecord as it is found.
  Partition(ProgressSink& progress, StopFlag& stop, RecordCallback onRecord = {});

  bool gptFlag = false;          // scan the GPT (the standard scan also does so for a protective MBR)
  bool skipFlag = true;          // the sweep jumps over the body of each volume it finds
  int64_t customStartSector = 0; // sweep range; 0 = not given
  int64_t customEndSector = 0;
  uint64_t totalSectors = 0;     // the disk's size, for the sweep

  // Partition tables, on the caller's thread.
  void standardScan(readWriteInterface& reader);
  // The boot-record sweep; 0 when it ran to its end or was stopped, else an errno.
  int advancedScan(readWriteInterface& reader);

  bool isExfatBootSector(readWriteInterface& reader, uint64_t sector);
  bool isHfsPlusVolume(readWriteInterface& reader, uint64_t sector);

  std::vector<VolumeRecord> records;

 private:
  struct Found;
  void add(const std::string& fileSystem, const std::string& sizeText, uint64_t startSector);
  void mbrScan(readWriteInterface& reader, std::span<const uint8_t> sector0);
  void extendedChain(readWriteInterface& reader, uint64_t extendedBase);
  void mbrRecord(readWriteInterface& reader, uint8_t type, uint64_t start, uint64_t sectors, bool primary);
  void gptScan(readWriteInterface& reader, std::span<const uint8_t> sector1);
  bool bareVolume(std::span<const uint8_t> head);
  // What a volume's first sectors (boot sector and the two after it) hold, as
  // the GPT scan names it; nullopt when none of the recognised kinds.
  std::optional<Found> classifyVolumeHead(std::span<const uint8_t> head);
  bool sweepSector(readWriteInterface& reader, std::span<const uint8_t> buffer, uint64_t bufferSector, uint64_t& s);

  ProgressSink& progress_;
  StopFlag& stop_;
  RecordCallback onRecord_;
  int volumeCounter_ = 0;
  int ntfsCount_ = 0;
};

}  // namespace brindle
