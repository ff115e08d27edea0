// Small reads served from windows read ahead: the bytes are always those of
// the file, in any order and size, and reads that follow each other cost
// few reads of the file.
#include "disk/ReadAhead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace brindle {
namespace {

struct File {
  explicit File(size_t size) : bytes(size) {
    std::mt19937 rng(5);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  }
  // What pread would give: up to the file's end.
  ReadAhead::ReadAt reader() {
    return [this](uint64_t offset, std::span<uint8_t> out) -> uint64_t {
      ++reads;
      if (offset >= bytes.size()) return 0;
      const uint64_t n = std::min<uint64_t>(out.size(), bytes.size() - offset);
      std::memcpy(out.data(), bytes.data() + offset, n);
      return n;
    };
  }
  // Reads through the windows and checks the bytes against the file.
  void check(uint64_t key, uint64_t offset, size_t length) {
    std::vector<uint8_t> out(length, 0xEE);
    const bool whole = offset + length <= bytes.size();
    ASSERT_EQ(ReadAhead::read(key, offset, out, reader()), whole) << offset << "+" << length;
    if (!whole) return;
    ASSERT_TRUE(std::equal(out.begin(), out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset)))
        << offset << "+" << length;
  }
  std::vector<uint8_t> bytes;
  uint64_t reads = 0;
};

TEST(ReadAhead, EveryOrderAndSizeGivesTheFilesBytes) {
  File f(1 << 20);
  const uint64_t key = ReadAhead::newFileKey();
  std::mt19937 rng(9);
  // Forwards and backwards through the file in pieces of every size up to
  // twice what a window holds, then anywhere, with a few past the end.
  for (uint64_t at = 0; at < f.bytes.size();) {
    const size_t n = 1 + rng() % (2 * ReadAhead::kWindow);
    f.check(key, at, std::min<size_t>(n, f.bytes.size() - at));
    at += n + rng() % 3 * 512;
  }
  for (uint64_t end = f.bytes.size(); end > 0;) {
    const size_t n = std::min<size_t>(1 + rng() % (2 * ReadAhead::kWindow), end);
    f.check(key, end - n, n);
    end -= std::min<uint64_t>(end, n + rng() % 3 * 512);
  }
  for (int i = 0; i < 5000; ++i) f.check(key, rng() % (f.bytes.size() + 4096), 1 + rng() % 20000);
}

TEST(ReadAhead, ReadsThatFollowEachOtherCostFewReadsOfTheFile) {
  File f(4 << 20);
  const uint64_t key = ReadAhead::newFileKey();
  constexpr size_t kPiece = 512;
  // Two streams at once, one forwards and one backwards, as a save meets an
  // inode table and the data of the files.
  uint64_t back = f.bytes.size();
  for (uint64_t at = 0; at < (1 << 20); at += kPiece) {
    f.check(key, at, kPiece);
    back -= kPiece;
    f.check(key, back, kPiece);
  }
  const uint64_t pieces = 2 * (1 << 20) / kPiece;
  EXPECT_LT(f.reads, pieces / 8) << "one read of the file serves many pieces";
  // Another file's windows never serve this one.
  File other(4 << 20);
  other.check(ReadAhead::newFileKey(), 512, kPiece);
}

}  // namespace
}  // namespace brindle
