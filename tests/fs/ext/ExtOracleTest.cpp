// ext2/3/4 volumes made by mke2fs, debugfs and the kernel, read by our
// parser and compared with The Sleuth Kit: the listing with `fls -r -p`,
// sizes and times with `fls -l`, every saved file with icat's sha256.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "browse/SelectionSaver.h"
#include "browse/Walk.h"
#include "disk/MemoryReader.h"
#include "fs/ext/ExtAdapter.h"
#include "support/Engines.h"
#include "support/Fixtures.h"

namespace brindle {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kStart = 2048;

struct TskEntry {
  char type = 0;  // 'r', 'd', 'l', 'p', ...
  uint32_t inode = 0;
  std::string modified, changed, created;  // "2024-03-01 12:00:00 (UTC)"
  uint64_t size = 0;
};

// Live entries of fls -r -p -l by path; deleted names and TSK's own
// $OrphanFiles left out.
std::map<std::string, TskEntry> flsLive(const std::string& fixture) {
  std::map<std::string, TskEntry> out;
  std::istringstream in(test::oracleText(fixture, "fls-long.txt"));
  for (std::string line; std::getline(in, line);) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos || line.size() < 4) continue;
    const std::string meta = line.substr(0, tab);
    if (meta.find(" * ") != std::string::npos) continue;
    std::vector<std::string> f;
    std::stringstream rest(line.substr(tab + 1));
    for (std::string x; std::getline(rest, x, '\t');) f.push_back(x);
    if (f.size() < 6 || f[0].rfind("$OrphanFiles", 0) == 0) continue;
    TskEntry e;
    e.type = meta[2];
    e.inode = static_cast<uint32_t>(std::stoul(meta.substr(4)));
    e.modified = f[1];
    e.changed = f[3];
    e.created = f[4];
    e.size = std::stoull(f[5]);
    out["/" + f[0]] = e;
  }
  return out;
}

std::string utcText(const Timestamp& t) {
  std::tm u{};
  const time_t s = static_cast<time_t>(t.seconds);
  gmtime_r(&s, &u);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S (UTC)", &u);
  return text;
}

Volume extVolume(const std::string& fixture) {
  return test::volumeAt(FileSystemKind::Ext, kStart * 512,
                        (std::stoull(test::oracleText(fixture, "virtual_size")) / 1048576 - 1) << 20);
}

struct Opened {
  explicit Opened(const std::string& fixture) : session(test::openFixture(fixture)) {
    StandaloneJob job(progress);
    ParseOutput out = session->parse(extVolume(fixture), ParseSettings{}, job);
    volume = std::move(out.volume);
  }
  std::unique_ptr<Session> session;
  RecordingProgressSink progress;
  std::unique_ptr<ParsedVolume> volume;
};

struct Ours {
  Entry entry;
  bool folder;
  uint64_t size;
};
// Live entries only: the deleted ones, and ORPHAN_ENTRY that holds those
// no name is left for, have tests of their own (ExtDeletedTest).
std::map<std::string, Ours> listAll(const BrowseModel& m) {
  std::map<std::string, Ours> out;
  walk(m, m.root(), "/", true, [&](const Visit& v) {
    if (!m.isDeleted(v.entry) && v.path != "/ORPHAN_ENTRY")
      out.emplace(v.path, Ours{v.entry, v.folder, m.describe(v.entry).sizeBytes});
  });
  return out;
}

std::string hostModified(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return "";
  return utcText({st.st_mtim.tv_sec, 0});
}

class ExtAgainstTsk : public ::testing::TestWithParam<const char*> {};

