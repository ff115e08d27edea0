// Arbitrary bytes as a virtual disk: the partition scans, the boot-record
// sweep, and every parser on a volume at sector 0 with a listing walk.
#include <cstdint>
#include <memory>
#include <vector>

#include "app/FileSystems.h"
#include "browse/Walk.h"
#include "disk/MemoryReader.h"
#include "volumes/VolumeScanner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brindle;
  auto disk = std::make_shared<MemoryReader>(std::vector<uint8_t>(data, data + size));
  const VolumeView whole(disk);
  StandaloneJob job;
  for (bool advanced : {false, true}) {
    ScanSettings scan;
    scan.advanced = advanced;
    scanVolumes(whole, scan, job);
  }
  static constexpr FileSystemKind kSystems[] = {FileSystemKind::Ntfs,  FileSystemKind::Fat16, FileSystemKind::Fat32,
                                                FileSystemKind::Exfat, FileSystemKind::Ext,   FileSystemKind::HfsPlus};
  // The last byte picks the file system and the mode, so each input is parsed once.
  const uint8_t pick = size > 0 ? data[size - 1] : 0;
  Volume volume;
  volume.kind = kSystems[pick % 6];
  volume.sizeBytes = 1 << 20;
  ParseSettings settings;
  settings.mode = pick & 0x80 ? ParseMode::Deep : pick & 0x40 ? ParseMode::Advanced : ParseMode::Standard;
  ParseOutput out = parseVolume(VolumeView(disk, 0, volume.sizeBytes), volume, settings, job);
  if (!out.volume) return 0;
  const BrowseModel& model = out.volume->model();
  int budget = 10000;
  walk(model, model.root(), "/", true, [&](const Visit& v) {
    if (--budget > 0) model.describe(v.entry);
  });
  return 0;
}
