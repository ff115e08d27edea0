// HFS+ volumes written by xorriso, against The Sleuth Kit: the listing of
// `fls -f hfs -r -p -l` (paths, kinds, sizes), every file saved with the
// sha256 of its icat output and the modification time fls shows, in the
// standard way and by the sweep of the deep mode.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "browse/SelectionSaver.h"
#include "support/Engines.h"
#include "browse/Walk.h"
#include "support/Fixtures.h"

namespace brindle {
namespace {

namespace fs = std::filesystem;

struct TskEntry {
  bool folder = false;
  uint64_t size = 0;
  std::string modified;  // "2024-03-01 12:00:00 (UTC)"
};

// TSK's metadata files ($ExtentsFile, $CatalogFile, ...) are not catalog entries.
std::map<std::string, TskEntry> readFlsLong(const std::string& fixture) {
  std::map<std::string, TskEntry> out;
  std::istringstream in(test::oracleText(fixture, "fls-long.txt"));
  for (std::string line; std::getline(in, line);) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::vector<std::string> f;
    std::stringstream rest(line.substr(tab + 1));
    for (std::string x; std::getline(rest, x, '\t');) f.push_back(x);
    if (f.size() < 6 || f[0].rfind('$', 0) == 0) continue;
    out["/" + f[0]] = TskEntry{line[2] == 'd', std::stoull(f[5]), f[1]};
  }
  return out;
}

std::map<std::string, std::string> readHashes(const std::string& fixture) {
  std::map<std::string, std::string> out;
  std::istringstream in(test::oracleText(fixture, "files.sha256"));
  for (std::string line; std::getline(in, line);) {
    const size_t a = line.find("  "), b = line.find("  ", a + 2);
    out["/" + line.substr(b + 2)] = line.substr(0, a);
  }
  return out;
}

// The MBR partition's length in sectors, from mmls.txt.
uint64_t partitionSectors(const std::string& fixture) {
  std::istringstream in(test::oracleText(fixture, "mmls.txt"));
  for (std::string line; std::getline(in, line);) {
    std::istringstream l(line);
    std::string slot, kind;
    uint64_t start = 0, end = 0, length = 0;
    if (l >> slot >> kind >> start >> end >> length && start == 2048) return length;
  }
  return 0;
}

struct Opened {
  std::unique_ptr<Session> session;
  std::string failure;
  std::unique_ptr<ParsedVolume> volume;
};

std::unique_ptr<Opened> open(const std::string& fixture, ParseMode mode) {
  auto o = std::make_unique<Opened>();
  o->session = test::openFixture(fixture);
  ParseSettings settings;
  settings.mode = mode;
  StandaloneJob job;
  ParseOutput out = o->session->parse(
      test::volumeAt(FileSystemKind::HfsPlus, 2048 * 512, partitionSectors(fixture) * 512), settings, job);
  o->volume = std::move(out.volume);
  o->failure = out.result.failure;
  return o;
}

struct Case {
  const char* fixture;
  ParseMode mode;
};

class HfsAgainstTsk : public ::testing::TestWithParam<Case> {};

TEST_P(HfsAgainstTsk, ListsWhatTheSleuthKitLists) {
  const auto tsk = readFlsLong(GetParam().fixture);
  ASSERT_GT(tsk.size(), 300u);
  auto o = open(GetParam().fixture, GetParam().mode);
  ASSERT_TRUE(o->volume) << o->failure;
  const BrowseModel& m = o->volume->model();
  std::map<std::string, TskEntry> ours;
  walk(m, m.root(), "/", true, [&](const Visit& v) {
    const Description d = m.describe(v.entry);
    ours[v.path] = TskEntry{v.folder, v.folder ? 0 : d.sizeBytes, d.modifiedAt ? toIsoUtc(*d.modifiedAt) : ""};
  });
  // The sweep's ORPHAN_ENTRY stays empty: every folder of these volumes is found.
  if (GetParam().mode != ParseMode::Standard) {
    ASSERT_TRUE(ours.count("/ORPHAN_ENTRY"));
    EXPECT_TRUE(m.children(*resolvePath(m, "/ORPHAN_ENTRY")).empty());
    ours.erase("/ORPHAN_ENTRY");
  }
  for (const auto& [path, t] : tsk) {
    const auto it = ours.find(path);
    ASSERT_NE(it, ours.end()) << "missing " << path;
    EXPECT_EQ(it->second.folder, t.folder) << path;
    if (!t.folder) {
      EXPECT_EQ(it->second.size, t.size) << path;
    }
    // fls prints "2024-03-01 12:00:00 (UTC)", we keep the instant.
    std::string iso = it->second.modified;
    if (iso.size() == 20) iso = iso.substr(0, 10) + " " + iso.substr(11, 8) + " (UTC)";
    EXPECT_EQ(iso, t.modified) << path;
  }
  for (const auto& [path, e] : ours) EXPECT_TRUE(tsk.count(path)) << "we list " << path << ", TSK does not";
}

TEST_P(HfsAgainstTsk, SavesEveryFileAsIcatDoes) {
  const auto hashes = readHashes(GetParam().fixture);
  ASSERT_EQ(hashes.size(), 300u);
  auto o = open(GetParam().fixture, GetParam().mode);
  ASSERT_TRUE(o->volume);
  const BrowseModel& m = o->volume->model();
  test::TempDir dir;
  StandaloneJob job;
  SelectionSaver saver(m, job);
  const SaveSummary s = saver.saveFolderContents(m.root(), "/", SaveOptions{dir / "out"});
  EXPECT_EQ(s.failed, 0u);
  std::map<std::string, std::string> saved;
  for (const SavedFile& f : s.files) {
    EXPECT_EQ(f.status, SaveStatus::Complete) << f.path;
    saved[f.path] = f.sha256;
    // What was written is on the host, hashed again.
    EXPECT_EQ(test::sha256OfFile(dir / "out" / f.hostPath), f.sha256) << f.path;
  }
  EXPECT_EQ(saved, hashes);
  // The host file carries the catalog's modification instant.
  struct stat st {};
  ASSERT_EQ(stat((dir / "out" / "Big" / "big-3m.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1709294400);  // 2024-03-01 12:00:00 UTC, as the files were stamped
  EXPECT_EQ(st.st_size, 3000000);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, HfsAgainstTsk,
                         ::testing::Values(Case{"hfsplus-mbr", ParseMode::Standard}, Case{"hfsplus-mbr", ParseMode::Deep},
                                           Case{"hfsplus-512", ParseMode::Standard}, Case{"hfsplus-512", ParseMode::Deep}),
                         [](const ::testing::TestParamInfo<Case>& p) {
                           std::string n = std::string(p.param.fixture) + "_" +
                                           (p.param.mode == ParseMode::Deep ? "deep" : "standard");
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

}  // namespace
}  // namespace brindle
