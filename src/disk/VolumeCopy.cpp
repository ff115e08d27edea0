/*
 * Copies a volume stretch to a host file piece by piece; a failed piece is retried unit by unit,
 * and units still failing become counted zeros.
 */
#include "disk/VolumeCopy.h"

#include <algorithm>

namespace brindle {

namespace {
constexpr uint64_t kPiece = 1048576;
}

CopyResult copyVolumeRange(const VolumeView& view, uint64_t offset, uint64_t length, uint64_t unit, HostFile& out,
                           uint64_t& unreadable, const SaveTarget& target) {
  if (unit == 0) unit = 512;
  // Pieces of whole units, so that a retry unit never straddles two pieces.
  const uint64_t piece = std::max(unit, kPiece / unit * unit);
  for (uint64_t done = 0; done < length;) {
    if (done > 0 && target.stopRequested()) return CopyResult::Stopped;
    const uint64_t n = std::min(piece, length - done);
    std::vector<uint8_t> buffer = out.takeBuffer();
    buffer.resize(n);
    if (!view.read(offset + done, buffer)) {
      for (uint64_t at = 0; at < n; at += unit) {
        const auto part = std::span(buffer).subspan(at, std::min(unit, n - at));
        // A one-unit piece already failed whole, so it is zeroed without a second read.
        if (n > unit && view.read(offset + done + at, part)) continue;
        std::fill(part.begin(), part.end(), 0);
        unreadable += part.size();
      }
    }
    if (!out.write(std::move(buffer))) return CopyResult::WriteFailed;
    done += n;
  }
  return CopyResult::Copied;
}

}  // namespace brindle
