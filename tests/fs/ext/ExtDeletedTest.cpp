// Deleted files, lost folders, damaged maps and a superblock without a size
// on ext volumes made by mke2fs, debugfs and the kernel
// (scripts/fixtures.d/ext-deleted.sh), against The Sleuth Kit's fls -d and
// icat and the bytes that were written.
#include <gtest/gtest.h>

#include <set>

#include "fs/ext/ExtTestSupport.h"
#include "support/MemoryDisk.h"
#include "volumes/VolumeScanner.h"

namespace brindle {
namespace {

using test::ListedEntry;
using test::OpenedExt;

// ext2-deleted: debugfs removed files of one block, of an indirect block and
// of a double indirect block, and a folder tree; a newer file took the inode
// of one deleted name. Every deleted name TSK lists (but the one whose inode
// is in use again) we list at its path, marked deleted, as a file or a
// folder as TSK has it, with fls -l's size; we list no deleted name TSK
// does not, and every live entry stays live.
TEST(ExtDeletedExt2, ListedWhereTheSleuthKitListsThem) {
  OpenedExt o("ext2-deleted");
  ASSERT_TRUE(o.volume) << o.failure;
  const auto ours = test::listEntries(o.volume->model());
  const auto tsk = test::flsDeleted("ext2-deleted", "fls-deleted.txt");
  size_t compared = 0, reallocated = 0;
  for (const auto& [path, t] : tsk) {
    const auto it = ours.find(path);
    if (t.realloc) {
      EXPECT_EQ(it, ours.end()) << path << " names an inode a newer file holds";
      ++reallocated;
      continue;
    }
    ASSERT_NE(it, ours.end()) << "missing deleted " << path;
    EXPECT_TRUE(it->second.deleted) << path;
    EXPECT_EQ(it->second.folder, t.type == 'd') << path;
    ++compared;
  }
  EXPECT_GE(compared, 8u);
  EXPECT_EQ(reallocated, 1u);
  // Sizes as fls -l gives them, deleted or not.
  std::istringstream longList(test::oracleText("ext2-deleted", "fls-long.txt"));
  for (std::string line; std::getline(longList, line);) {
    std::vector<std::string> f;
    std::stringstream rest(line);
    for (std::string x; std::getline(rest, x, '\t');) f.push_back(x);
    if (f.size() < 7 || f[0][0] != 'r' || f[0].find("realloc") != std::string::npos) continue;
    const auto it = ours.find("/" + f[1]);
    ASSERT_NE(it, ours.end()) << f[1];
    EXPECT_EQ(it->second.size, std::stoull(f[6])) << f[1];
  }
  for (const auto& [path, e] : ours) {
    if (e.deleted) {
      EXPECT_TRUE(tsk.count(path)) << "we list " << path << " as deleted, TSK does not";
    }
  }
  std::istringstream live(test::oracleText("ext2-deleted", "fls.txt"));
  for (std::string line; std::getline(live, line);) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos || line.find(" * ") < tab || line[2] == 'p') continue;
    const std::string path = "/" + line.substr(tab + 1);
    if (path.rfind("/$", 0) == 0) continue;
    ASSERT_TRUE(ours.count(path)) << path;
    EXPECT_FALSE(ours.at(path).deleted) << path;
  }
}

// Every deleted file icat gets back byte for byte we save complete with the
// same bytes; whatever we call complete is what was written.
TEST(ExtDeletedExt2, SavedAsWellAsIcatRecoversThem) {
  OpenedExt o("ext2-deleted");
  ASSERT_TRUE(o.volume);
  test::TempDir dir;
  const auto saved = test::saveEverything(o.volume->model(), dir.path());
  const auto written = test::shaByPath("ext2-deleted", "deleted.sha256", false);
  const auto icat = test::shaByPath("ext2-deleted", "icat.sha256", true);
  const auto live = test::shaByPath("ext2-deleted", "files.sha256", true);
  size_t recovered = 0;
  for (const auto& [path, sha] : written) {
    const auto t = icat.find(path);
    if (t == icat.end() || t->second != sha) continue;
    ASSERT_TRUE(saved.count(path)) << path;
    const SavedFile& f = saved.at(path);
    EXPECT_EQ(f.status, SaveStatus::Complete) << path << ": " << f.reason;
    EXPECT_EQ(f.sha256, sha) << path;
    EXPECT_EQ(test::sha256OfFile(dir / f.hostPath), sha) << path;
    ++recovered;
  }
  EXPECT_EQ(std::to_string(recovered), test::noteWord("ext2-deleted", "notes.txt", "icat_recovers"));
  for (const auto& [path, f] : saved) {
    if (f.status != SaveStatus::Complete) continue;
    const auto w = written.count(path) ? written.at(path) : live.count(path) ? live.at(path) : "";
    EXPECT_EQ(f.sha256, w) << path << " is complete but not what was written";
  }
}