// Folders, regular files and links where TSK has them; pipes, devices and
// sockets nowhere; nothing TSK does not list.
TEST_P(ExtAgainstTsk, ListingMatchesForLiveEntries) {
  const std::string fixture = GetParam();
  Opened o(fixture);
  ASSERT_TRUE(o.volume);
  const auto tsk = flsLive(fixture);
  const auto ours = listAll(o.volume->model());
  size_t compared = 0, created = 0;
  for (const auto& [path, t] : tsk) {
    const auto it = ours.find(path);
    if (t.type != 'r' && t.type != 'd' && t.type != 'l') {
      EXPECT_EQ(it, ours.end()) << path << " (type " << t.type << ") is neither file nor folder";
      continue;
    }
    ASSERT_NE(it, ours.end()) << "missing " << path;
    EXPECT_EQ(it->second.folder, t.type == 'd') << path;
    if (t.type != 'd') {
      EXPECT_EQ(it->second.size, t.size) << path;
    }
    const Description d = o.volume->model().describe(it->second.entry);
    ASSERT_TRUE(d.modifiedAt && d.createdAt) << path;
    EXPECT_EQ(utcText(*d.modifiedAt), t.modified) << path;
    // Creation is i_crtime (TSK reads it on ext4 only and shows zeros elsewhere).
    if (t.created.rfind("0000", 0) != 0) {
      EXPECT_EQ(utcText(*d.createdAt), t.created) << path;
      created += t.created != t.changed;  // where i_ctime would give another answer
    }
    ++compared;
  }
  for (const auto& [path, o2] : ours) EXPECT_TRUE(tsk.count(path)) << "we list " << path << ", TSK does not";
  EXPECT_GT(compared, 10u);
  if (fixture == "ext4-rich") {
    EXPECT_GT(created, 10u);
  }
}

// Every regular file and link comes back with icat's bytes (a fast link's
// target text where icat has none) and its modification time.
TEST_P(ExtAgainstTsk, EverySavedFileMatchesIcat) {
  const std::string fixture = GetParam();
  Opened o(fixture);
  ASSERT_TRUE(o.volume);
  test::TempDir dir;
  StandaloneJob job;
  SelectionSaver saver(o.volume->model(), job);
  const SaveSummary s = saver.saveFolderContents(o.volume->model().root(), "/", SaveOptions{dir.path()});
  const auto live = listAll(o.volume->model());
  std::map<std::string, const SavedFile*> byPath;
  for (const SavedFile& f : s.files)
    if (live.count(f.path)) byPath[f.path] = &f;
  const auto tsk = flsLive(fixture);
  std::istringstream in(test::oracleText(fixture, "files.sha256"));
  size_t checked = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream l(line);
    std::string sha, inode, path;
    l >> sha >> inode;
    std::getline(l >> std::ws, path);
    ASSERT_TRUE(byPath.count("/" + path)) << "not saved: " << path;
    const SavedFile& f = *byPath["/" + path];
    EXPECT_EQ(f.sha256, sha) << path;
    EXPECT_EQ(test::sha256OfFile(dir / f.hostPath), sha) << path;
    EXPECT_EQ(f.status, SaveStatus::Complete) << path;
    EXPECT_EQ(hostModified(dir / f.hostPath), tsk.at("/" + path).modified) << path;
    ++checked;
  }
  EXPECT_EQ(checked, byPath.size()) << "every live file we saved is in the oracle";
  EXPECT_GT(checked, 5u);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ExtAgainstTsk, ::testing::Values("ext4-rich", "ext2-1k", "ext3-small"),
                         test::FixtureParamName());

std::map<std::string, std::string> notes(const std::string& fixture) {
  std::map<std::string, std::string> out;
  std::istringstream in(test::oracleText(fixture, "notes.txt"));
  for (std::string line; std::getline(in, line);) {
    const size_t sp = line.find(' ');
    if (sp != std::string::npos) out[line.substr(0, sp)] = line.substr(sp + 1);
  }
  return out;
}

// What the ext4 fixture was made to hold, each against the listing.
TEST(ExtRichVolume, HardLinksFragmentsAndWipedEntries) {
  Opened o("ext4-rich");
  ASSERT_TRUE(o.volume);
  const BrowseModel& m = o.volume->model();
  const auto ours = listAll(m);
  const auto n = notes("ext4-rich");
  EXPECT_NE(n.at("features").find("64bit"), std::string::npos);
  EXPECT_NE(n.at("features").find("extent"), std::string::npos);
  // 64-byte group descriptors, more than one of them in use.
  EXPECT_EQ(n.at("desc_size"), "64");
  EXPECT_EQ(n.at("groups"), "4");
  // An extent tree with an index node in the inode.
  std::istringstream frag(n.at("fragmented"));
  std::string ino, word;
  int depth = 0, leaves = 0;
  frag >> ino >> word >> depth >> word >> leaves;
  EXPECT_GE(depth, 1);
  EXPECT_GT(leaves, 4);
  // Both names of a hard-linked file, each in its own folder.
  ASSERT_TRUE(ours.count("/Documents/todo.txt"));
  ASSERT_TRUE(ours.count("/Links/todo-hardlink.txt"));
  EXPECT_NE(ours.at("/Documents/todo.txt").entry, ours.at("/Links/todo-hardlink.txt").entry);
  // The big folder keeps every live name after the wiped first entries.
  EXPECT_GT(std::stoi(n.at("wiped_first_entries")), 0);
  size_t many = 0, tskMany = 0;
  for (const auto& [path, e] : ours) many += path.rfind("/Many Files/", 0) == 0;
  for (const auto& [path, e] : flsLive("ext4-rich")) tskMany += path.rfind("/Many Files/", 0) == 0;
  EXPECT_EQ(many, tskMany);
  EXPECT_GT(many, 800u);
  // A pipe is no file.
  EXPECT_FALSE(ours.count("/Links/a-fifo"));
  // The list texts of a file.
  const Description d = m.describe(ours.at("/readme.txt").entry);
  EXPECT_EQ(d.attributes, "-OR-GR-UW-UR");
  EXPECT_EQ(d.size, "700 Bytes");
  EXPECT_EQ(d.modified, timeText(*d.modifiedAt));
}

