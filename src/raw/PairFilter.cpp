#include "raw/PairFilter.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define BRINDLE_X86_VECTORS 1
#endif

namespace brindle {

void PairFilter::clear() {
  std::fill(pairs_.begin(), pairs_.end(), 0);
  first_.fill(false);
  firstBytes_.clear();
  secondBytes_.clear();
  anySecond_ = false;
  low0_.fill(0);
  high0_.fill(0);
  low1_.fill(0);
  high1_.fill(0);
}

void PairFilter::add(uint8_t first, std::optional<uint8_t> second) {
  first_[first] = true;
  auto known = std::find(firstBytes_.begin(), firstBytes_.end(), first);
  if (known == firstBytes_.end()) known = firstBytes_.insert(firstBytes_.end(), first);
  const auto bucket = static_cast<uint8_t>(1u << ((known - firstBytes_.begin()) % 8));
  low0_[first & 15] |= bucket;
  high0_[first >> 4] |= bucket;
  for (unsigned nibble = 0; nibble < 16; ++nibble) {
    if (!second || (*second & 15) == nibble) low1_[nibble] |= bucket;
    if (!second || (*second >> 4) == nibble) high1_[nibble] |= bucket;
  }
  if (!second) {
    anySecond_ = true;
    for (unsigned b = 0; b < 256; ++b) pairs_[first * 256u + b] = 1;
    return;
  }
  pairs_[first * 256u + *second] = 1;
  if (std::find(secondBytes_.begin(), secondBytes_.end(), *second) == secondBytes_.end())
    secondBytes_.push_back(*second);
}

const uint8_t* PairFilter::nextScalar(const uint8_t* p, const uint8_t* end) const {
  for (; p + 1 < end; ++p)
    if (pairs_[p[0] * 256u + p[1]]) return p;
  if (p < end && first_[*p]) return p;
  return end;
}

const uint8_t* PairFilter::next(const uint8_t* p, const uint8_t* end) const {
  if (firstBytes_.empty() || p >= end) return end;
#ifdef BRINDLE_X86_VECTORS
  static const bool wider = __builtin_cpu_supports("avx2");
  return wider ? nextWider(p, end) : nextWide(p, end);
#else
  return nextScalar(p, end);
#endif
}

#ifdef BRINDLE_X86_VECTORS
// Sixteen positions at a time: a bit per position whose byte is some first
// byte and whose next byte some second byte; each bit is then checked as a
// pair, since the two bytes may belong to different signatures.
const uint8_t* PairFilter::nextWide(const uint8_t* p, const uint8_t* end) const {
  while (end - p > 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    __m128i firsts = _mm_setzero_si128(), seconds = _mm_set1_epi8(static_cast<char>(anySecond_ ? 0xFF : 0));
    for (uint8_t f : firstBytes_) firsts = _mm_or_si128(firsts, _mm_cmpeq_epi8(a, _mm_set1_epi8(static_cast<char>(f))));
    if (!anySecond_)
      for (uint8_t s : secondBytes_)
        seconds = _mm_or_si128(seconds, _mm_cmpeq_epi8(b, _mm_set1_epi8(static_cast<char>(s))));
    for (auto bits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_and_si128(firsts, seconds))); bits != 0;
         bits &= bits - 1) {
      const uint8_t* at = p + __builtin_ctz(bits);
      if (pairs_[at[0] * 256u + at[1]]) return at;
    }
    p += 16;
  }
  return nextScalar(p, end);
}

namespace {

// A page ahead: the processor's own prefetching stops at a page's end, and
// a sweep over the page cache otherwise waits on memory at every new page.
constexpr int kPrefetchAhead = 4096;

__attribute__((target("avx2"))) inline __m256i nibbleTable(const std::array<uint8_t, 16>& t) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t.data())));
}

// The buckets whose tables hold both halves of each byte.
__attribute__((target("avx2"))) inline __m256i bucketsOf(__m256i bytes, __m256i low, __m256i high) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i lo = _mm256_and_si256(bytes, nibble);
  const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble);
  return _mm256_and_si256(_mm256_shuffle_epi8(low, lo), _mm256_shuffle_epi8(high, hi));
}

// A bit for each of the 32 positions from `at` whose byte and next byte
// share a bucket.
__attribute__((target("avx2"))) inline uint32_t candidatesAt(const uint8_t* at, __m256i low0, __m256i high0,
                                                             __m256i low1, __m256i high1) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
  const __m256i both = _mm256_and_si256(bucketsOf(a, low0, high0), bucketsOf(b, low1, high1));
  return ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(both, _mm256_setzero_si256())));
}

}  // namespace

// Sixty-four positions at a time (most stretches have none to look at): each byte's low and high halves look up
// the buckets of the pairs whose first byte has them, the next byte's
// halves those whose second byte has them; a position left with a bucket
// is then checked as a pair.
__attribute__((target("avx2"))) const uint8_t* PairFilter::nextWider(const uint8_t* p, const uint8_t* end) const {
  const __m256i low0 = nibbleTable(low0_), high0 = nibbleTable(high0_);
  const __m256i low1 = nibbleTable(low1_), high1 = nibbleTable(high1_);
  while (end - p > 64) {
    _mm_prefetch(reinterpret_cast<const char*>(p) + kPrefetchAhead, _MM_HINT_T0);
    const uint64_t bits = candidatesAt(p, low0, high0, low1, high1) |
                          uint64_t{candidatesAt(p + 32, low0, high0, low1, high1)} << 32;
    for (uint64_t left = bits; left != 0; left &= left - 1) {
      const uint8_t* at = p + __builtin_ctzll(left);
      if (pairs_[at[0] * 256u + at[1]]) return at;
    }
    p += 64;
  }
  return nextWide(p, end);
}
#else
const uint8_t* PairFilter::nextWide(const uint8_t* p, const uint8_t* end) const { return nextScalar(p, end); }
const uint8_t* PairFilter::nextWider(const uint8_t* p, const uint8_t* end) const { return nextScalar(p, end); }
#endif

}  // namespace brindle
