// The parse in its two modes, the advanced page's lists, and the driver.
#include <algorithm>
#include <string>

#include "fs/fat/FatAdapter.h"
#include "fs/fat/FatDriver.h"
#include "fs/fat/FatParser.h"

namespace brindle {

// The job is lent to the parser only for this call. driveFormatted_ is set before either mode runs
// because saveFile later reads it to choose consecutive clusters. Deep mode always fails.
JobResult FatParser::parse(const ParseSettings& settings, Job& job) {
  JobLoan loan(job_, job);
  driveFormatted_ = settings.driveFormatted;
  switch (settings.mode) {
    case ParseMode::Standard: return parseStandard(job);
    case ParseMode::Advanced: return parseAdvanced(settings, job);
    case ParseMode::Deep: break;
  }
  return job.fail("FAT volumes have no deep mode; use the standard or the advanced mode");
}

JobResult FatParser::parseStandard(Job& job) {
  // The boot sector must be read before the table and the root are loaded, and both of those must
  // come before scanRoot and linkRecords.
  if (!readBootSector()) return job.fail(wrongFormatText());
  loadFat();
  loadRootDirectory();
  job.setStatus(isFat32() ? "Finding Fat32 File And Directory entries recursively...."
                          : "Finding Fat16 File And Directory entries recursively....");
  scanRoot();
  job.setStatus("maintaining tree Structure in vector...");
  linkRecords();
  job.setStatus("Creating Tree Structure....");
  job.setStatus("Tree Structure Created.");
  return job.finish();
}

// The boot sector's own value first, when it is even, then the usual sizes.
std::vector<std::string> FatParser::clusterChoices() const {
  std::vector<std::string> out;
  // Odd values are skipped. An even boot value can repeat one of the usual sizes: a FAT16 boot
  // value of 8 gives "8", "4", "8", "16" and so on.
  if (boot_ && boot_->sectorsPerCluster != 0 && boot_->sectorsPerCluster % 2 == 0)
    out.push_back(std::to_string(boot_->sectorsPerCluster));
  const std::vector<std::string> usual = isFat32() ? std::vector<std::string>{"2", "4", "16", "32", "64", "8"}
                                                   : std::vector<std::string>{"4", "8", "16", "2", "32", "64", "128"};
  out.insert(out.end(), usual.begin(), usual.end());
  return out;
}

JobResult FatParser::parseAdvanced(const ParseSettings& settings, Job& job) {
  const bool bootFound = readBootSector() || adoptSurvivingBoot();
  // Two candidates at least: the distance of the first two is the table size.
  const int maximum = settings.maxCandidates < 1 ? 3 : settings.maxCandidates;
  // At least two candidates are searched even when only one may be listed.
  const auto found = findFatCandidates(std::max(maximum, 2));
  if (job.stopSeen()) return job.finish();
  const size_t listed = std::min<size_t>(found.size(), static_cast<size_t>(maximum));
  uint32_t sectors = static_cast<uint32_t>(settings.clusterSectors);
  // The setting wins, then the boot sector's value, then the first choice. The usual sizes are
  // always appended, so clusterChoices()[0] always exists.
  if (sectors == 0) sectors = bootFound ? boot_->sectorsPerCluster : static_cast<uint32_t>(std::stoul(clusterChoices()[0]));
  setClusterSectors(sectors);
  records_.clear();
  // The index must fall within the listed candidates, not merely the found ones. The failure text
  // gives the index and that count.
  if (settings.candidate < 0 || static_cast<size_t>(settings.candidate) >= listed ||
      !useFatCandidate(static_cast<size_t>(settings.candidate)))
    return job.fail("no usable allocation table at position " + std::to_string(settings.candidate) + " (" +
                    std::to_string(listed) + " found)");
  // buildFromCandidates uses the directory clusters this sweep finds, and linkRecords then ties
  // the built records into the tree.
  sweepForEntries();
  job.setStatus("Maintaining directory Structure in AdvanceScanning");
  buildFromCandidates();
  job.setStatus(isFat32() ? "Maintaining TreeStructure for Tree Control" : "Maintaining Tree Structure for Tree Control");
  linkRecords();
  return job.finish();
}

CandidateLists FatParser::candidates(int maximum, Job& job) {
  JobLoan loan(job_, job);
  // The result is ignored: the boot sector is read only so that clusterChoices can offer its
  // value. Labels are numbered from 0, matching settings.candidate.
  readBootSector();
  const auto found = findFatCandidates(maximum < 1 ? 3 : maximum);
  CandidateLists lists;
  for (size_t i = 0; i < found.size(); ++i)
    lists.entries.push_back((isFat32() ? "FAT32_ENTRY:" : "FAT_ENTRY:") + std::to_string(i));
  lists.clusterSectors = clusterChoices();
  return lists;
}

namespace {

// The adapter is built from *parser, so parser must stay declared before adapter for it to be
// initialised first.
class FatVolume final : public ParsedVolume {
 public:
  FatVolume(std::unique_ptr<FatParser> p, std::string rootName)
      : parser(std::move(p)), adapter(*parser, std::move(rootName)) {}
  const BrowseModel& model() const override { return adapter; }
  std::optional<AllocationMap> allocation(Job& job) const override { return parser->allocationMap(job); }
  std::unique_ptr<FatParser> parser;
  FatAdapter adapter;
};

class FatDriver final : public FileSystemDriver {
 public:
  bool parses(FileSystemKind kind) const override { return isFatKind(kind); }

  ParseOutput parse(const VolumeView& view, const Volume& volume, const ParseSettings& settings,
                    Job& job) const override {
    auto v = std::make_unique<FatVolume>(FatParser::create(volume.kind, view), settings.rootFolderName);
    JobResult result = v->parser->parse(settings, job);
    return parseOutput(std::move(result), std::move(v));
  }

  CandidateOutput candidates(const VolumeView& view, const Volume& volume, int maximum, Job& job) const override {
    auto parser = FatParser::create(volume.kind, view);
    CandidateLists lists = parser->candidates(maximum, job);
    return {job.finish(), std::move(lists)};
  }
};

}  // namespace

const FileSystemDriver& fatDriver() {
  // A function-local static, built once on the first call and shared by every caller.
  static const FatDriver driver;
  return driver;
}

}  // namespace brindle
