// A record's list texts and the copy of its data to a host file, streamed
// cluster run by cluster run.
#include <algorithm>

#include "base/HostFile.h"
#include "disk/VolumeCopy.h"
#include "base/Texts.h"
#include "fs/exfat/ExfatLayout.h"
#include "fs/exfat/ExfatParser.h"

namespace brindle {

using namespace exfat_layout;

ExfatTexts ExfatParser::describeTimes(const ExFatEntryRecord& r) const {
  ExfatTexts t;
  t.created = exfatTimeText(r.createTimestamp);
  t.accessed = exfatTimeText(r.accessTimestamp);
  t.modified = exfatTimeText(r.modifyTimestamp);
  t.attributes = dosAttributeLetters(r.fileAttributes);
  return t;
}

std::string ExfatParser::describeSize(const ExFatEntryRecord& r) const { return formatSizeText(r.validDataLength); }

// Writes ValidDataLength bytes: a NoFatChain file (or any file on a formatted
// drive) from consecutive clusters, any other along its allocation-table
// chain, a deleted one whose chain was freed from consecutive clusters. The
// data goes through one reusable buffer of at most 1 MiB, whatever the size.
SaveOutcome ExfatParser::saveFile(const ExFatEntryRecord& r, const SaveTarget& target) const {
  SaveOutcome outcome;
  auto out = HostFile::createFor(target, outcome);
  if (!out) return outcome;
  const uint64_t size = r.isFolder() ? 0 : r.validDataLength;
  outcome.expected = size;
  bool ended = false;  // the host cannot take more, or the save was stopped
  if (size > 0 && clusterSize_ > 0) {
    const uint64_t clusters = (size + clusterSize_ - 1) / clusterSize_;
    uint64_t remaining = size;
    // Emits one run of consecutive clusters, piece by piece; a run never
    // reaches past the volume's last cluster (a damaged length would
    // otherwise have us write zeros for ever), so such a file stays short.
    auto emitRun = [&](uint64_t first, uint64_t count) {
      count = first < clusterLimit_ ? std::min(count, clusterLimit_ - first) : 0;
      const uint64_t bytes = std::min(count * clusterSize_, remaining);
      const auto pos = clusterPosition(first);
      if (bytes == 0 || ended) return;
      if (!pos) {
        outcome.unreadable += bytes;
        ended = !out->writeZeros(bytes);
      } else {
        ended = copyVolumeRange(view_, *pos, bytes, clusterSize_, *out, outcome.unreadable, target) !=
                CopyResult::Copied;
      }
      remaining -= bytes;
    };
    if (r.noFatChain() || driveFormatted_) {
      emitRun(r.firstCluster, clusters);
    } else {
      // The chain as runs of consecutive clusters, no longer than the size
      // needs; a deleted file whose chain was freed takes the clusters that
      // followed its first.
      std::vector<Run> runs;
      chainRuns(r.firstCluster, clusters, r.deleted(), runs);
      for (const Run& run : runs) {
        if (remaining == 0 || ended) break;
        emitRun(run.first, run.count);
      }
    }
    // A chain that ended early leaves the file short; nothing is invented.
    if (remaining > 0 && !ended && outcome.reason.empty())
      outcome.reason = !clusterPosition(r.firstCluster)
                           ? "the file's first cluster (" + std::to_string(r.firstCluster) + ") is not on the volume"
                       : (r.noFatChain() || driveFormatted_) ? "the file's clusters run past the volume's end"
                                                              : "the cluster chain ends before the file's size";
  }
  out->finishSave(outcome, exfatInstant(r.accessTimestamp, 0, r.accessUtcOffset),
                  exfatInstant(r.modifyTimestamp, r.modify10ms, r.modifyUtcOffset));
  return outcome;
}

}  // namespace brindle
