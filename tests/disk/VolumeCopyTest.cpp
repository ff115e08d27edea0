// Copying a stretch of a volume into a host file: a bad stretch costs only
// the units it touches, everything else arrives in place.
#include "disk/VolumeCopy.h"

#include <gtest/gtest.h>

#include <random>

#include "support/Fixtures.h"
#include "support/Engines.h"
#include "support/MemoryDisk.h"

namespace brindle {
namespace {

std::vector<uint8_t> randomBytes(size_t n) {
  std::mt19937 rng(5);
  std::vector<uint8_t> b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

TEST(VolumeCopy, ABadStretchCostsOnlyTheUnitsItTouches) {
  // Offsets, lengths and the bad range are bytes from the disk's start; the bad range is
  // half-open, and lost is the byte count the copy must report as unreadable: whole touched units,
  // clipped at the stretch's end.
  const struct {
    const char* name;
    uint64_t offset, length, unit, badFrom, badTo, lost;
  } cases[] = {
      {"all good, several pieces", 4096, 3 * 1048576 + 700, 4096, 0, 0, 0},
      {"one bad sector inside a unit", 0, 2 * 1048576, 4096, 1048576 + 8192 + 512, 1048576 + 8192 + 1024, 4096},
      {"bad stretch over two units", 8192, 1048576, 4096, 65536 + 1024, 65536 + 4096 + 512, 8192},
      {"a short tail in the bad stretch", 0, 10000, 4096, 8192, 12288, 10000 - 8192},
      {"a piece of one unit", 0, 4096, 4096, 0, 512, 4096},
  };
  // For "a short tail": length 10000 in 4096-byte units gives units at 0, 4096 and 8192, the last
  // ending at 10000; only it meets bad bytes 8192 to 12288, so 10000 - 8192 = 1808 bytes are lost.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixed seed gives the same bytes each call, so the expected file is cut from this same
    // vector.
    const std::vector<uint8_t> bytes = randomBytes(4 << 20);
    test::DamagedDisk disk(bytes, c.badFrom, c.badTo);
    test::TempDir dir;
    int error = 0;
    auto out = HostFile::create(dir / "out", error);
    ASSERT_TRUE(out);
    uint64_t unreadable = 0;
    ASSERT_EQ(copyVolumeRange(test::viewOf(disk), c.offset, c.length, c.unit, *out, unreadable, SaveTarget{}),
              CopyResult::Copied);
    ASSERT_TRUE(out->close());
    std::vector<uint8_t> want(bytes.begin() + static_cast<std::ptrdiff_t>(c.offset),
                              bytes.begin() + static_cast<std::ptrdiff_t>(c.offset + c.length));
    // The units the bad stretch touches are zeros.
    for (uint64_t at = 0; at < c.length; at += c.unit) {
      // The last unit is clipped to the stretch's length, and units are tested against the bad
      // range as half-open intervals.
      const uint64_t from = c.offset + at, to = c.offset + std::min(at + c.unit, c.length);
      if (from < c.badTo && c.badFrom < to) std::fill(want.begin() + at, want.begin() + (to - c.offset), 0);
    }
    EXPECT_EQ(unreadable, c.lost);
    EXPECT_EQ(test::readFile(dir / "out"), want);
  }
}

// A raised stop flag ends a long copy between pieces: what was copied stays.
TEST(VolumeCopy, AStopEndsTheCopyBetweenPieces) {
  const std::vector<uint8_t> bytes = randomBytes(4 << 20);
  test::MemoryDisk disk(bytes.size());
  disk.bytes = bytes;
  test::TempDir dir;
  int error = 0;
  auto out = HostFile::create(dir / "out", error);
  ASSERT_TRUE(out);
  StandaloneJob job;
  // The flag is raised before the copy starts, yet the output must hold exactly the first 1 MiB,
  // so the flag is checked only after a piece is written.
  job.requestStop();
  uint64_t unreadable = 0;
  EXPECT_EQ(copyVolumeRange(test::viewOf(disk), 0, bytes.size(), 4096, *out, unreadable, SaveTarget{{}, nullptr, &job}),
            CopyResult::Stopped);
  ASSERT_TRUE(out->close());
  EXPECT_EQ(test::readFile(dir / "out"), std::vector<uint8_t>(bytes.begin(), bytes.begin() + (1 << 20)))
      << "the first piece, whole";
}

}  // namespace
}  // namespace brindle
