// Arbitrary bytes as a volume: each file system's search for the advanced
// mode's candidates (as many as the last byte asks, up to 8), then the
// advanced parse with every candidate found, and a listing walk.
#include <cstdint>
#include <memory>
#include <vector>

#include "app/FileSystems.h"
#include "browse/Walk.h"
#include "disk/MemoryReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brindle;
  if (size == 0) return 0;
  static constexpr FileSystemKind kSystems[] = {FileSystemKind::Ntfs, FileSystemKind::Fat12, FileSystemKind::Fat16,
                                                FileSystemKind::Fat32, FileSystemKind::Exfat};
  const uint8_t pick = data[size - 1];
  auto disk = std::make_shared<MemoryReader>(std::vector<uint8_t>(data, data + size));
  const VolumeView view(disk);
  Volume volume;
  volume.kind = kSystems[pick % 5];
  volume.sizeBytes = size;
  StandaloneJob job;
  const int maximum = 1 + (pick >> 3) % 8;
  const CandidateOutput found = findCandidates(view, volume, maximum, job);
  for (size_t i = 0; i < found.lists.entries.size() && i < 3; ++i) {
    ParseSettings settings;
    settings.mode = ParseMode::Advanced;
    settings.candidate = static_cast<int>(i);
    settings.maxCandidates = maximum;
    ParseOutput out = parseVolume(view, volume, settings, job);
    if (!out.volume) continue;
    const BrowseModel& model = out.volume->model();
    int budget = 5000;
    walk(model, model.root(), "/", true, [&](const Visit& v) {
      if (--budget > 0) model.facts(v.entry);
    });
  }
  return 0;
}
