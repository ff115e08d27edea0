// Arbitrary bytes as a virtual disk: the partition scans, the boot-record
// sweep, and every parser on a volume at sector 0 with a listing walk.
#include <cstdint>
#include <vector>

#include "browse/ParsedVolume.h"
#include "browse/Walk.h"
#include "disk/MemoryReader.h"
#include "volumes/VolumeSelection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brindle;
  MemoryReader disk(std::vector<uint8_t>(data, data + size));
  NullProgressSink progress;
  NullMessageSink messages;
  NullTreeSink tree;
  StopFlag stop{false};
  for (bool advanced : {false, true}) {
    ScanSettings scan;
    scan.advanced = advanced;
    scanVolumes(disk, disk.sectors(), scan, progress, stop);
  }
  static const char* kSystems[] = {"NTFS", "FAT16", "FAT32", "FAT64", "extX", "HFS+"};
  // The last byte picks the file system and the mode, so each input is parsed once.
  const uint8_t pick = size > 0 ? data[size - 1] : 0;
  VolumeRecord record;
  record.fileSystem = kSystems[pick % 6];
  record.sizeText = "1";
  ParseSettings settings;
  settings.mode = pick & 0x80 ? ParseMode::Deep : ParseMode::Standard;
  auto volume = parseVolume(disk, record, settings, progress, tree, stop, messages);
  if (!volume) return 0;
  BrowseModel& model = volume->model();
  int budget = 10000;
  walk(model, model.root(), "/", true, [&](const Visit& v) {
    if (--budget > 0) model.describe(v.entry);
  });
  return 0;
}
