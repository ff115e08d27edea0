// Writing one entry's data to a host file, cluster run by cluster run.
#include <algorithm>
#include <map>

#include "disk/VolumeCopy.h"
#include "fs/fat/FatParser.h"

namespace brindle {

namespace {
constexpr uint64_t kRunBytes = 1048576;  // the most read at once
}

// Live files follow their chain. A deleted file whose chain is gone (its
// first cluster's table entry is 0) is read as consecutive clusters, as is
// every file when the drive was formatted. A file never takes more clusters
// than its size needs, and a chain that comes back to a cluster the file
// already took ends there: the file is saved short, never padded out with
// its own clusters again.
SaveOutcome FatParser::saveFile(const FatEntryRecord& r, const SaveTarget& target) const {
  SaveOutcome outcome;
  auto out = HostFile::createFor(target, outcome);
  if (!out) return outcome;
  outcome.expected = r.isFolder() ? 0 : r.fileSize;
  uint64_t remaining = outcome.expected;
  const uint64_t cs = geometry_.clusterSize;
  const uint32_t first = r.firstCluster();
  bool stopped = false;
  if (remaining > 0 && cs > 0 && !geometry_.validCluster(first))
    outcome.reason = "the file's first cluster (" + std::to_string(first) + ") is not a data cluster of the volume";
  if (remaining > 0 && cs > 0 && geometry_.validCluster(first)) {
    bool consecutive = driveFormatted_;
    if (!consecutive && r.deleted) {
      const auto v = tableValue(first);
      consecutive = v && *v == 0;
    }
    // The runs taken so far, first cluster to one past the last: a chain
    // that enters one again loops.
    std::map<uint32_t, uint32_t> taken;
    bool looped = false;
    auto alreadyTaken = [&taken](uint32_t c) {
      auto it = taken.upper_bound(c);
      return it != taken.begin() && c < std::prev(it)->second;
    };
    // The cluster after `c`, or 0 (never a data cluster) where the file ends.
    auto next = [&](uint32_t c) -> uint32_t {
      if (consecutive) return geometry_.validCluster(c + 1) ? c + 1 : 0;
      const uint32_t n = nextCluster(c).value_or(0);
      if (n != 0 && alreadyTaken(n)) {
        looped = true;
        return 0;
      }
      return n;
    };
    uint64_t clustersLeft = (remaining + cs - 1) / cs;
    uint32_t at = first;
    while (at != 0 && remaining > 0 && clustersLeft > 0) {
      const uint32_t runStart = at;
      uint64_t runLength = 1;
      --clustersLeft;
      taken[runStart] = runStart + 1;
      at = clustersLeft ? next(at) : 0;
      while (at != 0 && at == runStart + runLength && clustersLeft > 0 && (runLength + 1) * cs <= kRunBytes) {
        ++runLength;
        --clustersLeft;
        taken[runStart] = static_cast<uint32_t>(runStart + runLength);
        at = clustersLeft ? next(at) : 0;
      }
      const uint64_t bytes = std::min(remaining, runLength * cs);
      const CopyResult copied =
          copyVolumeRange(view_, geometry_.clusterOffset(runStart), bytes, cs, *out, outcome.unreadable, target);
      if (copied != CopyResult::Copied) {
        stopped = copied == CopyResult::Stopped;
        if (!stopped) outcome.reason = out->failureText();
        break;
      }
      remaining -= bytes;
    }
    if (remaining > 0 && outcome.reason.empty() && !stopped)
      outcome.reason = looped ? "the cluster chain comes back to a cluster the file already took"
                              : "the cluster chain ends before the file's size";
  }
  // DOS times are local times; the access date has no time of day.
  out->finishSave(outcome, fat::dosInstant(r.accessDate, 0), fat::dosInstant(r.writeDate, r.writeTime));
  return outcome;
}

}  // namespace brindle
