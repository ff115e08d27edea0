// Our listing, saved content and saved times of exFAT volumes made by
// mkfs.exfat and exfat-fuse, against The Sleuth Kit (`fls -r -p`, `icat`) and
// the times the mounted volume reported. TSK's metadata entries ($MBR,
// $FAT1, $ALLOC_BITMAP, $UPCASE_TABLE, $OrphanFiles) and the volume label
// are left out.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "browse/Walk.h"
#include "support/Engines.h"
#include "support/Fixtures.h"

namespace brindle {
namespace {

// Compares the parser's view of exFAT fixture volumes with saved oracle output: The Sleuth Kit's
// long fls listing, SHA-256 sums of icat contents, and recorded modification times. SetUp opens a
// fixture, may wrap its disk in HidingReader to blank one sector, and parses a volume that starts
// 1 MiB into the disk. The listing test matches paths, folder and deleted marks and file sizes in
// both directions. The save test checks hashes and mtimes of saved files, and a last test checks
// the candidate lists of the fixture whose boot sector is zeroed.
struct TskEntry {
  bool folder = false, deleted = false;
  uint64_t size = 0;
};

// Each fls line is type and inode, a tab, then tab-separated fields: the name, four times, and the
// size as sixth field; lines without a tab, virtual entries starting with v or V, TSK's $ entries
// and the volume label are dropped.
std::map<std::string, TskEntry> readFls(const std::string& fixture) {
  std::map<std::string, TskEntry> out;
  std::istringstream in(test::oracleText(fixture, "fls-long.txt"));
  for (std::string line; std::getline(in, line);) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos || line.size() < 3 || line[0] == 'v' || line[0] == 'V') continue;
    std::vector<std::string> fields;
    std::stringstream rest(line.substr(tab + 1));
    for (std::string f; std::getline(rest, f, '\t');) fields.push_back(f);
    const std::string path = "/" + fields.at(0);
    if (path.rfind("/$", 0) == 0 || path.find("(Volume Label Entry)") != std::string::npos) continue;
    TskEntry e;
    // The third character is the name's type, d for a folder, and a * before the tab marks a
    // deleted entry.
    e.folder = line[2] == 'd';
    e.deleted = line.find(" * ") < tab;
    e.size = fields.size() >= 6 ? std::stoull(fields[5]) : 0;
    out[path] = e;
  }
  return out;
}

// "<sha256>  <inode>  <path>" and "<seconds>  <path>" lines.
std::map<std::string, std::string> readColumns(const std::string& fixture, const std::string& file, int pathColumn) {
  std::map<std::string, std::string> out;
  // An absent oracle file gives an empty map instead of an error.
  if (!std::filesystem::exists(test::oracleDir(fixture) / file)) return out;
  std::istringstream in(test::oracleText(fixture, file));
  for (std::string line; std::getline(in, line);) {
    size_t from = 0;
    // Skips pathColumn double-space separators, so the path is the rest of the line; the value is
    // everything before the first double space.
    for (int i = 0; i < pathColumn; ++i) from = line.find("  ", from) + 2;
    out["/" + line.substr(from)] = line.substr(0, line.find("  "));
  }
  return out;
}

// Hides one sector of the disk behind it (reads of it give zeros), to take
// away the backup boot sector as well.
// A disk whose one sector reads as zeros (here: the backup boot sector).
class HidingReader final : public DiskReader {
 public:
  HidingReader(const DiskReader& inner, uint64_t hiddenSector) : inner_(inner), hidden_(hiddenSector * 512) {}
  uint64_t size() const override { return inner_.size(); }
  bool read(uint64_t offset, std::span<uint8_t> out) const override {
    const bool ok = inner_.read(offset, out);
    // The overlap of the read range and the hidden sector; for hidden sector 2060 (byte 1054720),
    // a 1024-byte read at 1054208 has out[512..1023] zeroed.
    const uint64_t from = std::max(offset, hidden_), to = std::min(offset + out.size(), hidden_ + 512);
    if (from < to) std::memset(out.data() + (from - offset), 0, to - from);
    // The inner read's result is passed on as is; the blanking is done either way.
    return ok;
  }

 private:
  const DiskReader& inner_;
  uint64_t hidden_;
};

struct Case {
  const char* fixture;
  ParseMode mode;
  // Blanks sector 12 of the volume, which starts at disk sector 2048.
  bool hideBackup = false;
  // The heap list position passed as settings.heap.
  int heap = 0;
};
std::ostream& operator<<(std::ostream& o, const Case& c) { return o << c.fixture << " mode " << int(c.mode); }

class ExfatAgainstTsk : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    const Case& c = GetParam();
    session_ = test::openFixture(c.fixture);
    const DiskReader* reader = &session_->wholeDisk().disk();
    if (c.hideBackup) {
      // Disk sector 2048 + 12 is sector 12 of the volume, the backup boot sector.
      hiding_ = std::make_unique<HidingReader>(*reader, 2048 + 12);
      reader = hiding_.get();
    }
    // The disk size floored to whole MiB, less the first MiB before the volume, back in bytes; a
    // 24 MiB disk gives 23 MiB.
    const uint64_t size = (std::stoull(test::oracleText(c.fixture, "virtual_size")) / 1048576 - 1) << 20;
    ParseSettings settings;
    settings.mode = c.mode;
    settings.heap = c.heap;
    // With the backup hidden too, a cluster shift of 3 is given, the first value the scan lists
    // for this fixture; 0 is passed otherwise.
    settings.clusterSectors = c.hideBackup ? 3 : 0;
    ParseOutput out = test::parseOn(*reader, test::volumeAt(FileSystemKind::Exfat, 2048 * 512, size), settings);
    ASSERT_TRUE(out.volume) << out.result.failure;
    volume_ = std::move(out.volume);
  }
  const BrowseModel& model() { return volume_->model(); }

  std::unique_ptr<Session> session_;
  std::unique_ptr<HidingReader> hiding_;
  std::unique_ptr<ParsedVolume> volume_;
};