// The highest-numbered inode is an ordinary row.
TEST(ExtSmallVolume, TheHighestInodeIsListed) {
  Opened o("ext3-small");
  ASSERT_TRUE(o.volume);
  const std::string highest = notes("ext3-small").at("highest_inode");
  std::string path;
  std::istringstream in(test::oracleText("ext3-small", "files.sha256"));
  for (std::string line; std::getline(in, line);) {
    std::istringstream l(line);
    std::string sha, inode, p;
    l >> sha >> inode;
    std::getline(l >> std::ws, p);
    if (inode == highest) path = "/" + p;
  }
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(listAll(o.volume->model()).count(path)) << path << " holds inode " << highest;
}

// The block list of an ext2 block map: holes left out, double-indirect
// blocks followed.
TEST(ExtBlockList, BlockMapBlocksOnTheExt2Volume) {
  Opened o("ext2-1k");
  ASSERT_TRUE(o.volume);
  const BrowseModel& adapter = o.volume->model();
  const ExtParser& p = dynamic_cast<ParserVolume<ExtParser, ExtAdapter>&>(*o.volume).parser;
  struct Case {
    const char* path;
    size_t blocks;
  } cases[] = {{"Big/double-indirect.bin", 1024}, {"Small/thirteen-blocks.txt", 13}, {"Small/sparse.bin", 6}};
  for (const Case& c : cases) {
    const auto e = resolvePath(adapter, std::string("/") + c.path);
    ASSERT_TRUE(e) << c.path;
    const auto inode = p.readInode(p.inodeOf(static_cast<int32_t>(e->id)).inode);
    ASSERT_TRUE(inode) << c.path;
    const std::vector<uint64_t> blocks =
        p.blockMapBlocks(std::span<const uint8_t, 60>(inode->block), (inode->size + 1023) / 1024);
    EXPECT_EQ(blocks.size(), c.blocks) << c.path;
    EXPECT_EQ(std::set<uint64_t>(blocks.begin(), blocks.end()).size(), blocks.size()) << c.path;
  }
}

// The parse reports its steps; ROOT's children are the top level.
TEST(ExtParse, StatusTextsAndTheTopLevel) {
  Opened o("ext4-rich");
  ASSERT_TRUE(o.volume);
  const auto& st = o.progress.statuses;
  auto has = [&](const std::string& t) { return std::find(st.begin(), st.end(), t) != st.end(); };
  EXPECT_TRUE(has("parsing group 1  of 4 ")) << "the first step always shows";
  EXPECT_TRUE(has("parsing group 4  of 4 ")) << "and the last";
  EXPECT_TRUE(has("clearing vector...."));
  EXPECT_TRUE(has("Maintaining Parent Child...."));
  EXPECT_TRUE(has("filling root entries in  tree...."));
  const BrowseModel& m = o.volume->model();
  EXPECT_EQ(m.name(m.root()), "ROOT");
  std::set<std::string> top;
  for (Entry e : m.children(m.root())) top.insert(m.name(e));
  // ORPHAN_ENTRY holds what the kernel deleted without a name left anywhere
  // (Documents/first-to-go.txt: its record was wiped, the journal has no
  // older copy of its folder block but one of its inode).
  EXPECT_EQ(top, (std::set<std::string>{"Documents", "Empty Folder", "Fragmented", "Internationale", "Links",
                                        "Many Files", "Sparse", "lost+found", "readme.txt", "ORPHAN_ENTRY"}));
}

