#include "raw/FormatWalk.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <vector>

namespace brindle {

namespace {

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
  std::optional<uint32_t> be(uint64_t at, int bytes) {
    uint32_t v = 0;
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

const std::array<uint32_t, 256>& crcTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table;
}

}  // namespace

std::optional<uint64_t> walkJpeg(const VolumeView& volume, uint64_t start, uint64_t limit) {
  Reader r(volume, start, limit);
  if (r.at(0) != 0xFF || r.at(1) != 0xD8) return std::nullopt;
  uint64_t p = 2;
  bool scanned = false;  // an image has scan data before its EOI
  for (;;) {
    if (r.at(p) != 0xFF) return std::nullopt;
    while (r.at(p + 1) == 0xFF) ++p;  // fill bytes
    const auto marker = r.at(p + 1);
    if (!marker) return std::nullopt;
    p += 2;
    if (*marker == 0xD9) return scanned ? std::optional<uint64_t>(p) : std::nullopt;  // EOI of the main image
    if ((*marker >= 0xD0 && *marker <= 0xD7) || *marker == 0x01) continue;  // RSTn, TEM: no length
    if (*marker == 0x00 || *marker == 0xD8) return std::nullopt;
    const auto length = r.be(p, 2);
    if (!length || *length < 2) return std::nullopt;
    p += *length;
    if (*marker != 0xDA) continue;
    scanned = true;
    // Entropy-coded data after SOS: up to the next marker that is neither a
    // stuffed zero nor a restart marker.
    for (;;) {
      const auto b = r.at(p);
      if (!b) return std::nullopt;
      if (*b != 0xFF) {
        ++p;
        continue;
      }
      const auto next = r.at(p + 1);
      if (!next) return std::nullopt;
      if (*next == 0x00 || (*next >= 0xD0 && *next <= 0xD7)) {
        p += 2;
        continue;
      }
      if (*next == 0xFF) {
        ++p;
        continue;
      }
      break;  // a marker: the walk goes on from it
    }
  }
}

std::optional<uint64_t> walkPng(const VolumeView& volume, uint64_t start, uint64_t limit) {
  Reader r(volume, start, limit);
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  for (uint64_t i = 0; i < 8; ++i)
    if (r.at(i) != kSignature[i]) return std::nullopt;
  uint64_t p = 8;
  const auto& table = crcTable();
  for (bool first = true;; first = false) {
    const auto length = r.be(p, 4);
    if (!length || *length > 0x7FFFFFFFu || p + 12 + *length > r.limit()) return std::nullopt;
    std::array<uint8_t, 4> type{};
    uint32_t crc = 0xFFFFFFFFu;
    for (uint64_t i = 0; i < 4 + uint64_t{*length}; ++i) {
      const auto b = r.at(p + 4 + i);
      if (!b) return std::nullopt;
      if (i < 4) {
        if (!std::isalpha(*b)) return std::nullopt;
        type[i] = *b;
      }
      crc = table[(crc ^ *b) & 0xFF] ^ (crc >> 8);
    }
    const auto stored = r.be(p + 8 + *length, 4);
    if (!stored || *stored != (crc ^ 0xFFFFFFFFu)) return std::nullopt;
    if (first && !(type == std::array<uint8_t, 4>{'I', 'H', 'D', 'R'})) return std::nullopt;
    p += 12 + *length;
    if (type == std::array<uint8_t, 4>{'I', 'E', 'N', 'D'}) return p;
  }
}

std::optional<uint64_t> walkGif(const VolumeView& volume, uint64_t start, uint64_t limit) {
  Reader r(volume, start, limit);
  static constexpr char kHead[] = "GIF8";
  for (uint64_t i = 0; i < 4; ++i)
    if (r.at(i) != static_cast<uint8_t>(kHead[i])) return std::nullopt;
  if ((r.at(4) != '7' && r.at(4) != '9') || r.at(5) != 'a') return std::nullopt;
  const auto packed = r.at(10);
  if (!packed) return std::nullopt;
  uint64_t p = 13;
  if (*packed & 0x80) p += 3u << ((*packed & 7) + 1);  // the global colour table
  // Sub-blocks: a size byte, that many bytes, until a size of 0.
  auto skipSubBlocks = [&r](uint64_t& at) {
    for (;;) {
      const auto size = r.at(at);
      if (!size) return false;
      ++at;
      if (*size == 0) return true;
      at += *size;
    }
  };
  for (;;) {
    const auto block = r.at(p);
    if (!block) return std::nullopt;
    if (*block == 0x3B) return p + 1;  // the trailer
    if (*block == 0x21) {              // an extension: its label, then sub-blocks
      p += 2;
      if (!skipSubBlocks(p)) return std::nullopt;
    } else if (*block == 0x2C) {  // an image: descriptor, local colour table, LZW size, data
      const auto local = r.at(p + 9);
      if (!local) return std::nullopt;
      p += 10;
      if (*local & 0x80) p += 3u << ((*local & 7) + 1);
      ++p;  // LZW minimum code size
      if (!skipSubBlocks(p)) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
}

std::optional<uint64_t> walkZip(const VolumeView& volume, uint64_t start, uint64_t limit) {
  Reader r(volume, start, limit);
  uint64_t p = 0;
  bool local = false;
  for (;;) {
    if (!r.is(p, "PK")) return std::nullopt;
    const auto kind = r.le(p + 2, 2);
    if (!kind) return std::nullopt;
    if (*kind == 0x0403) {  // a local file header and its data
      const auto flags = r.le(p + 6, 2), packed = r.le(p + 18, 4), name = r.le(p + 26, 2), extra = r.le(p + 28, 2);
      if (!flags || !packed || !name || !extra) return std::nullopt;
      // With a data descriptor the sizes come after the data: no walk.
      if (*flags & 0x08) return std::nullopt;
      p += 30 + *name + *extra + *packed;
      local = true;
    } else if (*kind == 0x0201) {  // a central directory header
      const auto name = r.le(p + 28, 2), extra = r.le(p + 30, 2), comment = r.le(p + 32, 2);
      if (!name || !extra || !comment) return std::nullopt;
      p += 46 + *name + *extra + *comment;
    } else if (*kind == 0x0606) {  // the ZIP64 end record
      const auto size = r.le(p + 4, 8);
      if (!size || *size > r.limit()) return std::nullopt;
      p += 12 + *size;
    } else if (*kind == 0x0706) {  // the ZIP64 locator
      p += 20;
    } else if (*kind == 0x0605) {  // the end record and its comment
      const auto comment = r.le(p + 20, 2);
      if (!comment || !local || p + 22 + *comment > r.limit()) return std::nullopt;
      return p + 22 + *comment;
    } else {
      return std::nullopt;
    }
  }
}

std::optional<uint64_t> walkPdf(const VolumeView& volume, uint64_t start, uint64_t limit) {
  Reader r(volume, start, limit);
  if (!r.is(0, "%PDF-")) return std::nullopt;
  // The last "%%EOF" (incremental updates append more), with its end of
  // line, before the next PDF's start.
  std::optional<uint64_t> end;
  for (uint64_t p = 5;; ++p) {
    const auto b = r.at(p);
    if (!b) break;
    if (*b != '%') continue;
    if (r.is(p, "%PDF-")) break;
    if (!r.is(p, "%%EOF")) continue;
    uint64_t after = p + 5;
    if (r.at(after) == '\r') ++after;
    if (r.at(after) == '\n') ++after;
    end = after;
    p = after - 1;
  }
  return end;
}

bool hasFormatWalk(const std::string& extension) {
  std::string e = extension;
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return std::tolower(c); });
  return e == "jpg" || e == "jpeg" || e == "png" || e == "gif" || e == "zip" || e == "pdf";
}

std::optional<uint64_t> walkFormat(const std::string& extension, const VolumeView& volume, uint64_t start,
                                   uint64_t limit) {
  std::string e = extension;
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return std::tolower(c); });
  if (e == "jpg" || e == "jpeg") return walkJpeg(volume, start, limit);
  if (e == "png") return walkPng(volume, start, limit);
  if (e == "gif") return walkGif(volume, start, limit);
  if (e == "zip") return walkZip(volume, start, limit);
  if (e == "pdf") return walkPdf(volume, start, limit);
  return std::nullopt;
}

}  // namespace brindle