// ext4-deleted: the kernel wiped the deleted names and cleared the inodes'
// sizes and extents, so TSK lists the inodes under $OrphanFiles and icat
// gives none of their bytes. The journal's older copies of the folder
// blocks give the names back and those of the inode table blocks the
// extents: every deleted file comes back at its path with what was written.
TEST(ExtDeletedExt4, TheJournalBringsBackWhatTheSleuthKitCannot) {
  const auto written = test::shaByPath("ext4-deleted", "deleted.sha256", false);
  ASSERT_GE(written.size(), 5u);
  std::set<std::string> icatShas;
  for (const auto& [path, sha] : test::shaByPath("ext4-deleted", "icat.sha256", true)) {
    EXPECT_EQ(path.rfind("/$OrphanFiles/", 0), 0u) << "TSK names " << path;
    icatShas.insert(sha);
  }
  for (const auto& [path, sha] : written) EXPECT_FALSE(icatShas.count(sha)) << "icat gets " << path << " back";

  OpenedExt o("ext4-deleted");
  ASSERT_TRUE(o.volume) << o.failure;
  const auto ours = test::listEntries(o.volume->model());
  test::TempDir dir;
  const auto saved = test::saveEverything(o.volume->model(), dir.path());
  for (const auto& [path, sha] : written) {
    ASSERT_TRUE(ours.count(path)) << "missing " << path;
    EXPECT_TRUE(ours.at(path).deleted) << path;
    ASSERT_TRUE(saved.count(path)) << path;
    const SavedFile& f = saved.at(path);
    EXPECT_EQ(f.status, SaveStatus::Complete) << path << ": " << f.reason;
    EXPECT_EQ(f.sha256, sha) << path;
    EXPECT_EQ(test::sha256OfFile(dir / f.hostPath), sha) << path;
    EXPECT_EQ(ours.at(path).size, f.written) << path;
  }
  for (const char* folder : {"/Old", "/Old/Inner"}) {
    ASSERT_TRUE(ours.count(folder)) << folder;
    EXPECT_TRUE(ours.at(folder).folder && ours.at(folder).deleted) << folder;
  }
  for (const auto& [path, e] : ours) {
    if (e.deleted) {
      EXPECT_TRUE(written.count(path) || path == "/Old" || path == "/Old/Inner") << "we list " << path;
    }
  }
  for (const auto& [path, sha] : test::shaByPath("ext4-deleted", "files.sha256", true)) {
    ASSERT_TRUE(saved.count(path)) << path;
    EXPECT_FALSE(ours.at(path).deleted) << path;
    EXPECT_EQ(saved.at(path).sha256, sha) << path;
  }
  for (const auto& [path, f] : saved) {
    if (f.status == SaveStatus::Complete && ours.at(path).deleted) {
      EXPECT_TRUE(written.count(path)) << path << " is complete, but nothing was written there";
    }
  }
}

