/*
 * Passes the scan settings on to a Partition, which runs the scan and holds the records. It also
 * maps a "treat file system as" choice to a parser name, measures a volume from its own boot
 * sector or superblock, and builds the record for a custom volume. The reader's baseOffset is
 * shared state: scanVolumes leaves it at 0, and measureVolume restores whatever it was before
 * reading.
 */
#include "volumes/VolumeSelection.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "volumes/BootRecords.h"
#include "volumes/Partition.h"

namespace brindle {

// Each setting is copied onto the Partition as a plain field before the scan starts; noSkip is
// inverted, so skipping is on by default.
std::vector<VolumeRecord> scanVolumes(readWriteInterface& reader, uint64_t totalSectors, const ScanSettings& settings,
                                      ProgressSink& progress, StopFlag& stop) {
  Partition partition(progress, stop);
  partition.gptFlag = settings.gpt;
  partition.skipFlag = !settings.noSkip;
  partition.customStartSector = settings.sweepFrom;
  partition.customEndSector = settings.sweepTo;
  partition.totalSectors = totalSectors;
  // The bar runs from 0 to 1000 and is set to its end after either scan returns, however the scan
  // ended.
  progress.setRange(0, 1000);
  if (settings.advanced)
    partition.advancedScan(reader);
  else
    partition.standardScan(reader);
  progress.setPosition(1000);
  // Resets the reader so that later reads count from the disk's first byte, whatever offset the
  // scan left behind.
  reader.baseOffset = 0;
  // Rows are named by their decimal position, so the first record is "0", the second "1", and so
  // on.
  for (size_t i = 0; i < partition.records.size(); ++i) partition.records[i].volumeName = std::to_string(i);
  return std::move(partition.records);
}

std::optional<std::string> treatFileSystemAs(const std::string& choice) {
  static const std::array<std::pair<const char*, const char*>, 7> kNames = {{{"NTFS", "ntfs"},
                                                                             {"FAT12", "fat12"},
                                                                             {"FAT16", "fat16"},
                                                                             {"FAT32", "fat32"},
                                                                             {"FAT64", "fat64"},
                                                                             {"EXTX", "extX"},
                                                                             {"HFS+", "HFS+"}}};
  // Each character of the choice is upper-cased and compared with the table's upper-case name, and
  // the lengths must match. "Fat32" gives "fat32", "extx" gives "extX", and "NTFSX" gives nullopt.
  auto sameLetters = [&choice](std::string_view shown) {
    return choice.size() == shown.size() &&
           std::equal(shown.begin(), shown.end(), choice.begin(),
                      [](char a, char b) { return std::toupper(static_cast<unsigned char>(b)) == a; });
  };
  for (const auto& [shown, name] : kNames)
    if (sameLetters(shown)) return std::string(name);
  return std::nullopt;
}

std::optional<uint64_t> measureVolume(readWriteInterface& reader, uint64_t startSector) {
  uint8_t head[3 * boot::kSector] = {};
  const int64_t saved = reader.baseOffset;
  reader.baseOffset = 0;
  // The bound keeps startSector * 512 and the three sectors after it from overflowing. Sectors are
  // counted as 512 bytes here, whatever the disk's own sector size.
  const bool ok = startSector <= UINT64_MAX / boot::kSector - 3 &&
                  reader.seek(static_cast<int64_t>(startSector * boot::kSector)) && reader.read(head, sizeof head);
  // Restored even when the seek or read fails, so the caller's offset is never lost.
  reader.baseOffset = saved;
  if (!ok) return std::nullopt;
  // The ext superblock and the HFS+ header both start 1024 bytes into the volume, in the third
  // 512-byte sector.
  const std::span<const uint8_t> sector0(head, boot::kSector), third(head + 1024, boot::kSector);
  if (auto n = boot::ntfsBootSector(sector0, false)) return n->totalSectors * boot::kSector;
  if (auto f = boot::fatBootSector(sector0)) return f->sizeBytes();
  if (auto e = boot::exfatBootSector(sector0)) return e->sizeBytes();
  if (auto x = boot::extSuperblock(third)) return x->sizeBytes;
  if (auto h = boot::hfsPlusHeader(third)) return h->sizeBytes;
  return std::nullopt;
}

VolumeRecord customVolume(readWriteInterface& reader, uint64_t startSector, const std::string& fileSystem,
                          std::optional<uint64_t> sizeMb) {
  VolumeRecord r;
  r.fileSystem = fileSystem;
  r.volumeName = "0";
  r.startSector = startSector;
  if (!sizeMb) {
    const auto bytes = measureVolume(reader, startSector);
    // Floors the measured size to whole MiB, so 3,000,000 bytes becomes 2. A volume that cannot be
    // measured shows 0. A size given as 0 is kept as it is and is not measured.
    sizeMb = bytes ? *bytes / 1048576 : 0;
  }
  r.sizeText = std::to_string(*sizeMb);
  return r;
}

}  // namespace brindle
