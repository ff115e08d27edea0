// Finds where a start signature may begin: positions whose byte and the
// byte after it are the first two of some signature. Random data meets a
// single first byte every few dozen bytes, a first pair every few thousand,
// so the carver looks at far fewer places. Looks at thirty-two places at a
// time by table lookups of their bytes' halves where the processor can,
// sixteen by compares elsewhere.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace brindle {

class PairFilter {
 public:
  // A signature's first byte, and its second (or any byte, when the
  // signature leaves it free).
  void add(uint8_t first, std::optional<uint8_t> second);
  void clear();

  // The first position from `p` on, before `end`, that begins a known pair,
  // or `end`. The last byte before `end` has no second byte to check: it is
  // given when its first byte is known.
  const uint8_t* next(const uint8_t* p, const uint8_t* end) const;

 private:
  const uint8_t* nextScalar(const uint8_t* p, const uint8_t* end) const;
  const uint8_t* nextWide(const uint8_t* p, const uint8_t* end) const;
  const uint8_t* nextWider(const uint8_t* p, const uint8_t* end) const;

  std::vector<uint8_t> pairs_ = std::vector<uint8_t>(65536, 0);
  std::array<bool, 256> first_{};
  std::vector<uint8_t> firstBytes_, secondBytes_;  // distinct, for the vector compare
  bool anySecond_ = false;                         // some signature leaves its second byte free
  // Nibble tables: a pair is put in one of eight buckets (by its first
  // byte), and each table gives, for a nibble value, the buckets of the
  // pairs whose first (0) or second (1) byte has it as its low or high half.
  // A position whose four lookups share a bucket may begin a pair.
  alignas(16) std::array<uint8_t, 16> low0_{}, high0_{}, low1_{}, high1_{};
};

}  // namespace brindle