// The same volume with the journal's copies of the inode table blocks gone:
// the names still come back from the folder blocks' copies, but no deleted
// file's data can be found, so each is listed and saved as failed with a
// reason, none as complete.
TEST(ExtDeletedExt4, WithoutTheInodeCopiesNoDeletedFileIsComplete) {
  const uint64_t volumeBytes = 65536 * 512;
  std::vector<uint8_t> bytes = test::fixtureBytes("ext4-deleted", test::kExtStart * 512, volumeBytes);
  std::istringstream in(test::oracleText("ext4-deleted", "notes.txt"));
  size_t wiped = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream l(line);
    std::string word, value;
    std::map<std::string, std::string> f;
    l >> word;
    if (word != "logged") continue;
    while (l >> word >> value) f[word] = value;
    const uint64_t at = std::stoull(f["volume_block"]) * 4096;
    ASSERT_LE(at + 4096, bytes.size());
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + 4096),
              0);
    ++wiped;
  }
  ASSERT_GT(wiped, 5u);
  MemoryReader disk(bytes);
  auto v = test::parseOn(disk, test::volumeAt(FileSystemKind::Ext, 0, volumeBytes)).volume;
  ASSERT_TRUE(v);
  const auto ours = test::listEntries(v->model());
  test::TempDir dir;
  const auto saved = test::saveEverything(v->model(), dir.path());
  size_t failed = 0;
  for (const auto& [path, sha] : test::shaByPath("ext4-deleted", "deleted.sha256", false)) {
    if (!saved.count(path)) continue;  // a name inside a folder that cannot be walked now
    EXPECT_TRUE(ours.at(path).deleted) << path;
    EXPECT_EQ(saved.at(path).status, SaveStatus::Failed) << path;
    EXPECT_FALSE(saved.at(path).reason.empty()) << path;
    failed += saved.at(path).status == SaveStatus::Failed;
  }
  EXPECT_GE(failed, 3u) << "letter.txt, photo.bin and notes.txt keep their names";
  for (const auto& [path, f] : saved) {
    if (ours.at(path).deleted) {
      EXPECT_NE(f.status, SaveStatus::Complete) << path;
    }
  }
}

// The second volume of ext4-deleted: debugfs removed the gap files and wrote
// the fragmented file over their blocks. TSK lists the gaps' names and icat
// gives the fragmented file's bytes for them; we list them deleted and save
// none, since every block they had belongs to a live file now. The name
// whose inode the fragmented file took is left out.
TEST(ExtDeletedExt4, DeletedFilesWhoseBlocksWereTakenAreFailed) {
  std::istringstream geometry(test::oracleText("ext4-deleted", "frag-notes.txt"));
  std::string word;
  uint64_t start = 0, sectors = 0;
  geometry >> word >> start >> word >> sectors;
  ASSERT_GT(sectors, 0u);
  OpenedExt o("ext4-deleted", test::extVolume("ext4-deleted", start, sectors));
  ASSERT_TRUE(o.volume) << o.failure;
  const auto ours = test::listEntries(o.volume->model());
  test::TempDir dir;
  const auto saved = test::saveEverything(o.volume->model(), dir.path());
  const auto written = test::shaByPath("ext4-deleted", "frag-deleted.sha256", false);
  const auto icat = test::shaByPath("ext4-deleted", "frag-icat.sha256", true);
  size_t gaps = 0;
  std::set<std::string> tskPaths;
  for (const auto& [path, t] : test::flsDeleted("ext4-deleted", "frag-fls-deleted.txt")) {
    if (t.realloc) {
      EXPECT_FALSE(ours.count(path)) << path;
      continue;
    }
    // A gap TSK finds by its inode alone sits under ORPHAN_ENTRY for us.
    const std::string ourPath =
        path.rfind("/$OrphanFiles/", 0) == 0 ? "/ORPHAN_ENTRY/inode-" + std::to_string(t.inode) : path;
    tskPaths.insert(ourPath);
    ASSERT_TRUE(ours.count(ourPath)) << ourPath;
    EXPECT_TRUE(ours.at(ourPath).deleted) << ourPath;
    ASSERT_TRUE(saved.count(ourPath)) << ourPath;
    EXPECT_EQ(saved.at(ourPath).status, SaveStatus::Failed) << ourPath;
    EXPECT_FALSE(saved.at(ourPath).reason.empty()) << ourPath;
    if (written.count(path)) {
      EXPECT_NE(icat.at(path), written.at(path)) << "icat's bytes for " << path << " are not the gap's";
    }
    ++gaps;
  }
  EXPECT_GE(gaps, 10u);
  for (const auto& [path, e] : ours) {
    if (e.deleted) {
      EXPECT_TRUE(tskPaths.count(path)) << "we list " << path << " as deleted, TSK does not";
    }
  }
  for (const auto& [path, sha] : test::shaByPath("ext4-deleted", "frag-files.sha256", true)) {
    ASSERT_TRUE(saved.count(path)) << path;
    EXPECT_EQ(saved.at(path).status, SaveStatus::Complete) << path;
    EXPECT_EQ(saved.at(path).sha256, sha) << path;
  }
}