// The volume's bytes in memory, to damage them.
std::vector<uint8_t> volumeBytes(const std::string& fixture, uint64_t length) {
  return test::fixtureBytes(fixture, kStart * 512, length);
}

std::set<std::string> pathsOf(MemoryReader& disk, uint64_t megabytes) {
  auto v = test::parseOn(disk, test::volumeAt(FileSystemKind::Ext, 0, megabytes << 20)).volume;
  std::set<std::string> out;
  if (!v) return out;
  for (const auto& [path, e] : listAll(v->model())) out.insert(path);
  return out;
}

// With the primary superblock gone, the copy in group 1 (and the group
// descriptors after it) give the same tree.
TEST(ExtSuperblockSearch, ABackupCopyStandsInForAZeroedPrimary) {
  MemoryReader disk(volumeBytes("ext2-1k", 8u << 20));
  const auto whole = pathsOf(disk, 8);
  ASSERT_GT(whole.size(), 5u);
  std::fill(disk.bytes.begin() + 1024, disk.bytes.begin() + 2048, 0);
  EXPECT_EQ(pathsOf(disk, 8), whole);
}

// Random damage to the metadata never crashes or hangs the parse, the walk
// or the save, and no saved file grows past the volume's size (a size field
// hit by the damage would otherwise become terabytes of zeros). ext4-rich is
// hit in its first 3 MiB (descriptors, bitmaps, inode tables, folders);
// ext4-deleted all over, its journal and the deleted inodes it is read for
// included.
TEST(ExtDamage, RandomBytesInTheMetadataAreSurvived) {
  struct Case {
    const char* fixture;
    uint64_t damaged;  // bytes from the volume's start that may be hit
    int perRound;
  } cases[] = {{"ext4-rich", 3u << 20, 3000}, {"ext4-deleted", 32u << 20, 20000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::vector<uint8_t> clean = volumeBytes(c.fixture, 32u << 20);
    std::mt19937 random(2024);
    int parsed = 0;
    for (int round = 0; round < 12; ++round) {
      MemoryReader disk(clean);
      for (int i = 0; i < c.perRound; ++i) disk.bytes[random() % c.damaged] = static_cast<uint8_t>(random());
      auto v = test::parseOn(disk, test::volumeAt(FileSystemKind::Ext, 0, 32u << 20)).volume;
      if (!v) continue;
      ++parsed;
      test::TempDir dir;
      StandaloneJob job;
      SelectionSaver saver(v->model(), job);
      const SaveSummary s = saver.saveFolderContents(v->model().root(), "/", SaveOptions{dir.path()});
      for (const SavedFile& f : s.files) EXPECT_LE(f.written, clean.size()) << f.path;
    }
    EXPECT_GT(parsed, 0);
  }
}

// The ext4 volumes of the multi-volume disks (mke2fs defaults for small
// volumes: 1 KiB blocks with 64bit), wherever volumes.txt puts them.
TEST(ExtOtherDisks, TheSmallDefaultVolumesList) {
  for (const std::string fixture : {"ext4-bare", "mbr-mixed", "gpt-mixed"}) {
    std::istringstream in(test::oracleText(fixture, "volumes.txt"));
    uint64_t start = 0, length = 0;
    std::string fsName;
    for (std::string line; std::getline(in, line);) {
      std::istringstream l(line);
      l >> start >> length >> fsName;
      if (fsName == "ext4") break;
    }
    ASSERT_EQ(fsName, "ext4") << fixture;
    auto session = test::openFixture(fixture);
    StandaloneJob job;
    auto v = session->parse(test::volumeAt(FileSystemKind::Ext, start * 512, length * 512), ParseSettings{}, job).volume;
    ASSERT_TRUE(v) << fixture;
    std::set<std::string> paths;
    for (const auto& [path, e] : listAll(v->model())) paths.insert(path);
    EXPECT_TRUE(paths.count("/readme.txt")) << fixture;
    EXPECT_TRUE(paths.count("/lost+found")) << fixture;
    EXPECT_EQ(paths.size(), 4u) << fixture << ": readme.txt, docs/, docs/notes-*.txt and lost+found";
  }
}

}  // namespace
}  // namespace brindle
