/*
 * locate defaults to nullopt, so callers read instead; inside clamps a range to the disk's end.
 */
#include "disk/DiskReader.h"

namespace brindle {

std::optional<Stretch> DiskReader::locate(uint64_t, uint64_t) const { return std::nullopt; }

uint64_t DiskReader::inside(uint64_t offset, uint64_t length) const {
  const uint64_t end = size();
  if (offset >= end) return 0;
  return length < end - offset ? length : end - offset;
}

}  // namespace brindle