// ext2-noroot: ext2-deleted with inode 2 zeroed. The volume still opens:
// the folders the root held, with everything below them, and the files it
// held (live or deleted) are under ORPHAN_ENTRY as inode-N, each as the
// listing from before the damage has it.
TEST(ExtOrphans, ADamagedRootLeavesItsFoldersAndFilesUnderOrphanEntry) {
  OpenedExt o("ext2-noroot");
  ASSERT_TRUE(o.volume) << o.failure;
  const BrowseModel& m = o.volume->model();
  std::vector<std::string> top;
  for (Entry e : m.children(m.root())) top.push_back(m.name(e));
  EXPECT_EQ(top, std::vector<std::string>{"ORPHAN_ENTRY"});
  const auto ours = test::listEntries(m);
  test::TempDir dir;
  const auto saved = test::saveEverything(m, dir.path());
  // Paths from before, their first part replaced by the top-level entry's inode.
  std::map<std::string, std::string> topInode;
  auto fromBefore = [&](const std::string& file, bool deletedList) {
    std::vector<std::pair<std::string, char>> out;
    std::istringstream in(test::oracleText("ext2-noroot", file));
    for (std::string line; std::getline(in, line);) {
      const size_t tab = line.find('\t');
      if (tab == std::string::npos || (line.find(" * ") < tab) != deletedList || line.find("realloc") < tab) continue;
      const std::string path = line.substr(tab + 1);
      const std::string inode = line.substr(line.rfind(' ', tab) + 1, tab - line.rfind(' ', tab) - 2);
      if (path.find('/') == std::string::npos) topInode[path] = inode;
      out.push_back({path, line[2]});
    }
    return out;
  };
  size_t live = 0, gone = 0;
  const auto liveFiles = test::shaByPath("ext2-noroot", "files.sha256", true);
  const auto deletedFiles = test::shaByPath("ext2-deleted", "deleted.sha256", false);
  for (bool deletedList : {false, true}) {
    for (const auto& [path, type] : fromBefore(deletedList ? "fls-deleted.txt" : "fls.txt", deletedList)) {
      if (type != 'r' && type != 'd') continue;
      const size_t slash = path.find('/');
      const std::string head = path.substr(0, slash);
      const std::string ourPath =
          "/ORPHAN_ENTRY/inode-" + topInode.at(head) + (slash == std::string::npos ? "" : path.substr(slash));
      ASSERT_TRUE(ours.count(ourPath)) << path << " as " << ourPath;
      EXPECT_EQ(ours.at(ourPath).folder, type == 'd') << ourPath;
      EXPECT_EQ(ours.at(ourPath).deleted, deletedList) << ourPath;
      if (type == 'r') {
        const auto& w = deletedList ? deletedFiles : liveFiles;
        ASSERT_TRUE(w.count("/" + path)) << path;
        EXPECT_EQ(saved.at(ourPath).sha256, w.at("/" + path)) << ourPath;
        EXPECT_EQ(saved.at(ourPath).status, SaveStatus::Complete) << ourPath;
      }
      (deletedList ? gone : live)++;
    }
  }
  EXPECT_GE(live, 6u);
  EXPECT_GE(gone, 8u);
}