TEST_P(ExfatAgainstTsk, EveryEntryWhereTheSleuthKitPutsIt) {
  const auto tsk = readFls(GetParam().fixture);
  // More than 200 entries guards against a fixture or oracle file that read as almost nothing.
  ASSERT_GT(tsk.size(), 200u);
  struct Ours {
    bool folder, deleted;
    uint64_t size;
  };
  std::map<std::string, Ours> ours;
  walk(model(), model().root(), "/", true, [&](const Visit& v) {
    // emplace keeps the first visit of a path if the walk meets it again.
    ours.emplace(v.path, Ours{v.folder, model().isDeleted(v.entry), model().describe(v.entry).sizeBytes});
  });
  size_t live = 0, deleted = 0;
  for (const auto& [path, t] : tsk) {
    const auto it = ours.find(path);
    ASSERT_NE(it, ours.end()) << "missing " << path;
    EXPECT_EQ(it->second.folder, t.folder) << path;
    EXPECT_EQ(it->second.deleted, t.deleted) << path;
    // Folder sizes are not compared, only file sizes.
    if (!t.folder) {
      EXPECT_EQ(it->second.size, t.size) << path;
    }
    // Adds one to the deleted or the live counter.
    ++(t.deleted ? deleted : live);
  }
  // The reverse check: nothing listed here may be absent from fls.
  for (const auto& [path, o] : ours) EXPECT_TRUE(tsk.count(path)) << "we list " << path << ", TSK does not";
  EXPECT_GT(live, 200u);
  EXPECT_GT(deleted, 20u);
}

TEST_P(ExfatAgainstTsk, SavesWhatIcatReadsWithTheTimesTheVolumeReported) {
  const std::string fixture = GetParam().fixture;
  auto expected = readColumns(fixture, "files.sha256", 2);
  const auto deleted = readColumns(fixture, "deleted.sha256", 2);
  // insert keeps the live entry where both files name the same path.
  expected.insert(deleted.begin(), deleted.end());
  const auto times = readColumns(fixture, "times.txt", 1);
  ASSERT_GT(expected.size(), 200u);
  ASSERT_EQ(deleted.size(), 3u);
  test::TempDir dir;
  int n = 0;
  for (const auto& [path, sha] : expected) {
    const auto e = resolvePath(model(), path);
    ASSERT_TRUE(e) << path;
    // Saved files get numbered names, so paths with folders need no host folders.
    const auto host = dir / ("f" + std::to_string(n++));
    const SaveOutcome o = model().saveTo(*e, host);
    EXPECT_EQ(o.sha256, sha) << path;
    EXPECT_EQ(test::sha256OfFile(host), sha) << path;
    if (const auto t = times.find(path); t != times.end()) {
      struct stat st {};
      ASSERT_EQ(stat(host.c_str(), &st), 0);
      // Only whole seconds of the saved mtime are compared with the time the mounted volume
      // reported.
      EXPECT_EQ(st.st_mtim.tv_sec, std::stoll(t->second)) << path;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ExfatAgainstTsk,
                         ::testing::Values(Case{"exfat", ParseMode::Standard},
                                           Case{"exfat-noboot", ParseMode::Standard},
                                           Case{"exfat-noboot", ParseMode::Advanced},
                                           Case{"exfat-noboot", ParseMode::Advanced, true, 0}),
                         [](const ::testing::TestParamInfo<Case>& p) {
                           // Test names may hold only letters, digits and underscores, so each -
                           // in the fixture name becomes _.
                           std::string n = std::string(p.param.fixture) +
                                           (p.param.mode == ParseMode::Advanced ? "_advanced" : "_standard") +
                                           (p.param.hideBackup ? "_nobackup" : "");
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

TEST(ExfatCandidates, TheZeroedBootCopyListsTheTableAndTheBackupsHeapFirst) {
  auto session = test::openFixture("exfat-noboot");
  StandaloneJob job;
  // The volume starts at disk sector 2048 and spans 23 MiB.
  const auto out = session->findCandidates(test::volumeAt(FileSystemKind::Exfat, 2048 * 512, 23 << 20), 3, job);
  ASSERT_TRUE(out.result.completed());
  const CandidateLists* lists = &out.lists;
  ASSERT_FALSE(lists->entries.empty());
  // With the main boot sector zeroed, position 0 still leads the table and heap lists, and cluster
  // shift 3 leads the shift list.
  EXPECT_EQ(lists->entries[0], "FAT64_ENTRY:0");
  EXPECT_EQ(lists->clusterSectors, (std::vector<std::string>{"3", "8", "9", "10", "11"}));
  ASSERT_FALSE(lists->heap.empty());
  EXPECT_EQ(lists->heap[0], "HEAP_OFFSET_ENTRY:0");
}

}  // namespace
}  // namespace brindle
