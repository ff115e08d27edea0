// The parse in its modes, the advanced page's lists, and the driver.
#include <string>

#include "fs/exfat/ExfatAdapter.h"
#include "fs/exfat/ExfatDriver.h"
#include "fs/exfat/ExfatParser.h"

namespace brindle {

namespace {
// These shifts are listed after the boot sector's own. The first one is the shift used when
// neither the settings nor a boot sector give one.
constexpr const char* kShiftChoices[] = {"8", "9", "10", "11"};

}  // namespace

JobResult ExfatParser::parse(const ParseSettings& settings, Job& job) {
  // The loan keeps the job in job_ for the duration of the parse, so stopping() can see a stop
  // request. driveFormatted_ is set before either mode runs because saveFile reads it later.
  JobLoan loan(job_, job);
  driveFormatted_ = settings.driveFormatted;
  if (settings.mode == ParseMode::Advanced) return parseAdvanced(settings, job);
  return parseStandard(job);
}

JobResult ExfatParser::parseStandard(Job& job) {
  if (!readBootSector()) return job.fail("Selected Drive is not in exFat Format");
  if (!loadRootDirectory()) return job.fail("error...");
  job.setStatus("processing file and directory entries...");
  job.setStatus("Finding Fat64 File And Directory entries recursively....");
  // Records are linked only after the whole walk has appended them.
  scanRoot();
  linkRecords();
  job.setStatus("creating tree Structure...");
  return job.finish();
}

JobResult ExfatParser::parseAdvanced(const ParseSettings& settings, Job& job) {
  readBootSector();  // a damaged boot sector is what this mode is for
  findCandidates(settings.maxCandidates);
  if (job.stopSeen()) return job.finish();
  int shift = settings.clusterSectors;
  // A shift of 0 in the settings means none was chosen.
  if (shift == 0) shift = boot_ ? boot_->sectorsPerClusterShift : std::stoi(kShiftChoices[0]);
  if (!setAdvancedGeometry(shift))
    return job.fail("the sectors-per-cluster shift must lie between 0 and 11, not " + std::to_string(shift));
  const auto tables = fatCandidates_.size(), heaps = heapCandidates_.size();
  // Both indices are positions in the lists that candidates() labels, so they are only valid
  // against the candidates found just above.
  if (settings.candidate < 0 || static_cast<size_t>(settings.candidate) >= tables || settings.heap < 0 ||
      static_cast<size_t>(settings.heap) >= heaps)
    // The position asked for is not in the list (or the list is empty).
    return job.fail("No File system Entry Found.Process cannot be continue...");
  // Clearing the records keeps a repeated parse from adding to the previous result.
  records_.clear();
  sweepForEntries();
  job.setStatus("Maintaining TreeStructure for Tree Control");
  buildFromCandidates(heapCandidates_[static_cast<size_t>(settings.heap)],
                      fatCandidates_[static_cast<size_t>(settings.candidate)]);
  linkRecords();
  job.setStatus("creating tree Structure...");
  return job.finish();
}

CandidateLists ExfatParser::candidates(int maximum, Job& job) {
  JobLoan loan(job_, job);
  readBootSector();
  job.setStatus("Finding Fat64 entries....");
  findCandidates(maximum);
  CandidateLists lists;
  for (size_t i = 0; i < fatCandidates_.size(); ++i) lists.entries.push_back("FAT64_ENTRY:" + std::to_string(i));
  for (size_t i = 0; i < heapCandidates_.size(); ++i) lists.heap.push_back("HEAP_OFFSET_ENTRY:" + std::to_string(i));
  // When a boot sector was read, its own shift comes first, so that value may also appear among
  // the fixed choices.
  if (boot_) lists.clusterSectors.push_back(std::to_string(boot_->sectorsPerClusterShift));
  for (const char* s : kShiftChoices) lists.clusterSectors.push_back(s);
  return lists;
}

const FileSystemDriver& exfatDriver() {
  // The driver is built once, on the first call, and is then shared.
  static const ParserDriver<ExfatParser, ExfatAdapter> driver(FileSystemKind::Exfat);
  return driver;
}

}  // namespace brindle
