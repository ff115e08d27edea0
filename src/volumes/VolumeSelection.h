// Choosing the volume to work on: one of the scan's records, with the file
// system forced where the user says so, or a custom volume at a given sector.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "disk/readWriteInterface.h"
#include "fs/common/Sinks.h"
#include "volumes/VolumeRecord.h"

namespace brindle {

struct ScanSettings {
  bool advanced = false;   // the boot-record sweep instead of the partition tables
  bool gpt = false;
  bool noSkip = false;
  int64_t sweepFrom = 0;   // sectors; 0 = not given
  int64_t sweepTo = 0;
};

// Runs the chosen scan over the whole disk and returns the records in order,
// numbered by their position (as the volume list numbers its rows).
std::vector<VolumeRecord> scanVolumes(readWriteInterface& reader, uint64_t totalSectors, const ScanSettings& settings,
                                      ProgressSink& progress, StopFlag& stop);

// "Treat file system as": NTFS, FAT12, FAT16, FAT32, FAT64, EXTX, HFS+ (any
// letter case) to the name the parsers take; nullopt for anything else.
std::optional<std::string> treatFileSystemAs(const std::string& choice);

// The size in bytes a volume's own boot sector or superblock gives, if any.
std::optional<uint64_t> measureVolume(readWriteInterface& reader, uint64_t startSector);

// A custom volume as "Add Custom Volume" makes one, then set by hand: the
// size text is the decimal megabytes (no unit), measured when not given.
VolumeRecord customVolume(readWriteInterface& reader, uint64_t startSector, const std::string& fileSystem,
                          std::optional<uint64_t> sizeMb);

}  // namespace brindle
