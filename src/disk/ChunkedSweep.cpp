#include "disk/ChunkedSweep.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "disk/MappedFile.h"

namespace brindle {

Outcome forEachStep(const SweepPlan& plan, Job& job,
                    const std::function<uint64_t(uint64_t offset, uint64_t length)>& step) {
  const uint64_t chunk = std::max<uint64_t>(plan.chunk, 1);
  if (plan.progress) job.setRange(static_cast<int64_t>(plan.begin), static_cast<int64_t>(plan.end), ProgressUnit::Bytes);
  uint64_t at = plan.begin;
  while (at < plan.end) {
    if (job.stopRequested()) return Outcome::Stopped;
    const uint64_t length = std::min(chunk, plan.end - at);
    const uint64_t next = step(at, length);
    if (next == kEndSweep) break;
    // A visitor never holds the sweep in place.
    at = next > at ? next : at + length;
    if (plan.progress) job.setPosition(static_cast<int64_t>(std::min(at, plan.end)));
  }
  if (plan.progress) job.setPosition(static_cast<int64_t>(plan.end));
  return job.stopSeen() ? Outcome::Stopped : Outcome::Completed;
}

// Where the container holds a chunk as it reads (one stretch, no log over
// it, no parent under it), the chunk is scanned where the host keeps it.
Outcome sweepVolume(const VolumeView& view, const SweepPlan& plan, Job& job,
                    const std::function<uint64_t(const SweepChunk& chunk)>& visit) {
  SweepPlan cut = plan;
  cut.end = std::min(plan.end, view.size());
  cut.begin = std::min(plan.begin, cut.end);
  const std::unique_ptr<MappedFile> mapped =
      view.valid() && cut.begin < cut.end ? MappedFile::map(view.disk().containerDescriptor()) : nullptr;
  std::vector<uint8_t> buffer;
  return forEachStep(cut, job, [&](uint64_t offset, uint64_t length) {
    const uint64_t withLookahead = std::min(length + plan.lookahead, view.size() - offset);
    SweepChunk c;
    c.offset = offset;
    c.length = length;
    if (mapped) {
      const auto stretch = view.disk().locate(view.start() + offset, withLookahead);
      if (stretch && stretch->present && stretch->length == withLookahead)
        if (const auto bytes = mapped->bytes(stretch->fileOffset, withLookahead)) {
          c.bytes = *bytes;
          const uint64_t next = visit(c);
          // The host lost bytes of it while it was scanned (pages it could
          // not serve, a file cut short): they were seen as zeros, as a
          // failed read gives them.
          if (!mapped->intact(stretch->fileOffset, withLookahead))
            job.diagnose("part of the container could not be read while it was scanned (cut short, or its "
                         "disk failed): those bytes were taken as zeros");
          return next;
        }
    }
    buffer.resize(withLookahead);
    c.readOk = view.read(offset, buffer);
    c.bytes = buffer;
    return visit(c);
  });
}

}  // namespace brindle
