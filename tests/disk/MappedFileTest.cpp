// A mapped container hands out its own bytes and nothing else, and a page
// the host can no longer serve is a refusal, never a crash; a sweep gives
// the disk's bytes whether a chunk comes from the mapping or from a read.
#include "disk/MappedFile.h"

#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

#include "disk/ChunkedSweep.h"
#include "disk/VhdxReader.h"
#include "support/Fixtures.h"

namespace brindle {
namespace {

using test::fixturePath;
using test::TempDir;

struct OpenFile {
  explicit OpenFile(const std::filesystem::path& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

std::vector<uint8_t> randomBytes(size_t n) {
  std::vector<uint8_t> bytes(n);
  std::mt19937 rng(11);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

TEST(MappedFile, GivesTheFilesBytesAndNothingOutsideThem) {
  TempDir dir;
  const auto bytes = randomBytes(3 * 4096 + 100);
  test::writeFile(dir.path() / "f", bytes);
  OpenFile file(dir.path() / "f");
  const auto mapped = MappedFile::map(file.fd);
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->size(), bytes.size());
  struct Case {
    uint64_t offset, length;
    bool served;
  };
  const Case cases[] = {
      {0, bytes.size(), true},            // all of it
      {4000, 200, true},                  // across a page's end
      {bytes.size() - 1, 1, true},        // the last byte
      {4096 * 3, 100, true},              // the part page at the end
      {0, 0, false},                      // nothing asked
      {bytes.size(), 1, false},           // past the end
      {bytes.size() - 10, 11, false},     // running over the end
      {UINT64_MAX - 5, 10, false},        // an offset that wraps
  };
  for (const Case& c : cases) {
    const auto got = mapped->bytes(c.offset, c.length);
    ASSERT_EQ(got.has_value(), c.served) << c.offset << "+" << c.length;
    if (!got) continue;
    ASSERT_EQ(got->size(), c.length);
    EXPECT_TRUE(std::equal(got->begin(), got->end(), bytes.begin() + static_cast<std::ptrdiff_t>(c.offset)))
        << c.offset << "+" << c.length;
  }
  EXPECT_FALSE(MappedFile::map(-1));
  test::writeFile(dir.path() / "empty", {});
  OpenFile empty(dir.path() / "empty");
  EXPECT_FALSE(MappedFile::map(empty.fd));
}

// A file cut short after it was mapped: touching its lost pages raises
// SIGBUS, which turns into a refusal, and the mapping then refuses all;
// bytes handed out before read as zeros where they were lost.
TEST(MappedFile, APageTheHostCannotServeIsARefusalNotACrash) {
  TempDir dir;
  const auto bytes = randomBytes(64 * 4096);
  test::writeFile(dir.path() / "f", bytes);
  OpenFile file(dir.path() / "f");
  const auto mapped = MappedFile::map(file.fd);
  ASSERT_TRUE(mapped);
  const auto before = mapped->bytes(4096, 16 * 4096);
  ASSERT_TRUE(before);
  EXPECT_EQ(mapped->faults(), 0u);
  std::filesystem::resize_file(dir.path() / "f", 8 * 4096);
  EXPECT_FALSE(mapped->bytes(32 * 4096, 4096));
  EXPECT_GE(mapped->faults(), 1u);
  EXPECT_FALSE(mapped->bytes(4096, 4096)) << "nothing more once a page was lost";
  // What was handed out before: the part kept is the file's, the part lost zeros.
  EXPECT_TRUE(std::equal(before->begin(), before->begin() + 7 * 4096, bytes.begin() + 4096));
  EXPECT_TRUE(std::all_of(before->begin() + 7 * 4096, before->end(), [](uint8_t b) { return b == 0; }));
}

// A file cut inside a page: the rest of that page reads as zeros without a
// fault, so the file's new size decides what is still served.
TEST(MappedFile, AFileCutInsideAPageServesNothingPastItsNewEnd) {
  constexpr uint64_t kCut = 8 * 4096 + 100;
  struct Case {
    uint64_t offset, length;
    bool served;
  };
  const Case cases[] = {
      {8 * 4096, 100, true},    // up to the cut
      {8 * 4096, 101, false},   // one byte past it
      {kCut, 200, false},       // all past it, in the same page
      {8 * 4096, 4096, false},  // the page the cut lies in
      {0, kCut, true},          // all that is left
  };
  TempDir dir;
  const auto bytes = randomBytes(16 * 4096);
  for (const Case& c : cases) {
    test::writeFile(dir.path() / "f", bytes);
    OpenFile file(dir.path() / "f");
    const auto mapped = MappedFile::map(file.fd);
    ASSERT_TRUE(mapped);
    std::filesystem::resize_file(dir.path() / "f", kCut);
    const auto got = mapped->bytes(c.offset, c.length);
    EXPECT_EQ(got.has_value(), c.served) << c.offset << "+" << c.length;
    if (got) {
      EXPECT_TRUE(std::equal(got->begin(), got->end(), bytes.begin() + static_cast<std::ptrdiff_t>(c.offset)));
    }
    EXPECT_EQ(mapped->intact(c.offset, c.length), c.served) << c.offset << "+" << c.length;
  }
}

// The handler takes only faults in its own mappings: a SIGBUS sent to the
// process still ends it, as it did before any mapping was made.
TEST(MappedFileDeathTest, ASentSigbusIsNotSwallowed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  test::writeFile(dir.path() / "f", randomBytes(4096));
  EXPECT_EXIT(
      {
        OpenFile file(dir.path() / "f");
        const auto mapped = MappedFile::map(file.fd);
        if (!mapped) std::exit(3);
        raise(SIGBUS);
        std::exit(0);
      },
      testing::KilledBySignal(SIGBUS), "");
}

// Every chunk of a sweep is the disk's bytes, with and without a lookahead
// that carries chunks over the container's block boundaries. A container
// cut off during the sweep (whole pages, or inside one): the chunk being
// scanned sees zeros where it lost its bytes (and the job says so), later
// chunks are failed reads, and the sweep goes on to its end.
TEST(ChunkedSweep, ChunksAreTheDisksBytesWhereverTheyLie) {
  TempDir dir;
  const auto path = dir.path() / "disk.vhdx";
  NullMessageSink quiet;
  std::shared_ptr<const DiskReader> original = VhdxReader::open(fixturePath("ntfs-mbr-dyn1m"), {}, quiet);
  ASSERT_TRUE(original);
  const VolumeView truth(original);
  // Where the cut leaves the container: untouched, empty, or inside a page
  // of the chunk being scanned (1000 bytes into it).
  enum class Cut { None, ToNothing, InsideAPage };
  for (const Cut cut : {Cut::None, Cut::ToNothing, Cut::InsideAPage}) {
    for (const uint64_t lookahead : {uint64_t{0}, uint64_t{528}}) {
      std::filesystem::copy_file(fixturePath("ntfs-mbr-dyn1m"), path,
                                 std::filesystem::copy_options::overwrite_existing);
      std::shared_ptr<const DiskReader> disk = VhdxReader::open(path, {}, quiet);
      ASSERT_TRUE(disk);
      const VolumeView view(disk);
      SweepPlan plan;
      plan.end = view.size();
      plan.chunk = 256 << 10;
      plan.lookahead = lookahead;
      plan.progress = false;
      StopFlag stop{false};
      PauseGate gate;
      NullProgressSink progress;
      Job job(stop, gate, progress, quiet);
      int chunks = 0, failed = 0;
      const Outcome outcome = sweepVolume(view, plan, job, [&](const SweepChunk& c) -> uint64_t {
        ++chunks;
        if (cut != Cut::None && chunks == 1) {
          // Cut while this chunk is scanned: what it has not read yet is lost.
          EXPECT_TRUE(c.readOk);
          const auto stretch = disk->locate(c.offset, c.bytes.size());
          EXPECT_TRUE(stretch && stretch->present);
          const uint64_t kept = cut == Cut::ToNothing || !stretch ? 0 : 1000;
          std::filesystem::resize_file(path, kept == 0 ? 0 : stretch->fileOffset + kept);
          std::vector<uint8_t> expected(c.bytes.size());
          truth.read(c.offset, expected);
          std::fill(expected.begin() + static_cast<std::ptrdiff_t>(kept), expected.end(), 0);
          EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), expected.begin()));
          return c.offset + c.length;
        }
        std::vector<uint8_t> expected(c.bytes.size());
        truth.read(c.offset, expected);
        if (!c.readOk) {
          ++failed;
        } else {
          EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), expected.begin())) << c.offset;
        }
        return c.offset + c.length;
      });
      EXPECT_EQ(outcome, Outcome::Completed);
      EXPECT_EQ(job.diagnostics().empty(), cut == Cut::None) << "the chunk that lost bytes is said";
      EXPECT_EQ(static_cast<uint64_t>(chunks), (view.size() + plan.chunk - 1) / plan.chunk);
      if (cut != Cut::None)
        EXPECT_GT(failed, 0) << "what was lost reads as failed";
      else
        EXPECT_EQ(failed, 0);
    }
  }
}

}  // namespace
}  // namespace brindle
