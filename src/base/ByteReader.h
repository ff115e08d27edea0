// Bounds-checked little- and big-endian reads over a byte span.
//
// Every on-disk structure is decoded through this reader. A read that would
// leave the span yields 0 and sets a sticky error, so a decoder can read all
// of its fields and test ok() once at the end instead of after every field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace brindle {

// offset + length without wrap-around, tested against a limit.
constexpr bool rangeFits(uint64_t offset, uint64_t length, uint64_t limit) {
  return offset <= limit && length <= limit - offset;
}

class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> data) : data_(data) {}

  uint8_t u8(size_t off) { return fits(off, 1) ? data_[off] : 0; }
  uint16_t le16(size_t off) { return static_cast<uint16_t>(le(off, 2)); }
  uint32_t le32(size_t off) { return static_cast<uint32_t>(le(off, 4)); }
  uint64_t le64(size_t off) { return le(off, 8); }
  uint16_t be16(size_t off) { return static_cast<uint16_t>(be(off, 2)); }
  uint32_t be32(size_t off) { return static_cast<uint32_t>(be(off, 4)); }
  uint64_t be64(size_t off) { return be(off, 8); }

  // A sub-span, or an empty span (and the error) when it does not fit.
  std::span<const uint8_t> bytes(size_t off, size_t len) {
    return fits(off, len) ? data_.subspan(off, len) : std::span<const uint8_t>{};
  }

  bool ok() const { return ok_; }
  size_t size() const { return data_.size(); }

 private:
  bool fits(size_t off, size_t len) {
    if (rangeFits(off, len, data_.size())) return true;
    ok_ = false;
    return false;
  }
  uint64_t le(size_t off, size_t n) {
    if (!fits(off, n)) return 0;
    uint64_t v = 0;
    for (size_t i = n; i-- > 0;) v = (v << 8) | data_[off + i];
    return v;
  }
  uint64_t be(size_t off, size_t n) {
    if (!fits(off, n)) return 0;
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | data_[off + i];
    return v;
  }

  std::span<const uint8_t> data_;
  bool ok_ = true;
};

}  // namespace brindle
