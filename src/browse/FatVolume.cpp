/*
 * Parses FAT12, FAT16 and FAT32 volumes and lists candidates for the advanced options. A
 * file-system name of "FAT32", in any case, selects Fat32Class; any other name selects Fat16Class.
 * The standard mode reads the boot sector, table and root, then scans recursively. The advanced
 * mode finds a boot sector, searches table candidates, sets the cluster size, takes the chosen
 * table, then sweeps and builds. Both modes end with linkRecords and fillTree. FatVolume owns the
 * parser through a pointer, and the adapter refers to it.
 */
#include "browse/FatVolume.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "browse/FatAdapter.h"
#include "fs/fat/FatClass.h"

namespace brindle {

namespace {

bool namesFat32(const VolumeRecord& volume) {
  std::string fs = volume.fileSystem;
  // Uppercasing lets "fat32" match too; the unsigned char parameter keeps toupper defined for
  // bytes above 127.
  std::transform(fs.begin(), fs.end(), fs.begin(), [](unsigned char c) { return std::toupper(c); });
  return fs == "FAT32";
}

std::unique_ptr<FatParser> makeParser(bool fat32, ProgressSink& progress, TreeSink& tree, StopFlag& stop) {
  if (fat32) return std::make_unique<Fat32Class>(progress, tree, stop);
  return std::make_unique<Fat16Class>(progress, tree, stop);
}

class FatVolume final : public ParsedVolume {
 public:
  // Members are initialised in declaration order, so parser is set before adapter binds to
  // *parser.
  explicit FatVolume(std::unique_ptr<FatParser> p) : parser(std::move(p)), adapter(*parser) {}
  BrowseModel& model() override { return adapter; }
  std::unique_ptr<FatParser> parser;
  FatAdapter adapter;
};

// The boot sector's own value first, when it is even, then the usual sizes.
std::vector<std::string> clusterChoices(const FatParser& p, bool fat32) {
  std::vector<std::string> out;
  // A boot value of 0 or an odd value is left out; an even one may appear twice, e.g. "64"
  // followed by the usual list that also holds "64".
  if (p.boot && p.boot->sectorsPerCluster != 0 && p.boot->sectorsPerCluster % 2 == 0)
    out.push_back(std::to_string(p.boot->sectorsPerCluster));
  const std::vector<std::string> usual = fat32 ? std::vector<std::string>{"2", "4", "16", "32", "64", "8"}
                                               : std::vector<std::string>{"4", "8", "16", "2", "32", "64", "128"};
  out.insert(out.end(), usual.begin(), usual.end());
  return out;
}

bool parseAdvanced(FatParser& p, bool fat32, const ParseSettings& settings, ProgressSink& progress, StopFlag& stop,
                   MessageSink& messages) {
  p.takeVolumeSize(0);
  // The surviving copy is tried only when the main boot sector fails.
  const bool bootFound = p.checkBootSector() || p.adoptSurvivingBoot();
  // Two candidates at least: the distance of the first two is the table size.
  const int maximum = settings.maxCandidates < 1 ? 3 : settings.maxCandidates;
  // The search asks for at least two candidates, but only the first maximum are offered:
  // maxCandidates 1 searches for two and accepts only candidate 0, and a setting below 1 becomes
  // 3.
  const auto found = p.findFatCandidates(std::max(maximum, 2));
  // A stop raised during the search is cleared before the build.
  stop = false;
  const size_t listed = std::min<size_t>(found.size(), static_cast<size_t>(maximum));
  uint32_t sectors = static_cast<uint32_t>(settings.clusterSectors);
  // Without a boot sector, the first choice is used: the boot value if one was listed, else "2"
  // for FAT32 and "4" otherwise.
  if (sectors == 0) sectors = bootFound ? p.boot->sectorsPerCluster : static_cast<uint32_t>(std::stoul(clusterChoices(p, fat32)[0]));
  p.setClusterSectors(sectors);
  p.records.clear();
  // The parse fails when the position lies outside the listed candidates or the parser cannot use
  // that table; the records are already empty by then.
  if (settings.candidate < 0 || static_cast<size_t>(settings.candidate) >= listed ||
      !p.useFatCandidate(static_cast<size_t>(settings.candidate))) {
    messages.message("no usable allocation table at position " + std::to_string(settings.candidate) + " (" +
                     std::to_string(listed) + " found)");
    return false;
  }
  p.sweepForEntries();
  progress.setStatus("Maintaining directory Structure in AdvanceScanning");
  p.buildFromCandidates();
  progress.setStatus(fat32 ? "Maintaining TreeStructure for Tree Control" : "Maintaining Tree Structure for Tree Control");
  p.linkRecords();
  p.fillTree();
  return true;
}

bool parseStandard(FatParser& p, bool fat32, ProgressSink& progress, MessageSink& messages) {
  // The failure text comes from the parser, so it names the FAT variant in use.
  if (!p.checkBootSector()) {
    messages.message(p.wrongFormatText());
    return false;
  }
  // The table and root directory are loaded before scanRoot walks from the root.
  p.loadFat();
  p.loadRootDirectory();
  progress.setStatus(fat32 ? "Finding Fat32 File And Directory entries recursively...."
                           : "Finding Fat16 File And Directory entries recursively....");
  p.scanRoot();
  progress.setStatus("maintaining tree Structure in vector...");
  p.linkRecords();
  progress.setStatus("Creating Tree Structure....");
  p.fillTree();
  progress.setStatus("Tree Structure Created.");
  return true;
}

}  // namespace

std::unique_ptr<ParsedVolume> parseFat(readWriteInterface& reader, const VolumeRecord& volume,
                                       const ParseSettings& settings, ProgressSink& progress, TreeSink& tree,
                                       StopFlag& stop, MessageSink& messages) {
  // The deep mode is refused before any parser is built.
  if (settings.mode == ParseMode::Deep) {
    messages.message("FAT volumes have no deep mode; use the standard or the advanced mode");
    return nullptr;
  }
  const bool fat32 = namesFat32(volume);
  auto v = std::make_unique<FatVolume>(makeParser(fat32, progress, tree, stop));
  FatParser& p = *v->parser;
  p.volume = volume;
  p.rootFolderName = settings.rootFolderName;
  p.driveFormatted = settings.driveFormatted;
  p.attachReader(reader);
  const bool ok = settings.mode == ParseMode::Advanced ? parseAdvanced(p, fat32, settings, progress, stop, messages)
                                                       : parseStandard(p, fat32, progress, messages);
  // On failure v goes out of scope, releasing the parser and the adapter.
  if (!ok) return nullptr;
  return v;
}

std::optional<CandidateLists> fatCandidates(readWriteInterface& reader, const VolumeRecord& volume, int maximum,
                                            ProgressSink& progress, StopFlag& stop) {
  const bool fat32 = namesFat32(volume);
  NullTreeSink tree;
  auto p = makeParser(fat32, progress, tree, stop);
  p->volume = volume;
  p->attachReader(reader);
  // The preparation matches the advanced parse; the boot sector check here only feeds the cluster
  // choices.
  p->takeVolumeSize(0);
  p->checkBootSector();
  // Unlike parseAdvanced, there is no minimum of two; a maximum below 1 becomes 3.
  const auto found = p->findFatCandidates(maximum < 1 ? 3 : maximum);
  CandidateLists lists;
  for (size_t i = 0; i < found.size(); ++i)
    lists.entries.push_back((fat32 ? "FAT32_ENTRY:" : "FAT_ENTRY:") + std::to_string(i));
  lists.clusterSectors = clusterChoices(*p, fat32);
  return lists;
}

}  // namespace brindle
