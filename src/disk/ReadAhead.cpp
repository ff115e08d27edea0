#include "disk/ReadAhead.h"

#include <array>
#include <atomic>
#include <cstring>
#include <vector>

namespace brindle {

namespace {

// One stream of reads through a file, forwards or backwards (a folder's
// entries are often met in the reverse of their order on the disk): the
// window read for it, and the stretch its last read took.
struct Stream {
  uint64_t fileKey = 0;
  uint64_t windowStart = 0, windowLength = 0;
  uint64_t lastStart = 0, lastEnd = 0;
  bool started = false;
  uint64_t lastUse = 0;
  std::vector<uint8_t> bytes;
  void took(uint64_t start, uint64_t end, uint64_t clock) {
    lastStart = start;
    lastEnd = end;
    started = true;
    lastUse = clock;
  }
};

struct Streams {
  std::array<Stream, 4> streams;  // a save follows a few at once: tables, data, ...
  uint64_t clock = 0;
};

thread_local Streams perThread;

// A read that starts at most this far past a stream's last one (or ends at
// most this far before it) follows it.
constexpr uint64_t kFollowGap = 64 << 10;
static_assert(ReadAhead::kSmallRead <= ReadAhead::kWindow, "a small read fits in a window");

}  // namespace

uint64_t ReadAhead::newFileKey() {
  static std::atomic<uint64_t> next{1};
  return next++;
}

bool ReadAhead::read(uint64_t fileKey, uint64_t offset, std::span<uint8_t> out, const ReadAt& readAt) {
  const uint64_t length = out.size();
  if (length == 0) return true;
  if (length > kSmallRead || offset > UINT64_MAX - length) return readAt(offset, out) == length;
  Streams& t = perThread;
  ++t.clock;
  const uint64_t end = offset + length;
  // Served from a window.
  for (Stream& s : t.streams) {
    if (s.fileKey != fileKey || offset < s.windowStart || end > s.windowStart + s.windowLength) continue;
    std::memcpy(out.data(), s.bytes.data() + (offset - s.windowStart), length);
    s.took(offset, end, t.clock);
    return true;
  }
  // Following a stream: a window is read from here on, or up to here.
  for (Stream& s : t.streams) {
    if (s.fileKey != fileKey || !s.started) continue;
    const bool forwards = offset >= s.lastEnd && offset - s.lastEnd <= kFollowGap;
    const bool backwards = end <= s.lastStart && s.lastStart - end <= kFollowGap;
    if (!forwards && !backwards) continue;
    s.bytes.resize(kWindow);
    s.windowStart = forwards ? offset : (end > kWindow ? end - kWindow : 0);
    const uint64_t wanted = forwards ? kWindow : end - s.windowStart;
    s.windowLength = readAt(s.windowStart, std::span(s.bytes).first(wanted));
    s.took(offset, end, t.clock);
    if (offset < s.windowStart || end > s.windowStart + s.windowLength) {
      s.windowLength = 0;
      return readAt(offset, out) == length;  // the file's end or an error: read as asked
    }
    std::memcpy(out.data(), s.bytes.data() + (offset - s.windowStart), length);
    return true;
  }
  // No stream yet: read as asked, and remember where a stream would go on.
  Stream* oldest = &t.streams[0];
  for (Stream& s : t.streams)
    if (s.lastUse < oldest->lastUse) oldest = &s;
  oldest->fileKey = fileKey;
  oldest->windowLength = 0;
  oldest->took(offset, end, t.clock);
  return readAt(offset, out) == length;
}

}  // namespace brindle
