// Small reads that follow each other through a file, served from windows
// read ahead of them. Saving a hundred thousand small files asks the
// container for as many small stretches, nearly all of them just after the
// one before; a window of 256 KiB serves dozens of them with one system call.
// A read that follows no stream costs what it did: one pread.
//
// The windows belong to the calling thread (readers are shared between
// threads) and to one open file; the file is only ever read, so a window
// never goes stale.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace brindle {

class ReadAhead {
 public:
  static constexpr uint64_t kWindow = 32 << 10;
  // Reads of up to this size may be served from a window.
  static constexpr uint64_t kSmallRead = kWindow / 2;
  // `readAt(offset, out)` reads from the file what it can and returns how
  // many bytes it read (short at the file's end or on an error).
  using ReadAt = std::function<uint64_t(uint64_t offset, std::span<uint8_t> out)>;

  // A key for one open file, unique in the process.
  static uint64_t newFileKey();

  // Fills `out` from the file at `offset`; false when the file could not
  // supply all of it.
  static bool read(uint64_t fileKey, uint64_t offset, std::span<uint8_t> out, const ReadAt& readAt);
};

}  // namespace brindle
