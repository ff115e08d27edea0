// Host files of a save: the same bytes, length, hash and times whether a file
// is written at once, staged in memory for the writer thread, outgrows the
// stage part way, or is hashed on the side by reading it back; failures of
// the writer thread reach the outcome.
#include "base/HostFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

#include "base/HostWriter.h"
#include "support/Fixtures.h"

namespace brindle {
namespace {

namespace fs = std::filesystem;

// A piece of a file: `data` bytes of a pattern, or a run of zeros.
struct Piece {
  uint64_t bytes;
  bool zeros;
};

struct HostFileCase {
  const char* name;
  std::vector<Piece> pieces;
  bool side = false;  // large enough for the writer's side hashing
};

std::ostream& operator<<(std::ostream& o, const HostFileCase& c) { return o << c.name; }

constexpr uint64_t kStage = HostWriter::kStageLimit;

std::vector<HostFileCase> cases() {
  return {
      {"empty", {}},
      {"small", {{1000, false}}},
      {"small in pieces with zeros", {{10, false}, {5000, true}, {300, false}}},
      {"exactly the stage", {{kStage, false}}},
      {"outgrows the stage by data", {{kStage - 10, false}, {20, false}, {4096, false}}},
      {"outgrows the stage by a hole", {{100, false}, {kStage * 3, true}, {50, false}}},
      {"ends in a hole past the stage", {{100, false}, {kStage * 2, true}}},
      {"large, hashed on the side", {{6 * kStage, false}, {kStage, true}, {3 * kStage, false}}, true},
      {"large, ending in a long hole", {{5 * kStage, false}, {40 * kStage, true}}, true},
      {"large from a hole on", {{10, false}, {8 * kStage, true}, {kStage, false}}, true},
  };
}

class HostFileWrites : public ::testing::TestWithParam<std::tuple<HostFileCase, bool>> {};

TEST_P(HostFileWrites, BytesHashAndTimesAreTheSameEitherWay) {
  const auto& [c, withWriter] = GetParam();
  test::TempDir dir;
  const fs::path path = dir / "out.bin";
  std::mt19937 rng(7);
  std::vector<uint8_t> expected;
  const Timestamp modified{1600000000, 123456789}, accessed{1500000000, 0};
  SaveOutcome outcome;
  {
    HostWriter writer;
    auto out = HostFile::createFor(SaveTarget{path, withWriter ? &writer : nullptr, nullptr}, outcome);
    ASSERT_TRUE(out);
    for (const Piece& p : c.pieces) {
      if (p.zeros) {
        ASSERT_TRUE(out->writeZeros(p.bytes));
        expected.insert(expected.end(), p.bytes, 0);
        continue;
      }
      std::vector<uint8_t> data(p.bytes);
      for (auto& b : data) b = static_cast<uint8_t>(rng() | 1);
      expected.insert(expected.end(), data.begin(), data.end());
      // Both ways of handing data over.
      if (p.bytes % 2)
        ASSERT_TRUE(out->write(std::span<const uint8_t>(data)));
      else
        ASSERT_TRUE(out->write(std::move(data)));
    }
    out->setTimes(accessed, modified);
    outcome.written = out->written();
    outcome.sha256 = out->sha256();
    EXPECT_TRUE(out->close());
    const bool staged = withWriter && expected.size() <= kStage;
    EXPECT_EQ(outcome.pending != nullptr, staged || (withWriter && c.side));
    EXPECT_EQ(outcome.sha256.empty(), withWriter && (c.side || staged))
        << "a hash taken by the writer or on the side arrives with the pending result";
  }  // the writer drains here
  // Read back on the side, the file keeps the access time it was given.
  EXPECT_TRUE(outcome.created);
  EXPECT_TRUE(outcome.reason.empty()) << outcome.reason;
  std::string digest = outcome.sha256;
  if (outcome.pending) {
    EXPECT_TRUE(outcome.pending->reason.empty()) << outcome.pending->reason;
    EXPECT_TRUE(outcome.pending->hashError.empty()) << outcome.pending->hashError;
    if (digest.empty()) digest = outcome.pending->sha256;
  }
  EXPECT_EQ(outcome.written, expected.size());
  EXPECT_EQ(digest, test::sha256Hex(expected));
  struct stat st {};  // before the read below moves the access time
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(test::readFile(path), expected);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), expected.size());
  EXPECT_EQ(st.st_mtim.tv_sec, modified.seconds);
  EXPECT_EQ(st.st_mtim.tv_nsec, modified.nanos);
  EXPECT_EQ(st.st_atim.tv_sec, accessed.seconds);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostFileWrites, ::testing::Combine(::testing::ValuesIn(cases()), ::testing::Bool()));

TEST(HostWriter, FailuresArriveInThePendingResult) {
  test::TempDir dir;
  test::writeFile(dir / "plain", std::vector<uint8_t>{1});
  SaveOutcome cannotCreate, fine;
  {
    HostWriter writer;
    // A file where a folder should be: the create fails on the writer's thread.
    auto a = HostFile::createFor(SaveTarget{dir / "plain" / "a.txt", &writer, nullptr}, cannotCreate);
    ASSERT_TRUE(a);
    a->write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("abc"), 3));
    EXPECT_TRUE(a->close()) << "known only once the writer is drained";
    auto b = HostFile::createFor(SaveTarget{dir / "b.txt", &writer, nullptr}, fine);
    b->close();
    writer.drain();
    ASSERT_TRUE(cannotCreate.pending);
    EXPECT_FALSE(cannotCreate.pending->created);
    EXPECT_NE(cannotCreate.pending->reason.find("cannot create"), std::string::npos);
    ASSERT_TRUE(fine.pending);
    EXPECT_TRUE(fine.pending->created);
    EXPECT_TRUE(fine.pending->reason.empty());
  }
  EXPECT_TRUE(fs::exists(dir / "b.txt"));
}

TEST(HostWriter, ManyFilesAreAllWrittenInOrderOfTheirContent) {
  test::TempDir dir;
  std::vector<SaveOutcome> outcomes(3000);
  {
    HostWriter writer;
    for (size_t i = 0; i < outcomes.size(); ++i) {
      auto f = HostFile::createFor(SaveTarget{dir / std::to_string(i), &writer, nullptr}, outcomes[i]);
      const std::string text = "file " + std::to_string(i);
      f->write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
      f->close();
    }
  }
  for (size_t i = 0; i < outcomes.size(); ++i) {
    const auto bytes = test::readFile(dir / std::to_string(i));
    ASSERT_EQ(std::string(bytes.begin(), bytes.end()), "file " + std::to_string(i));
    ASSERT_TRUE(outcomes[i].pending && outcomes[i].pending->reason.empty());
  }
}

}  // namespace
}  // namespace brindle
