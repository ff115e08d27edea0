// Copying a stretch of a volume into a host file, the way every parser's
// save does it.
#pragma once

#include <cstdint>

#include "disk/readWriteInterface.h"
#include "fs/common/HostFile.h"

namespace brindle {

// Copies `length` bytes of the volume from byte `offset` on into `out`, at
// most a megabyte at a time. A piece that cannot be read whole is read again
// `unit` bytes at a time (a cluster, a block), so one bad unit costs only
// itself: what cannot be read is written as zeros and added to `unreadable`.
// False when the host file cannot be written.
bool copyVolumeRange(readWriteInterface& reader, uint64_t offset, uint64_t length, uint64_t unit, HostFile& out,
                     uint64_t& unreadable);

}  // namespace brindle
