// A record's list texts and the copy of its data to a host file, streamed
// cluster run by cluster run.
#include <algorithm>
#include <cstring>

#include "fs/common/HostFile.h"
#include "fs/common/VolumeCopy.h"
#include "fs/common/Texts.h"
#include "fs/exfat/ExfatLayout.h"
#include "fs/exfat/Fat64Class.h"

namespace brindle {

using namespace exfat_layout;

ExfatTexts Fat64Class::describeTimes(const ExFatEntryRecord& r) const {
  ExfatTexts t;
  t.created = exfatTimeText(r.createTimestamp);
  t.accessed = exfatTimeText(r.accessTimestamp);
  t.modified = exfatTimeText(r.modifyTimestamp);
  t.attributes = dosAttributeLetters(r.fileAttributes);
  return t;
}

std::string Fat64Class::describeSize(const ExFatEntryRecord& r) const { return formatSizeText(r.validDataLength); }

// Writes ValidDataLength bytes: a NoFatChain file (or any file on a formatted
// drive) from consecutive clusters, any other along its allocation-table
// chain, a deleted one whose chain was freed from consecutive clusters. The
// data goes through one reusable buffer of at most 1 MiB, whatever the size.
SaveOutcome Fat64Class::saveFile(const std::filesystem::path& hostPath, const ExFatEntryRecord& r) {
  SaveOutcome outcome;
  auto out = HostFile::createFor(hostPath, outcome);
  if (!out) return outcome;
  const uint64_t size = r.isFolder() ? 0 : r.validDataLength;
  outcome.expected = size;
  bool writeFailed = false;
  if (size > 0 && clusterSize > 0) {
    const uint64_t clusters = (size + clusterSize - 1) / clusterSize;
    uint64_t remaining = size;
    // Emits one run of consecutive clusters, piece by piece; a run never
    // reaches past the volume's last cluster (a damaged length would
    // otherwise have us write zeros for ever), so such a file stays short.
    auto emitRun = [&](uint64_t first, uint64_t count) {
      count = first < clusterLimit ? std::min(count, clusterLimit - first) : 0;
      const uint64_t bytes = std::min(count * clusterSize, remaining);
      const auto pos = clusterPosition(first);
      if (bytes == 0 || writeFailed) return;
      if (!pos) {
        outcome.unreadable += bytes;
        writeFailed = !out->writeZeros(bytes);
      } else {
        writeFailed = !copyVolumeRange(*reader_, *pos, bytes, clusterSize, *out, outcome.unreadable);
      }
      remaining -= bytes;
    };
    if (r.noFatChain() || driveFormatted) {
      emitRun(r.firstCluster, clusters);
    } else {
      // The chain as runs of consecutive clusters, no longer than the size
      // needs; a deleted file whose chain was freed takes the clusters that
      // followed its first.
      std::vector<Run> runs;
      chainRuns(r.firstCluster, clusters, r.deleted(), runs);
      for (const Run& run : runs) {
        if (remaining == 0 || writeFailed) break;
        emitRun(run.first, run.count);
      }
    }
    // A chain that ended early leaves the file short; nothing is invented.
  }
  out->setTimes(exfatInstant(r.accessTimestamp, 0, r.accessUtcOffset),
                exfatInstant(r.modifyTimestamp, r.modify10ms, r.modifyUtcOffset));
  outcome.written = out->written();
  outcome.sha256 = out->sha256();
  if (writeFailed) outcome.reason = std::string("cannot write: ") + std::strerror(out->error());
  if (!out->close() && outcome.reason.empty()) outcome.reason = std::string("cannot write: ") + std::strerror(out->error());
  return outcome;
}

}  // namespace brindle
