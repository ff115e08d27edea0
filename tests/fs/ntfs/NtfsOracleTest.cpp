// Our listing of NTFS volumes made by mkntfs and ntfs-3g against The Sleuth
// Kit's `fls -r -p` of the same volume. TSK's virtual entries ($OrphanFiles),
// its stream lines (name:stream) and $MFT (record 0 is never listed) aside.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "support/Engines.h"
#include "browse/FileSystem.h"
#include "browse/Walk.h"
#include "support/Fixtures.h"
#include "volumes/VolumeScanner.h"

namespace brindle {
namespace {

struct TskEntry {
  std::string path;  // from the root, with a leading "/"
  bool folder = false;
  bool deleted = false;
  std::optional<uint64_t> size;
};

// Names TSK lists as live from index entries that the folder's index bitmap
// marks free (their records are not in use): notes.txt lines "stale INODE PATH".
std::set<std::string> staleNames(const std::string& fixture) {
  std::set<std::string> out;
  if (!std::filesystem::exists(test::oracleDir(fixture) / "notes.txt")) return out;
  std::istringstream in(test::oracleText(fixture, "notes.txt"));
  for (std::string line; std::getline(in, line);) {
    std::istringstream l(line);
    std::string kind, inode, path;
    l >> kind >> inode;
    std::getline(l >> std::ws, path);
    if (kind == "stale") out.insert("/" + path);
  }
  return out;
}

std::vector<TskEntry> readFls(const std::string& fixture) {
  std::vector<TskEntry> out;
  const auto stale = staleNames(fixture);
  const bool haveLong = std::filesystem::exists(test::oracleDir(fixture) / "fls-long.txt");
  std::istringstream in(test::oracleText(fixture, haveLong ? "fls-long.txt" : "fls.txt"));
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos || line.size() < 3) continue;
    std::vector<std::string> fields;
    std::stringstream rest(line.substr(tab + 1));
    for (std::string f; std::getline(rest, f, '\t');) fields.push_back(f);
    TskEntry e;
    e.path = "/" + fields.at(0);
    e.folder = line[2] == 'd';
    e.deleted = line.find(" * ") != std::string::npos && line.find(" * ") < tab;
    if (haveLong && fields.size() >= 6) e.size = std::stoull(fields[5]);
    // "r/-": a name left in a folder's index whose record now holds something
    // else; TSK itself has no file behind it.
    if (line[2] == '-' && !e.deleted) continue;
    if (e.path.find(':') != std::string::npos || e.path.rfind("/$OrphanFiles", 0) == 0 || e.path == "/$MFT" ||
        stale.count(e.path))
      continue;
    out.push_back(e);
  }
  return out;
}

struct Ours {
  bool folder, deleted;
  uint64_t size;
};

std::map<std::string, Ours> listVolume(const std::string& fixture, uint64_t startSector, const ParseSettings& settings) {
  auto session = test::openFixture(fixture);
  const uint64_t size = (std::stoull(test::oracleText(fixture, "virtual_size")) / 1048576 - 1) << 20;
  StandaloneJob job;
  ParseOutput parsed = session->parse(test::volumeAt(FileSystemKind::Ntfs, startSector * 512, size), settings, job);
  std::map<std::string, Ours> out;
  if (!parsed.volume) {
    ADD_FAILURE() << fixture << ": " << parsed.result.failure;
    return out;
  }
  const BrowseModel& m = parsed.volume->model();
  walk(m, m.root(), "/", true, [&](const Visit& v) {
    out.emplace(v.path, Ours{v.folder, m.isDeleted(v.entry), m.describe(v.entry).sizeBytes});
  });
  return out;
}

std::string baseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

struct Case {
  const char* fixture;
  ParseMode mode;
};
std::ostream& operator<<(std::ostream& o, const Case& c) { return o << c.fixture << " mode " << int(c.mode); }

class NtfsAgainstTsk : public ::testing::TestWithParam<Case> {};

TEST_P(NtfsAgainstTsk, EveryEntryWhereTheSleuthKitPutsIt) {
  const std::string fixture = GetParam().fixture;
  ParseSettings settings;
  settings.mode = GetParam().mode;
  const auto tsk = readFls(fixture);
  const auto ours = listVolume(fixture, 2048, settings);
  ASSERT_FALSE(tsk.empty());
  std::set<std::string> tskPaths;
  size_t live = 0, deleted = 0;
  for (const TskEntry& t : tsk) {
    tskPaths.insert(t.path);
    const auto it = ours.find(t.path);
    if (!t.deleted) {
      ++live;
      ASSERT_NE(it, ours.end()) << "missing " << t.path;
      EXPECT_EQ(it->second.folder, t.folder) << t.path;
      EXPECT_FALSE(it->second.deleted) << t.path;
      if (t.size && !t.folder) {
        EXPECT_EQ(it->second.size, *t.size) << t.path;
      }
      continue;
    }
    ++deleted;
    const bool inPlace = it != ours.end() && it->second.deleted;
    const bool orphaned = ours.count("/ORPHAN_ENTRY/" + baseName(t.path)) > 0;
    EXPECT_TRUE(inPlace || orphaned) << "deleted " << t.path << " is neither in its folder nor under ORPHAN_ENTRY";
  }
  EXPECT_GT(live, 10u);
  EXPECT_GT(deleted, 0u);
  // Nothing live of ours that TSK does not know (its stream-only entries such
  // as $Extend/$Quota count by their base name).
  std::set<std::string> tskBases;
  std::istringstream in(test::oracleText(fixture, "fls.txt"));
  for (std::string line; std::getline(in, line);) {
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) tskBases.insert("/" + line.substr(tab + 1, line.find(':', tab) - tab - 1));
  }
  for (const auto& [path, o] : ours) {
    if (o.deleted || path.rfind("/ORPHAN_ENTRY", 0) == 0) continue;
    EXPECT_TRUE(tskBases.count(path)) << "we list " << path << ", TSK does not";
  }
}

// The boot sector of ntfs-noboot is zeroed: the standard mode finds the MFT
// by the sweep, the deep mode keys every record it finds by its number, and
// the advanced mode takes the $MFT copy the candidate sweep found.
INSTANTIATE_TEST_SUITE_P(Fixtures, NtfsAgainstTsk,
                         ::testing::Values(Case{"ntfs-mbr-dyn1m", ParseMode::Standard},
                                           Case{"ntfs-rich", ParseMode::Standard}, Case{"ntfs-rich", ParseMode::Deep},
                                           Case{"ntfs-noboot", ParseMode::Standard}, Case{"ntfs-noboot", ParseMode::Deep},
                                           Case{"ntfs-noboot", ParseMode::Advanced}),
                         [](const ::testing::TestParamInfo<Case>& p) {
                           std::string n = std::string(p.param.fixture) + "_" +
                                           (p.param.mode == ParseMode::Deep       ? "deep"
                                            : p.param.mode == ParseMode::Advanced ? "advanced"
                                                                                  : "standard");
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

}  // namespace
}  // namespace brindle
