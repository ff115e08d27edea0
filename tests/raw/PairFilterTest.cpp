// The start filter gives exactly the places a plain byte-by-byte look gives:
// at every alignment, near the end of the range, with a free second byte;
// a chunk's places found ahead, on one thread or split between two, are
// the same places.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "raw/PairFilter.h"
#include "raw/StartCandidates.h"

namespace brindle {
namespace {

using Pair = std::pair<uint8_t, std::optional<uint8_t>>;

// Every position the filter must give, found one byte at a time.
std::vector<size_t> byHand(const std::vector<uint8_t> &data,
                           const std::vector<Pair> &pairs) {
  std::vector<size_t> out;
  for (size_t i = 0; i < data.size(); ++i)
    for (const auto &[first, second] : pairs)
      if (data[i] == first &&
          (i + 1 == data.size() || !second || data[i + 1] == *second)) {
        out.push_back(i);
        break;
      }
  return out;
}

std::vector<size_t> filtered(const std::vector<uint8_t> &data,
                             const PairFilter &filter) {
  std::vector<size_t> out;
  const uint8_t *end = data.data() + data.size();
  for (const uint8_t *p = filter.next(data.data(), end); p != end;
       p = filter.next(p + 1, end))
    out.push_back(static_cast<size_t>(p - data.data()));
  return out;
}

TEST(PairFilter, GivesEveryPlaceAPlainLookGives) {
  struct Case {
    const char *what;
    std::vector<Pair> pairs;
    int alphabet; // data bytes drawn from 0 .. alphabet-1, so pairs meet often
  };
  const std::vector<Case> cases = {
      {"one pair", {{0x01, 0x02}}, 4},
      {"pairs sharing bytes across signatures",
       {{0x01, 0x02}, {0x02, 0x01}, {0x03, 0x03}},
       5},
      {"a free second byte", {{0x01, std::nullopt}, {0x02, 0x03}}, 6},
      {"bytes of the whole range",
       {{0xFF, 0xD8}, {0x89, 0x50}, {0x50, 0x4B}, {0x00, 0x00}},
       256},
  };
  std::mt19937 random(11);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    PairFilter filter;
    for (const auto &[first, second] : c.pairs)
      filter.add(first, second);
    // Lengths around the vector widths, so every tail path is taken.
    for (size_t length :
         {0u, 1u, 2u, 15u, 16u, 17u, 31u, 32u, 33u, 64u, 65u, 1000u}) {
      std::vector<uint8_t> data(length);
      for (uint8_t &b : data)
        b = static_cast<uint8_t>(random() % c.alphabet);
      EXPECT_EQ(filtered(data, filter), byHand(data, c.pairs))
          << "length " << length;
    }
  }
}

TEST(PairFilter, ThePairsBytesFromDifferentSignaturesAreNoPlace) {
  // 01 02 and 03 04 are known; 01 04 has a known first and a known second byte.
  PairFilter filter;
  filter.add(0x01, 0x02);
  filter.add(0x03, 0x04);
  std::vector<uint8_t> data(100, 0);
  data[40] = 0x01;
  data[41] = 0x04;
  data[70] = 0x03;
  data[71] = 0x04;
  EXPECT_EQ(filtered(data, filter), std::vector<size_t>{70});
  // A cleared filter knows nothing.
  filter.clear();
  EXPECT_TRUE(filtered(data, filter).empty());
}

// The places of a chunk, with a pair (or half of one) planted across the
// middle where a split puts its seam, from several starting offsets, on one
// thread and on two.
TEST(StartCandidates, TheSamePlacesAsTheFilterOnOneThreadOrTwo) {
  PairFilter filter;
  filter.add(0x01, 0x02);
  filter.add(0x03, std::nullopt);
  std::mt19937 random(7);
  for (const size_t length :
       {size_t{0}, size_t{5}, size_t{1000}, size_t{(1 << 20) + 528},
        size_t{(256 << 10) + 1}}) {
    std::vector<uint8_t> data(length);
    for (uint8_t &b : data)
      b = static_cast<uint8_t>(random() % 8);
    for (const size_t from : {size_t{0}, size_t{1}, length / 3, length})
      for (const uint8_t second : {uint8_t{0x02}, uint8_t{0x05}}) {
        const size_t begin = std::min(from, length);
        // A pair, or a first byte without its second, on the seam the split
        // would make of [begin, length).
        const size_t seam = begin + (length - begin) / 2;
        if (seam >= 1 && seam < length) {
          data[seam - 1] = 0x01;
          data[seam] = second;
        }
        std::vector<size_t> expected;
        for (size_t p : filtered(data, filter))
          if (p >= begin)
            expected.push_back(p);
        for (const bool helper : {false, true}) {
          StartCandidates places(filter, helper);
          places.find(data, from);
          std::vector<size_t> got;
          for (size_t p = places.next(begin); p < length;
               p = places.next(p + 1))
            got.push_back(p);
          EXPECT_EQ(got, expected) << "length " << length << " from " << from
                                   << (helper ? " on two threads" : "");
          EXPECT_EQ(places.next(length), length);
        }
      }
  }
}

} // namespace
} // namespace brindle
