// Containers in the states hosts leave them in: blocks zeroed or trimmed
// that keep their old offsets, a damaged header, a log of writes a crash
// left unfinished. Each reads as qemu-img reads it (after `qemu-img check
// -r all` replays a copy's log), and the container file never changes.
#include <gtest/gtest.h>

#include <algorithm>

#include "disk/VhdxReader.h"
#include "support/Engines.h"
#include "support/Fixtures.h"

namespace brindle {
namespace {

using test::fixturePath;
using test::oracleText;

std::string wholeDiskSha(const DiskReader& r) {
  test::Sha256 h;
  std::vector<uint8_t> buf(1 << 20);
  for (uint64_t at = 0; at < r.size(); at += buf.size()) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), r.size() - at));
    EXPECT_TRUE(r.read(at, std::span(buf.data(), n))) << "at " << at;
    h.update(std::span(buf.data(), n));
  }
  return h.hex();
}

bool saysSomething(const std::vector<Diagnostic>& diagnostics, const std::string& part) {
  return std::any_of(diagnostics.begin(), diagnostics.end(),
                     [&](const Diagnostic& d) { return d.text.find(part) != std::string::npos; });
}

struct Case {
  const char* what;
  const char* fixture;
  bool ignoreLog;
  const char* oracle;      // the sha256 of the disk as it must read
  const char* diagnostic;  // a part of what opening says
};

TEST(VhdxStates, ReadAsTheOracleSaysAndTheContainerStaysUnchanged) {
  const Case cases[] = {
      {"zeroed, unmapped and undefined blocks keeping stale offsets; a damaged header", "vhdx-states", false,
       "raw.sha256", "second header is damaged"},
      {"a pending log, replayed in memory", "vhdx-dirty", false, "raw.sha256", "its log of 1 entries was replayed"},
      {"a pending log, ignored", "vhdx-dirty", true, "ignored-log.sha256", "it was not replayed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = fixturePath(c.fixture);
    const std::string before = test::sha256OfFile(path);
    RecordingMessageSink messages;
    GeometryOverrides overrides;
    overrides.ignoreLog = c.ignoreLog;
    auto reader = VhdxReader::open(path, overrides, messages);
    ASSERT_TRUE(reader);
    EXPECT_EQ(wholeDiskSha(*reader), oracleText(c.fixture, c.oracle));
    EXPECT_TRUE(saysSomething(reader->facts().diagnostics, c.diagnostic));
    EXPECT_EQ(test::sha256OfFile(path), before) << "the container was written";
  }
}

TEST(VhdxStates, FactsTellTheStatesAndTheReplay) {
  RecordingMessageSink messages;
  auto states = VhdxReader::open(fixturePath("vhdx-states"), {}, messages);
  ASSERT_TRUE(states);
  EXPECT_EQ(states->facts().zeroBlocks, 1u);
  EXPECT_EQ(states->facts().unmappedBlocks, 1u);
  EXPECT_FALSE(states->facts().hasLog);
  auto dirty = VhdxReader::open(fixturePath("vhdx-dirty"), {}, messages);
  ASSERT_TRUE(dirty);
  const auto& f = dirty->facts();
  EXPECT_TRUE(f.hasLog);
  EXPECT_TRUE(f.logReplayed);
  EXPECT_EQ(f.logEntries, 1u);
  EXPECT_EQ(f.logDataSectors, 5u);      // a BAT page, two new sectors, two rewritten pages
  EXPECT_EQ(f.logZeroSectors, 256u);    // the new 1 MiB block zeroed first
  EXPECT_EQ(f.logFirstSequence, 0x100000007u);
  EXPECT_EQ(dirty->containerDescriptor(), -1) << "no copying straight from a container the log lies over";
  EXPECT_EQ(oracleText("vhdx-dirty", "container.sha256"), test::sha256OfFile(fixturePath("vhdx-dirty")));
}

// A log that does not verify (a byte of its entry changed, so its CRC-32C
// fails) is said, and the container is read as it lies; a block state the
// format does not define reads as zeros and is said.
TEST(VhdxStates, DamageIsSaidAndReadAround) {
  test::TempDir dir;
  {
    auto bytes = test::readFile(fixturePath("vhdx-dirty"));
    bytes.at((1 << 20) + 300) ^= 0x55;  // inside the log entry qemu's layout puts at 1 MiB
    test::writeFile(dir / "badlog.vhdx", bytes);
    RecordingMessageSink messages;
    auto reader = VhdxReader::open(dir / "badlog.vhdx", {}, messages);
    ASSERT_TRUE(reader);
    EXPECT_FALSE(reader->facts().logReplayed);
    EXPECT_TRUE(saysSomething(reader->facts().diagnostics, "log does not verify"));
    EXPECT_EQ(wholeDiskSha(*reader), oracleText("vhdx-dirty", "ignored-log.sha256"));
  }
  {
    auto bytes = test::readFile(fixturePath("vhdx-states"));
    RecordingMessageSink messages;
    auto intact = VhdxReader::open(fixturePath("vhdx-states"), {}, messages);
    ASSERT_TRUE(intact);
    // Block 3's BAT entry: fully present, made state 4.
    std::vector<uint8_t> block(1 << 20);
    ASSERT_TRUE(intact->read(3 << 20, block));
    ASSERT_NE(std::count(block.begin(), block.end(), 0), static_cast<long>(block.size()));
    const uint64_t batAt = 2 << 20;  // where qemu puts the BAT of so small a disk
    ASSERT_EQ(bytes.at(batAt + 3 * 8) & 7, 6);
    bytes.at(batAt + 3 * 8) = static_cast<uint8_t>((bytes.at(batAt + 3 * 8) & ~7) | 4);
    test::writeFile(dir / "state4.vhdx", bytes);
    auto reader = VhdxReader::open(dir / "state4.vhdx", {}, messages);
    ASSERT_TRUE(reader);
    EXPECT_TRUE(saysSomething(reader->facts().diagnostics, "a state the format does not define"));
    ASSERT_TRUE(reader->read(3 << 20, block));
    EXPECT_EQ(std::count(block.begin(), block.end(), 0), static_cast<long>(block.size()));
  }
}

}  // namespace
}  // namespace brindle