// The third volume of ext4-deleted keeps project quota and an orphan file in
// ordinary inodes that no folder names: the file system's own files, not
// orphans. The listing is fls's, without ORPHAN_ENTRY.
TEST(ExtOrphans, TheFileSystemsOwnFilesAreNoOrphans) {
  std::istringstream geometry(test::oracleText("ext4-deleted", "own-notes.txt"));
  std::string word;
  uint64_t start = 0, sectors = 0;
  geometry >> word >> start >> word >> sectors;
  const unsigned long first = std::stoul(test::noteWord("ext4-deleted", "own-notes.txt", "first_inode"));
  EXPECT_GE(std::stoul(test::noteWord("ext4-deleted", "own-notes.txt", "project_quota_inode")), first);
  EXPECT_GE(std::stoul(test::noteWord("ext4-deleted", "own-notes.txt", "orphan_file_inode")), first);
  OpenedExt o("ext4-deleted", test::extVolume("ext4-deleted", start, sectors));
  ASSERT_TRUE(o.volume) << o.failure;
  std::set<std::string> ours, tsk;
  for (const auto& [path, e] : test::listEntries(o.volume->model())) ours.insert(path);
  std::istringstream in(test::oracleText("ext4-deleted", "own-fls.txt"));
  for (std::string line; std::getline(in, line);) {
    const size_t tab = line.find('\t');
    if (tab != std::string::npos && (line[2] == 'r' || line[2] == 'd')) tsk.insert("/" + line.substr(tab + 1));
  }
  EXPECT_GE(tsk.size(), 4u);
  EXPECT_EQ(ours, tsk);
}

// Each way a save can miss part of a file, forced on a copy of a volume:
// the file is saved short (or failed) with a reason, never complete. The
// blocks come from debugfs (notes.txt, frag-notes.txt).
TEST(ExtSaveDamage, AFileThatCannotBeReadInFullIsNeverComplete) {
  const auto table = test::noteFields("ext2-deleted", "notes.txt", "map", "Keep/table.bin");
  const auto gone = test::noteFields("ext2-deleted", "notes.txt", "map", "<21>");
  ASSERT_FALSE(table.empty());
  ASSERT_FALSE(gone.empty());
  ASSERT_NE(table.at("indirect"), "0");
  std::istringstream geometry(test::oracleText("ext4-deleted", "frag-notes.txt"));
  std::string word;
  uint64_t fragStart = 0, fragSectors = 0;
  geometry >> word >> fragStart >> word >> fragSectors;
  const auto node = test::noteFields("ext4-deleted", "frag-notes.txt", "extent_node", "Fragmented/fragmented.bin");
  ASSERT_FALSE(node.empty());
  auto num = [](const std::map<std::string, std::string>& f, const char* k) { return std::stoull(f.at(k)); };

  enum class Hurt { Unreadable, Zeroed, Value32, BitSet };
  struct Case {
    const char* what;
    bool ext4;         // the fragmented volume of ext4-deleted, else ext2-deleted
    const char* path;  // the file saved
    Hurt hurt;
    uint64_t at;         // byte in the volume (a block for Unreadable and Zeroed)
    uint64_t value = 0;  // Value32: written there; BitSet: the bit
    SaveStatus expect = SaveStatus::Short;
  } cases[] = {
      {"an indirect block that cannot be read", false, "/Keep/table.bin", Hurt::Unreadable,
       num(table, "indirect") * 1024},
      {"a data block that cannot be read", false, "/Keep/table.bin", Hurt::Unreadable,
       num(table, "first_block") * 1024},
      {"an indirect pointer past the volume", false, "/Keep/table.bin", Hurt::Value32,
       num(table, "inode_byte") + 0x28 + 4 * 12, 0xFFFFFF00u},
      {"an extent index node that cannot be read", true, "/Fragmented/fragmented.bin", Hurt::Unreadable,
       num(node, "block") * 4096},
      {"an extent index node wiped", true, "/Fragmented/fragmented.bin", Hurt::Zeroed, num(node, "block") * 4096},
      {"a deleted file's first block taken by a live file", false, "/double-deleted.bin", Hurt::BitSet,
       num(gone, "bitmap_block") * 1024, num(gone, "bit")},
      // (in group 0 as its first block, whose bit 0 is block 1)
      {"a deleted file's indirect block taken by a live file", false, "/double-deleted.bin", Hurt::BitSet,
       num(gone, "bitmap_block") * 1024, num(gone, "indirect") - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t volumeBytes = c.ext4 ? fragSectors * 512 : 32768 * 512;
    const uint64_t blockSize = c.ext4 ? 4096 : 1024;
    std::vector<uint8_t> bytes = test::fixtureBytes(c.ext4 ? "ext4-deleted" : "ext2-deleted",
                                                    (c.ext4 ? fragStart : test::kExtStart) * 512, volumeBytes);
    uint64_t badFrom = 0, badTo = 0;
    switch (c.hurt) {
      case Hurt::Unreadable:
        badFrom = c.at;
        badTo = c.at + blockSize;
        break;
      case Hurt::Zeroed:
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(c.at),
                  bytes.begin() + static_cast<std::ptrdiff_t>(c.at + blockSize), 0);
        break;
      case Hurt::Value32:
        for (int i = 0; i < 4; ++i) bytes.at(c.at + i) = static_cast<uint8_t>(c.value >> (8 * i));
        break;
      case Hurt::BitSet:
        bytes.at(c.at + c.value / 8) |= static_cast<uint8_t>(1u << (c.value % 8));
        break;
    }
    test::DamagedDisk disk(bytes, badFrom, badTo);
    auto v = test::parseOn(disk, test::volumeAt(FileSystemKind::Ext, 0, volumeBytes)).volume;
    ASSERT_TRUE(v);
    test::TempDir dir;
    const auto saved = test::saveEverything(v->model(), dir.path());
    ASSERT_TRUE(saved.count(c.path));
    const SavedFile& f = saved.at(c.path);
    EXPECT_EQ(f.status, c.expect) << f.reason;
    EXPECT_FALSE(f.reason.empty());
  }
}

