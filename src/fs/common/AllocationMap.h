// Which parts of a volume its file system says are in use: one bit per
// allocation unit (a cluster or block), from the file system's own bitmap or
// table. The carver's free-space mode looks for files only where it says
// nothing lives, which is where deleted files' data stays.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace brindle {

struct AllocationMap {
  uint64_t unitBytes = 0;   // bytes per unit
  uint64_t firstUnit = 0;   // byte offset in the volume where unit 0 starts
  uint64_t units = 0;       // units the map describes
  std::vector<uint8_t> used;  // bit u % 8 of byte u / 8 (least significant first): unit u is in use

  void resize(uint64_t count) {
    units = count;
    used.assign(static_cast<size_t>((count + 7) / 8), 0);
  }
  void markUsed(uint64_t unit) {
    if (unit < units) used[static_cast<size_t>(unit / 8)] |= static_cast<uint8_t>(1u << (unit % 8));
  }
  bool unitUsed(uint64_t unit) const { return unit < units && (used[static_cast<size_t>(unit / 8)] >> (unit % 8)) & 1; }

  // Whether the byte at `offset` of the volume is free: inside a unit the
  // map describes and not in use. Bytes before the first unit (boot
  // records, tables) and past the last are the file system's own.
  bool isFree(uint64_t offset) const {
    if (unitBytes == 0 || offset < firstUnit) return false;
    const uint64_t unit = (offset - firstUnit) / unitBytes;
    return unit < units && !unitUsed(unit);
  }
  // The first free byte at or after `offset`, or `end` when none is before it.
  uint64_t nextFree(uint64_t offset, uint64_t end) const {
    if (unitBytes == 0) return end;
    uint64_t unit = offset < firstUnit ? 0 : (offset - firstUnit) / unitBytes;
    for (; unit < units; ++unit) {
      if ((unit & 7) == 0 && unit + 8 <= units && used[static_cast<size_t>(unit / 8)] == 0xFF) {
        unit += 7;
        continue;
      }
      if (!unitUsed(unit)) {
        const uint64_t at = firstUnit + unit * unitBytes;
        return at < end ? std::max(at, offset) : end;
      }
    }
    return end;
  }
};

}  // namespace brindle
