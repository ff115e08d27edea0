// Copying a stretch of a volume into a host file, the way every parser's
// save does it.
#pragma once

#include <cstdint>

#include "base/HostFile.h"
#include "disk/VolumeView.h"

namespace brindle {

enum class CopyResult { Copied, Stopped, WriteFailed };

// Copies `length` bytes of the volume from byte `offset` on into `out`, at
// most a megabyte at a time. A piece that cannot be read whole is read again
// `unit` bytes at a time (a cluster, a block), so one bad unit costs only
// itself: what cannot be read is written as zeros and added to `unreadable`.
// The target's stop flag is tested between pieces.
CopyResult copyVolumeRange(const VolumeView& view, uint64_t offset, uint64_t length, uint64_t unit, HostFile& out,
                           uint64_t& unreadable, const SaveTarget& target);

}  // namespace brindle
