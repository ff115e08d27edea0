// The loop every sweep shares: walk a stretch of a volume a chunk at a time,
// pass the pause gate and test the stop flag before each chunk, and move the
// progress by bytes. A visitor handles the bytes and says where to go on.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "base/Job.h"
#include "disk/VolumeView.h"

namespace brindle {

// A visitor's answer that ends the sweep before its end.
inline constexpr uint64_t kEndSweep = UINT64_MAX;

struct SweepPlan {
  uint64_t begin = 0;           // first byte of the view to sweep
  uint64_t end = 0;             // one past the last; cut at the view's end
  uint64_t chunk = 1 << 20;     // bytes per step
  uint64_t lookahead = 0;       // bytes after each chunk read with it (a structure crossing the chunk's end)
  bool progress = true;         // set the job's range and position (false: the caller keeps its own)
};

// Walks [begin, end) in steps of `chunk` bytes without reading: `step`
// gets each step's offset and length and returns where the next starts
// (offset + length to go on, further to skip, kEndSweep to end).
// Stopped when the job's stop flag ended it, Completed otherwise.
Outcome forEachStep(const SweepPlan& plan, Job& job, const std::function<uint64_t(uint64_t offset, uint64_t length)>& step);

struct SweepChunk {
  uint64_t offset = 0;              // where the chunk starts in the view
  uint64_t length = 0;              // bytes of the chunk itself
  std::span<const uint8_t> bytes;   // the chunk and its lookahead (cut at the end)
  bool readOk = true;               // false when part of it could not be read (it reads as zeros)
};

// The same, reading each chunk (with its lookahead) from the view first.
Outcome sweepVolume(const VolumeView& view, const SweepPlan& plan, Job& job,
                    const std::function<uint64_t(const SweepChunk& chunk)>& visit);

}  // namespace brindle
