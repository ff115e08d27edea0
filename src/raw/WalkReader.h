// Reading a carved file's bytes for a structure walk: a window over the
// volume from the file's start, with a limit past which every read fails.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "disk/VolumeView.h"

namespace brindle::walk {

// Bytes of the volume from a file's start, read in windows; a read past the
// limit or the volume's end ends the walk.
class Reader {
 public:
  Reader(const VolumeView& volume, uint64_t start, uint64_t limit)
      : volume_(volume), start_(start), limit_(std::min(limit, volume.size() > start ? volume.size() - start : 0)) {}
  // The byte at `at` (from the file's start), or nullopt.
  std::optional<uint8_t> at(uint64_t at) {
    if (at >= limit_) return std::nullopt;
    if (at < windowAt_ || at >= windowAt_ + window_.size()) {
      windowAt_ = at;
      window_.assign(static_cast<size_t>(std::min<uint64_t>(kWindow, limit_ - at)), 0);
      volume_.read(start_ + at, window_);  // unreadable stretches read as zeros; the walk then fails
    }
    return window_[static_cast<size_t>(at - windowAt_)];
  }
  std::optional<uint64_t> le(uint64_t at, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
      const auto b = this->at(at + static_cast<uint64_t>(i));
      if (!b) return std::nullopt;
      v = v << 8 | *b;
    }
    return v;
  }
  // Whether the bytes at `at` are `text`.
  bool is(uint64_t at, std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i)
      if (this->at(at + i) != static_cast<uint8_t>(text[i])) return false;
    return true;
  }
  std::optional<uint64_t> be(uint64_t at, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) {
      const auto b = this->at(at + static_cast<uint64_t>(i));
      if (!b) return std::nullopt;
      v = v << 8 | *b;
    }
    return v;
  }
  uint64_t limit() const { return limit_; }

 private:
  static constexpr uint64_t kWindow = 65536;
  const VolumeView& volume_;
  uint64_t start_, limit_;
  std::vector<uint8_t> window_;
  uint64_t windowAt_ = 0;
};

// The CRC-32 of PNG, ZIP and 7z (reflected, polynomial 0xEDB88320).
const std::array<uint32_t, 256>& crcTable();
uint32_t crc32Of(Reader& r, uint64_t at, uint64_t length, bool& readable);

// An extension in lower case, as walks are chosen.
std::string lowered(std::string text);

}  // namespace brindle::walk
