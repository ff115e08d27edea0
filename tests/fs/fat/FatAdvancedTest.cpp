// The advanced scan: table candidates and the lists the options page shows,
// the layout derived from the candidates when no boot sector is left, and
// directories that no walk reaches any more.
#include <gtest/gtest.h>

#include "browse/Walk.h"
#include "disk/MemoryReader.h"
#include "support/Engines.h"
#include "support/Fixtures.h"

namespace brindle {
namespace {


TEST(FatCandidates, ListsAsTheOptionsPageShowsThem) {
  struct Case {
    const char* fixture;
    FileSystemKind fs;
    int maximum;
    std::vector<std::string> entries, sectors;
  } cases[] = {
      {"fat16-rich", FileSystemKind::Fat16, 3, {"FAT_ENTRY:0", "FAT_ENTRY:1"}, {"4", "4", "8", "16", "2", "32", "64", "128"}},
      {"fat16-noboot", FileSystemKind::Fat12, 3, {"FAT_ENTRY:0", "FAT_ENTRY:1"}, {"4", "8", "16", "2", "32", "64", "128"}},
      {"fat16-rich", FileSystemKind::Fat16, 1, {"FAT_ENTRY:0"}, {"4", "4", "8", "16", "2", "32", "64", "128"}},
      // One sector per cluster is odd: not listed.
      {"fat32-rich", FileSystemKind::Fat32, 3, {"FAT32_ENTRY:0", "FAT32_ENTRY:1"}, {"2", "4", "16", "32", "64", "8"}},
  };
  for (const Case& c : cases) {
    auto session = test::openFixture(c.fixture);
    RecordingProgressSink progress;
    StandaloneJob job(progress);
    const auto out = session->findCandidates(session->customVolume(2048, c.fs), c.maximum, job);
    ASSERT_TRUE(out.result.completed()) << c.fixture;
    EXPECT_EQ(out.lists.entries, c.entries) << c.fixture;
    EXPECT_EQ(out.lists.clusterSectors, c.sectors) << c.fixture;
    ASSERT_FALSE(progress.ranges.empty());
  }
}

// The whole volume in memory, to damage it further.
std::vector<uint8_t> volumeBytes(const char* fixture, uint64_t sectors) {
  return test::fixtureBytes(fixture, 2048 * 512, sectors * 512);
}

struct Listing {
  RecordingProgressSink progress;
  std::unique_ptr<ParsedVolume> volume;
  std::map<std::string, Entry> paths;
};

void advanced(MemoryReader& disk, FileSystemKind fs, uint64_t sizeMb, int clusterSectors, Listing& out) {
  ParseSettings settings;
  settings.mode = ParseMode::Advanced;
  settings.clusterSectors = clusterSectors;
  StandaloneJob job(out.progress);
  ParseOutput parsed = test::parseOn(disk, test::volumeAt(fs, 0, sizeMb << 20), settings, job);
  ASSERT_TRUE(parsed.volume) << parsed.result.failure;
  out.volume = std::move(parsed.volume);
  const BrowseModel& m = out.volume->model();
  walk(m, m.root(), "/", true, [&](const Visit& v) { out.paths.emplace(v.path, v.entry); });
}

// Both FAT32 boot sectors gone: the data start follows the two tables and
// the root directory is the cluster that starts with the volume label.
TEST(FatAdvancedScan, Fat32WithoutAnyBootSectorFindsItsRootByTheLabel) {
  MemoryReader disk(volumeBytes("fat32-noboot", 94208));
  std::fill_n(disk.bytes.begin() + 6 * 512, 512, 0);
  Listing l;
  ASSERT_NO_FATAL_FAILURE(advanced(disk, FileSystemKind::Fat32, 46, 1, l));
  for (const char* path : {"/README", "/DOCS/SUB.DIR/INSIDE.TXT", "/DOCS/Moved Away/carried along.txt",
                           "/Big Folder/Entry number 0720 in the big folder.txt", "/Old Stuff/old two.txt"})
    EXPECT_TRUE(l.paths.count(path)) << path;
  EXPECT_FALSE(l.paths.count("/ORPHAN ENTRY"));
  const auto& s = l.progress.statuses;
  EXPECT_NE(std::find(s.begin(), s.end(), "Maintaining directory Structure in AdvanceScanning"), s.end());
  EXPECT_NE(std::find(s.begin(), s.end(), "Maintaining TreeStructure for Tree Control"), s.end());
}

// A folder whose entry is wiped is found by the sweep and listed, with
// everything below it, under "ORPHAN ENTRY".
TEST(FatAdvancedScan, UnreachableFoldersGoUnderOrphanEntry) {
  MemoryReader disk(volumeBytes("fat16-noboot", 36864));
  // The root directory follows the two tables; find the DOCS entry there.
  const auto docs = std::search(disk.bytes.begin(), disk.bytes.end(), std::begin("DOCS       "),
                                std::end("DOCS       ") - 1);
  ASSERT_NE(docs, disk.bytes.end());
  std::fill_n(docs, 32, 0);
  Listing l;
  ASSERT_NO_FATAL_FAILURE(advanced(disk, FileSystemKind::Fat16, 18, 0, l));
  EXPECT_FALSE(l.paths.count("/DOCS"));
  std::string dir;
  for (const auto& [path, e] : l.paths)
    if (path.size() > 14 && path.rfind("/ORPHAN ENTRY/", 0) == 0 && path.find("/PLAN.TXT") != std::string::npos)
      dir = path.substr(0, path.find("/PLAN.TXT"));
  ASSERT_FALSE(dir.empty());
  EXPECT_TRUE(l.paths.count(dir + "/SUB.DIR/INSIDE.TXT"));
  // The moved folder's cluster is now reached first through the deleted
  // entry its move left in the root; the orphan lists the live name alone.
  EXPECT_TRUE(l.paths.count(dir + "/Moved Away"));
  EXPECT_TRUE(l.paths.count("/\xEF\xBF\xA5OVEDA~1/carried along.txt"));
  EXPECT_EQ(l.volume->model().children(l.paths.at("/ORPHAN ENTRY")).size(), 1u);
}

}  // namespace
}  // namespace brindle
