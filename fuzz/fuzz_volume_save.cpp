// Arbitrary bytes as a volume, parsed in the mode the last byte picks (the
// advanced mode with the candidate the byte before picks), and every entry
// saved into a scratch folder. Nothing may crash, hang or run out of memory,
// and the report must tell the truth about what the folder holds.
#include <cstdint>
#include <memory>
#include <vector>

#include "FuzzScratch.h"
#include "app/FileSystems.h"
#include "browse/SelectionSaver.h"
#include "disk/MemoryReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brindle;
  if (size < 2) return 0;
  static constexpr FileSystemKind kSystems[] = {FileSystemKind::Ntfs,  FileSystemKind::Fat12, FileSystemKind::Fat16,
                                                FileSystemKind::Fat32, FileSystemKind::Exfat, FileSystemKind::Ext,
                                                FileSystemKind::HfsPlus};
  const uint8_t pick = data[size - 1], choice = data[size - 2];
  auto disk = std::make_shared<MemoryReader>(std::vector<uint8_t>(data, data + size));
  Volume volume;
  volume.kind = kSystems[pick % 7];
  volume.sizeBytes = size;
  ParseSettings settings;
  settings.mode = pick & 0x80 ? ParseMode::Deep : pick & 0x40 ? ParseMode::Advanced : ParseMode::Standard;
  settings.candidate = choice % 3;
  settings.heap = (choice >> 2) % 2;
  settings.clusterSectors = (choice & 0x10) ? 1 << ((choice >> 5) % 8) : 0;
  settings.driveFormatted = (choice & 0x08) != 0;
  StandaloneJob job;
  ParseOutput out = parseVolume(VolumeView(disk), volume, settings, job);
  if (!out.volume) return 0;
  const BrowseModel& model = out.volume->model();
  const auto scratch = fuzzing::emptyScratch("save");
  SelectionSaver saver(model, job);
  const SaveSummary s = saver.saveFolderContents(model.root(), "/", SaveOptions{scratch});
  fuzzing::checkReport(scratch, s.files);
  return 0;
}