// A custom volume added without a size whose superblock gives none either
// (a block count of 0, or one past what the decoder takes): the size cannot
// be measured, so the volume runs to the disk's end, and the volume opens
// there with every file fls lists. The second volume of ext4-deleted has a
// single group, so no backup superblock stands in.
TEST(ExtCustomVolume, ASuperblockWithoutASizeRunsToTheDisksEnd) {
  std::istringstream geometry(test::oracleText("ext4-deleted", "frag-notes.txt"));
  std::string word;
  uint64_t start = 0, sectors = 0;
  geometry >> word >> start >> word >> sectors;
  const auto files = test::shaByPath("ext4-deleted", "frag-files.sha256", true);
  ASSERT_GT(files.size(), 10u);
  struct Case {
    const char* what;
    uint32_t lo, hi;
  } cases[] = {{"a block count of 0", 0, 0}, {"a block count no volume can have", 0, 0x40000000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The volume at sector 8 of a disk 4 MiB longer than it.
    std::vector<uint8_t> bytes(8 * 512);
    const auto volume = test::fixtureBytes("ext4-deleted", start * 512, sectors * 512);
    bytes.insert(bytes.end(), volume.begin(), volume.end());
    bytes.resize(bytes.size() + (4u << 20));
    for (int i = 0; i < 4; ++i) {
      bytes.at(8 * 512 + 1024 + 0x04 + i) = static_cast<uint8_t>(c.lo >> (8 * i));
      bytes.at(8 * 512 + 1024 + 0x150 + i) = static_cast<uint8_t>(c.hi >> (8 * i));
    }
    MemoryReader disk(bytes);
    for (const std::optional<uint64_t> given : {std::optional<uint64_t>(), std::optional<uint64_t>(0)}) {
      const Volume v = customVolume(test::viewOf(disk), 8, FileSystemKind::Ext, given);
      EXPECT_EQ(v.sizeBytes, bytes.size() - 8 * 512);
      auto parsed = test::parseOn(disk, v).volume;
      ASSERT_TRUE(parsed);
      test::TempDir dir;
      const auto saved = test::saveEverything(parsed->model(), dir.path());
      for (const auto& [path, sha] : files) {
        ASSERT_TRUE(saved.count(path)) << path;
        EXPECT_EQ(saved.at(path).sha256, sha) << path;
      }
    }
  }
}

}  // namespace
}  // namespace brindle
