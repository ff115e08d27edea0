/*
 * Parses an exFAT volume into an ExfatVolume, either from its boot sector and root directory
 * (standard) or from searched table and heap candidates (advanced), and lists those candidates for
 * the advanced options page. The advanced path checks the boot sector, searches, sets the
 * geometry, checks the chosen positions, then sweeps and builds. Both paths end by linking records
 * and filling the tree. The candidate listing runs the same search on a throwaway parser with null
 * sinks.
 */
#include "browse/ExfatVolume.h"

#include <string>

namespace brindle {

namespace {

// The searches the advanced options run; the first heap candidate gives way
// to the boot sector's heap when a boot sector (main or backup) is readable.
void findExfatCandidates(Fat64Class& p, int maximum) {
  p.findFatCandidates(maximum);
  p.findHeapCandidates(maximum);
  // The boot sector keeps the heap offset in sectors; multiplying gives bytes, e.g. 2048 sectors
  // of 512 bytes is 1048576.
  if (p.boot) {
    const uint64_t heap = uint64_t{p.boot->heapOffset} * p.boot->bytesPerSector();
    if (p.heapCandidates.empty())
      p.heapCandidates.push_back(heap);
    else
      p.heapCandidates.front() = heap;
  }
}

constexpr const char* kShiftChoices[] = {"8", "9", "10", "11"};

bool advancedParse(Fat64Class& p, const ParseSettings& settings, ProgressSink& progress, StopFlag& stop,
                   MessageSink& messages) {
  // The result is ignored; a readable boot sector only fills p.boot, which the candidate search
  // and the default shift use.
  p.checkBootSector();  // a damaged boot sector is what this mode is for
  findExfatCandidates(p, settings.maxCandidates);
  // A stop raised during the searches is cleared here, before the sweep and build.
  stop = false;
  int shift = settings.clusterSectors;
  // A setting of 0 takes the boot sector's shift, or the first listed choice, 8, when there is no
  // boot sector.
  if (shift == 0) shift = p.boot ? p.boot->sectorsPerClusterShift : std::stoi(kShiftChoices[0]);
  if (!p.setAdvancedGeometry(shift)) {
    messages.message("the sectors-per-cluster shift must lie between 0 and 11, not " + std::to_string(shift));
    return false;
  }
  const auto tables = p.fatCandidates.size(), heaps = p.heapCandidates.size();
  // Both positions are 0-based: with three table candidates, candidate 3 fails, and empty lists
  // always fail.
  if (settings.candidate < 0 || static_cast<size_t>(settings.candidate) >= tables || settings.heap < 0 ||
      static_cast<size_t>(settings.heap) >= heaps) {
    // The position asked for is not in the list (or the list is empty).
    messages.message("No File system Entry Found.Process cannot be continue...");
    return false;
  }
  // The sweep fills the record table from empty.
  p.records.clear();
  p.sweepForEntries();
  progress.setStatus("Maintaining TreeStructure for Tree Control");
  p.buildFromCandidates(p.heapCandidates[static_cast<size_t>(settings.heap)],
                        p.fatCandidates[static_cast<size_t>(settings.candidate)]);
  return true;
}

}  // namespace

std::unique_ptr<ParsedVolume> parseExfat(readWriteInterface& reader, const VolumeRecord& volume,
                                         const ParseSettings& settings, ProgressSink& progress, TreeSink& tree,
                                         StopFlag& stop, MessageSink& messages) {
  // The parser lives inside v, so p stays valid only as long as v does; every failure returns
  // nullptr and frees both.
  auto v = std::make_unique<ExfatVolume>(progress, tree, stop, messages);
  Fat64Class& p = v->parser;
  p.volume = volume;
  p.rootFolderName = settings.rootFolderName;
  p.driveFormatted = settings.driveFormatted;
  p.attachReader(reader);
  if (settings.mode == ParseMode::Advanced) {
    if (!advancedParse(p, settings, progress, stop, messages)) return nullptr;
  } else {
    // The standard mode needs both a readable boot sector and a readable root directory.
    if (!p.checkBootSector()) {
      messages.message("Selected Drive is not in exFat Format");
      return nullptr;
    }
    if (!p.loadRootDirectory()) {
      messages.message("error...");
      return nullptr;
    }
    progress.setStatus("processing file and directory entries...");
    progress.setStatus("Finding Fat64 File And Directory entries recursively....");
    p.scanRoot();
  }
  // Records are linked into parent and child chains before the tree is filled from them.
  p.linkRecords();
  progress.setStatus("creating tree Structure...");
  p.fillTree();
  return v;
}

std::optional<CandidateLists> exfatCandidates(readWriteInterface& reader, const VolumeRecord& volume, int maximum,
                                              ProgressSink& progress, StopFlag& stop) {
  // The null sinks keep the candidate search from adding tree items or reporting messages.
  NullTreeSink tree;
  NullMessageSink quiet;
  Fat64Class p(progress, tree, stop, quiet);
  p.volume = volume;
  p.attachReader(reader);
  p.checkBootSector();
  progress.setStatus("Finding Fat64 entries....");
  findExfatCandidates(p, maximum);
  CandidateLists lists;
  for (size_t i = 0; i < p.fatCandidates.size(); ++i) lists.entries.push_back("FAT64_ENTRY:" + std::to_string(i));
  for (size_t i = 0; i < p.heapCandidates.size(); ++i) lists.heap.push_back("HEAP_OFFSET_ENTRY:" + std::to_string(i));
  // The boot sector's shift comes first and is then repeated among 8 to 11 when it lies there,
  // e.g. 9, 8, 9, 10, 11.
  if (p.boot) lists.clusterSectors.push_back(std::to_string(p.boot->sectorsPerClusterShift));
  for (const char* s : kShiftChoices) lists.clusterSectors.push_back(s);
  return lists;
}

}  // namespace brindle
