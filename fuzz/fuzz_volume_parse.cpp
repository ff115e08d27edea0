// Arbitrary bytes as a virtual disk: the partition scans, the boot-record
// sweep, and the NTFS parser on a volume at sector 0 with a listing walk.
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
  VolumeRecord record;
  record.fileSystem = "NTFS";
  record.sizeText = "1";
  auto volume = parseVolume(disk, record, {}, progress, tree, stop, messages);
  if (!volume) return 0;
  BrowseModel& model = volume->model();
  int budget = 10000;
  walk(model, model.root(), "/", true, [&](const Visit& v) {
    if (--budget > 0) model.describe(v.entry);
  });
  return 0;
}
