// FAT12, FAT16 and FAT32 volumes made by mkfs.fat and mtools, listed and
// saved by us and compared with The Sleuth Kit: `fls -r -p -l` for the
// listing, sizes and modification times, `icat` for the content. The
// zeroed-boot copies go through the advanced scan and must give the same.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <sstream>

#include "browse/Walk.h"
#include "support/Engines.h"
#include "base/Times.h"
#include "support/Fixtures.h"

namespace brindle {
namespace {

// The parts of one fls long-listing line that the listing test compares with the model's entry at
// the same path.
struct TskEntry {
  std::string path;  // from the root, with a leading "/"
  bool folder = false;
  bool deleted = false;
  uint64_t size = 0;
  // Only the first 19 characters of fls's modification column are kept, so they can be compared
  // with toIsoUtc output once its 'T' is made a space.
  std::string modified;  // "2024-03-01 12:00:00"
};

// fls -l: name, modified, accessed, changed, created, size, uid, gid.
std::vector<TskEntry> readFlsLong(const std::string& fixture) {
  std::vector<TskEntry> out;
  std::istringstream in(test::oracleText(fixture, "fls-long.txt"));
  for (std::string line; std::getline(in, line);) {
    // A line with no tab has no name column. A line shorter than three characters cannot hold the
    // type letter that is read at index 2 below.
    const size_t tab = line.find('\t');
    if (tab == std::string::npos || line.size() < 3) continue;
    std::vector<std::string> f;
    std::stringstream rest(line.substr(tab + 1));
    // Splits everything after the first tab into tab-separated fields: f[0] is the name, f[1] the
    // modification time and f[5] the size.
    for (std::string x; std::getline(rest, x, '\t');) f.push_back(x);
    // Skips lines that have no size column, lines whose type starts with 'v' or 'V', and the
    // volume label entry; the model lists no label, so these have nothing to match.
    if (f.size() < 6 || line[0] == 'v' || line[0] == 'V' || f[0].find("(Volume Label Entry)") != std::string::npos)
      continue;
    TskEntry e;
    e.path = "/" + f[0];
    // The third character is the name's type in the "r/r" or "d/d" prefix, and 'd' marks a folder.
    e.folder = line[2] == 'd';
    // fls writes " * " before the inode of a deleted name. It counts only when it comes before the
    // tab, so a name that contains " * " is not taken as deleted; a missing match is npos, which
    // is never less than tab.
    e.deleted = line.find(" * ") < tab;
    e.size = std::stoull(f[5]);
    e.modified = f[1].substr(0, 19);
    out.push_back(e);
  }
  return out;
}

// TSK writes '_' where a deleted short name lost its first character; we
// show U+FFE5 there.
std::string tskForm(std::string path) {
  const std::string marker = "\xEF\xBF\xA5";
  // Each replacement removes one marker, so the search starts again from the front and ends once
  // none are left.
  for (size_t at; (at = path.find(marker)) != std::string::npos;) path.replace(at, marker.size(), "_");
  return path;
}

struct Case {
  const char* fixture;
  FileSystemKind kind;
  uint64_t sizeMb;  // 0: a custom volume, sized by its boot sector
  ParseMode mode;
};
// Lets gtest print a failing case as its fixture name.
std::ostream& operator<<(std::ostream& o, const Case& c) { return o << c.fixture; }

struct Parsed {
  std::unique_ptr<Session> session;
  std::unique_ptr<ParsedVolume> volume;
  std::map<std::string, Entry> byPath;  // in TSK's form
};

void parse(const Case& c, Parsed& p) {
  p.session = test::openFixture(c.fixture);
  // A size is passed in bytes, e.g. 18 MiB is 18 << 20 = 18874368. A size of 0 passes nullopt, so
  // the boot sector sizes the volume.
  const Volume volume = p.session->customVolume(2048, c.kind, c.sizeMb ? std::optional(c.sizeMb << 20) : std::nullopt);
  ParseSettings settings;
  settings.mode = c.mode;
  StandaloneJob job;
  ParseOutput out = p.session->parse(volume, settings, job);
  // A fatal assert here returns only from this helper, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE to stop the test.
  ASSERT_TRUE(out.volume) << out.result.failure;
  p.volume = std::move(out.volume);
  const BrowseModel& m = p.volume->model();
  // Paths are stored in TSK's form so that fls paths can be looked up directly. emplace keeps the
  // first entry when two walk paths are the same.
  walk(m, m.root(), "/", true, [&](const Visit& v) { p.byPath.emplace(tskForm(v.path), v.entry); });
}

class FatAgainstTsk : public ::testing::TestWithParam<Case> {};

TEST_P(FatAgainstTsk, ListingMatchesTheSleuthKit) {
  Parsed p;
  ASSERT_NO_FATAL_FAILURE(parse(GetParam(), p));
  const BrowseModel& m = p.volume->model();
  const auto tsk = readFlsLong(GetParam().fixture);
  // Guards against an empty or truncated oracle file, which would let the loop pass without
  // checking anything.
  ASSERT_GT(tsk.size(), 10u);
  std::set<std::string> tskPaths;
  size_t deleted = 0;
  for (const TskEntry& t : tsk) {
    tskPaths.insert(t.path);
    const auto it = p.byPath.find(t.path);
    ASSERT_NE(it, p.byPath.end()) << "missing " << t.path;
    const Entry e = it->second;
    EXPECT_EQ(m.isFolder(e), t.folder) << t.path;
    EXPECT_EQ(m.isDeleted(e), t.deleted) << t.path;
    deleted += t.deleted;
    // Folders are compared only by kind and deleted state; their sizes and times are not checked.
    if (t.folder) continue;
    const Description d = m.describe(e);
    EXPECT_EQ(d.sizeBytes, t.size) << t.path;
    ASSERT_TRUE(d.modifiedAt) << t.path;
    std::string iso = toIsoUtc(*d.modifiedAt);  // "2024-03-01T12:00:00Z"
    // "2024-03-01T12:00:00Z" becomes "2024-03-01 12:00:00Z", and its first 19 characters match
    // fls's column.
    iso[10] = ' ';
    EXPECT_EQ(iso.substr(0, 19), t.modified) << t.path;
  }
  // The fixture must have at least one deleted entry so that the deleted flag is really tested.
  EXPECT_GT(deleted, 0u);
  for (const auto& [path, e] : p.byPath) {
    // "ORPHAN ENTRY" holds folders that only the sweep reaches. TSK has no such name, so
    // everything under it is left out of the reverse check.
    if (path.rfind("/ORPHAN ENTRY", 0) == 0) continue;
    EXPECT_TRUE(tskPaths.count(path)) << "we list " << path << ", TSK does not";
  }
}

// Every live file, and every deleted file icat still recovers, saves with
// icat's sha256; live files also carry their modification time.
TEST_P(FatAgainstTsk, SavedFilesMatchIcat) {
  Parsed p;
  ASSERT_NO_FATAL_FAILURE(parse(GetParam(), p));
  const BrowseModel& m = p.volume->model();
  std::map<std::string, std::string> tskTimes;
  for (const TskEntry& t : readFlsLong(GetParam().fixture)) tskTimes[t.path] = t.modified;
  test::TempDir dir;
  size_t checked = 0;
  for (const char* list : {"files.sha256", "deleted.sha256"}) {
    std::istringstream in(test::oracleText(GetParam().fixture, list));
    for (std::string line; std::getline(in, line);) {
      if (line.empty()) continue;
      const std::string sha = line.substr(0, 64);
      // The line is "<sha>  <inode>  <path>". The search starts at 66, past the 64-character sha
      // and its two spaces, so it finds the gap after the inode, and the path follows it.
      const std::string path = "/" + line.substr(line.find("  ", 66) + 2);
      const auto it = p.byPath.find(path);
      ASSERT_NE(it, p.byPath.end()) << path;
      // Host files get numbered names, so a volume path's own characters never decide the host
      // path.
      const auto host = dir / ("f" + std::to_string(checked++));
      const SaveOutcome o = m.saveTo(it->second, host);
      EXPECT_TRUE(o.created) << path;
      EXPECT_EQ(test::sha256OfFile(host), sha) << path;
      // Both the hash of the bytes on disk and the hash the save reports must match icat.
      EXPECT_EQ(o.sha256, sha) << path;
      if (std::string(list) == "files.sha256") {
        struct stat st {};
        ASSERT_EQ(::stat(host.c_str(), &st), 0);
        // Only whole seconds of the saved file's mtime are compared, with fls's column, in the
        // same UTC text form.
        std::string iso = toIsoUtc({st.st_mtim.tv_sec, 0});
        iso[10] = ' ';
        EXPECT_EQ(iso.substr(0, 19), tskTimes[path]) << path;
      }
    }
  }
  // Guards against oracle lists so short that the loop proves little.
  EXPECT_GT(checked, 20u);
}

// Each fixture is also parsed with a size of 0, so the boot sector sizes it, and the noboot
// fixtures go through the advanced scan.
INSTANTIATE_TEST_SUITE_P(Fixtures, FatAgainstTsk,
                         ::testing::Values(Case{"fat16-rich", FileSystemKind::Fat16, 18, ParseMode::Standard},
                                           Case{"fat16-rich", FileSystemKind::Fat12, 0, ParseMode::Standard},
                                           Case{"fat32-rich", FileSystemKind::Fat32, 46, ParseMode::Standard},
                                           Case{"fat32-rich", FileSystemKind::Fat32, 0, ParseMode::Standard},
                                           Case{"fat12-small", FileSystemKind::Fat12, 0, ParseMode::Standard},
                                           Case{"fat16-noboot", FileSystemKind::Fat16, 18, ParseMode::Advanced},
                                           Case{"fat32-noboot", FileSystemKind::Fat32, 46, ParseMode::Advanced}),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           std::string n = std::string(i.param.fixture) + "_" + fileSystemName(i.param.kind) +
                                           "_size" + std::to_string(i.param.sizeMb);
                           // gtest allows only letters, digits and '_' in parameter names, so the
                           // fixture's '-' becomes '_'.
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

}  // namespace
}  // namespace brindle
