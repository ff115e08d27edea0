// The parse in its three modes, the advanced page's lists, and the driver.
#include <string>

#include "fs/ntfs/NtfsAdapter.h"
#include "fs/ntfs/NtfsDriver.h"
#include "fs/ntfs/NtfsParser.h"

namespace brindle {

// A stop seen after the sweep for the MFT, or for its copies, ends the job normally, so the tree
// holds what was found; only a failure without a stop is reported as an error.
JobResult NtfsParser::parse(const ParseSettings& settings, Job& job) {
  // Lends the job to job_ for this call. The sweeps and buildTree dereference job_, so this must
  // come before any of them.
  JobLoan loan(job_, job);
  mode_ = settings.mode;
  readBootSector();
  switch (settings.mode) {
    case ParseMode::Standard:
      if (!locateMft()) {
        if (job.stopSeen()) return job.finish();
        return job.fail("The MFT of this NTFS volume could not be found (the deep mode sweeps for its records)");
      }
      readMft();
      break;
    case ParseMode::Deep:
      sweepAllRecords();
      break;
    case ParseMode::Advanced: {
      const int found = findMftCopies(settings.maxCandidates);
      if (job.stopSeen()) return job.finish();
      if (settings.candidate < 0 || settings.candidate >= found || !useMftCopy(settings.candidate))
        return job.fail("no usable $MFT copy at position " + std::to_string(settings.candidate) + " (" +
                        std::to_string(found) + " found)");
      // This overrides the cluster size that useMftCopy derived; for example, 8 sectors give 8 ×
      // 512 = 4096 bytes.
      if (settings.clusterSectors > 0) bytesPerCluster_ = static_cast<uint64_t>(settings.clusterSectors) * 512;
      readMft();
      break;
    }
  }
  buildTree();
  return job.finish();
}

CandidateLists NtfsParser::candidates(int maximum, Job& job) {
  JobLoan loan(job_, job);
  readBootSector();
  const int n = findMftCopies(maximum);
  CandidateLists lists;
  // Entry i here is mftCopies_[i], which Advanced mode selects through settings.candidate.
  for (int i = 0; i < n; ++i) lists.entries.push_back("MFT_ENTRY:" + std::to_string(i));
  // 64 KiB clusters (128 sectors) are common on large volumes.
  lists.clusterSectors = {"8", "4", "2", "16", "32", "64", "128"};
  return lists;
}

const FileSystemDriver& ntfsDriver() {
  // This function-local static is built once, on the first call, and shared after that.
  static const ParserDriver<NtfsParser, NtfsAdapter> driver(FileSystemKind::Ntfs);
  return driver;
}

}  // namespace brindle
