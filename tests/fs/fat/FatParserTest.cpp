// FAT decoding and walking on hand-built bytes: boot sector recognition,
// names, long-name runs, chains that loop, folder attributes, deleted
// entries, extraction and times.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>

#include "base/SaveReport.h"
#include "browse/Walk.h"
#include "fs/fat/FatImage.h"
#include "fs/fat/FatParser.h"
#include "support/Engines.h"
#include "support/Fixtures.h"

namespace brindle {
namespace {

using test::Fat16Image;

// One parse of a disk: the volume, or the failure text when there is none, and every walked path
// with its entry.
struct Parsed {
  std::unique_ptr<ParsedVolume> volume;
  std::string failure;
  std::map<std::string, Entry> paths;
  // Valid only when volume is set; tests check that first.
  const BrowseModel& model() const { return volume->model(); }
};

// Parses the whole disk from offset 0 as `kind` with no size given. `formatted` sets
// driveFormatted, under which file clusters are read as consecutive.
void parse(const DiskReader& disk, Parsed& p, FileSystemKind kind = FileSystemKind::Fat16, bool formatted = false) {
  ParseSettings settings;
  settings.driveFormatted = formatted;
  ParseOutput out = test::parseOn(disk, test::volumeAt(kind, 0), settings);
  p.volume = std::move(out.volume);
  p.failure = out.result.failure;
  // When the parse fails, paths stays empty and only failure is set.
  if (!p.volume) return;
  walk(p.model(), p.model().root(), "/", true, [&](const Visit& v) { p.paths.emplace(v.path, v.entry); });
}

// ------------------------------------------------------------ boot sector

TEST(FatBoot, RecognisedByStructureWhateverTheOemName) {
  // The last OEM name is all blanks; recognition must rest on the other boot fields alone.
  for (const char* oem : {"mkfs.fat", "MTOO4043", "MSWIN4.1", "BSD  4.4", "        "}) {
    Fat16Image img(oem);
    // A file with first cluster 0 and size 0 only needs to be listed, not read.
    img.slot(Fat16Image::rootSlot(0), "A       TXT", 0x20, 0, 0);
    Parsed p;
    parse(img.disk, p);
    ASSERT_TRUE(p.volume) << oem;
    EXPECT_TRUE(p.paths.count("/A.TXT")) << oem;
  }
}

// A FAT16 image is rejected as FAT32 and a FAT32 boot is rejected as FAT16, each with its exact
// failure text.
TEST(FatBoot, EachClassTakesOnlyItsOwnKind) {
  Fat16Image img;
  Parsed as32;
  parse(img.disk, as32, FileSystemKind::Fat32);
  EXPECT_FALSE(as32.volume);
  EXPECT_EQ(as32.failure, "Selected Drive is not in Fat32 Format");

  test::MemoryDisk fat32(4 << 20);
  fat32.fatBoot(0, "mkfs.fat", 0, 8192, 1, 64);
  Parsed as16;
  parse(fat32, as16, FileSystemKind::Fat16);
  EXPECT_FALSE(as16.volume);
  EXPECT_EQ(as16.failure, "Selected Drive is not in Fat16 Format");
}

// The FAT32 root starts at the cluster the boot sector names and follows its
// chain; cluster 2 holds a folder of its own here that must not be taken.
TEST(FatBoot, Fat32RootStartsAtItsClusterAndFollowsItsChain) {
  test::MemoryDisk disk(4 << 20);
  disk.fatBoot(0, "mkfs.fat", 0, 8192, 1, 64);
  // Offset 44 of a FAT32 boot sector holds the root directory's first cluster.
  disk.put32(44, 5);  // root cluster
  // The offsets assume 32 reserved sectors and two 64-sector tables, so data starts at sector 160,
  // byte 81920.
  const uint64_t fat = 32 * 512, data = (32 + 2 * 64) * 512;
  // One sector per cluster, counted from cluster 2, e.g. cluster(5) = 81920 + 3 * 512 = 83456.
  auto cluster = [&](uint32_t c) { return data + (c - 2) * 512; };
  // Entries 0 and 1 are reserved. Cluster 2 ends at once and holds only the decoy, and the root
  // chain is 5, then 9, then its end.
  disk.put32(fat + 0, 0x0FFFFFF8);
  disk.put32(fat + 4, 0x0FFFFFFF);
  disk.put32(fat + 2 * 4, 0x0FFFFFFF);
  disk.put32(fat + 5 * 4, 9);
  disk.put32(fat + 9 * 4, 0x0FFFFFFF);
  auto entry = [&](uint64_t at, const std::string& name11) {
    disk.putText(at, name11);
    disk.put8(at + 11, 0x20);
  };
  entry(cluster(2), "DECOY   TXT");
  // Sixteen 32-byte entries fill the 512-byte cluster, so LAST.TXT can only be found by following
  // the chain from 5 to 9.
  for (int i = 0; i < 16; ++i) {  // the root's first cluster, full
    char name[12];
    std::snprintf(name, sizeof name, "FILE%02d  TXT", i);
    entry(cluster(5) + i * 32, name);
  }
  entry(cluster(9), "LAST    TXT");
  Parsed p;
  parse(disk, p, FileSystemKind::Fat32);
  ASSERT_TRUE(p.volume) << p.failure;
  EXPECT_TRUE(p.paths.count("/FILE00.TXT"));
  EXPECT_TRUE(p.paths.count("/FILE15.TXT"));
  EXPECT_TRUE(p.paths.count("/LAST.TXT")) << "the root's second cluster";
  EXPECT_FALSE(p.paths.count("/DECOY.TXT"));
}

// Each case breaks one boot sector field of an otherwise valid image. The first clears the 0xAA55
// signature and also zeroes the jump byte at 0.
TEST(FatBoot, MalformedParametersAreRejected) {
  struct Case {
    const char* what;
    size_t offset;
    int width;
    uint32_t value;
  } cases[] = {{"no jump and no signature", 0, 1, 0}, {"bytes per sector 300", 11, 2, 300},
               {"sectors per cluster 3", 13, 1, 3},    {"no reserved sector", 14, 2, 0},
               {"no table", 16, 1, 0},                 {"table size 0", 22, 2, 0}};
  for (const Case& c : cases) {
    Fat16Image img;
    if (c.offset == 0) img.disk.put16(510, 0);
    if (c.width == 1)
      img.disk.put8(c.offset, static_cast<uint8_t>(c.value));
    else
      img.disk.put16(c.offset, static_cast<uint16_t>(c.value));
    // Only the first 512 bytes are passed, so the decision rests on the boot sector alone.
    EXPECT_FALSE(boot::fatBootSector(std::span(img.disk.bytes).first(512))) << c.what;
  }
  Fat16Image good;
  const auto b = boot::fatBootSector(std::span(good.disk.bytes).first(512));
  ASSERT_TRUE(b);
  // 4200 sectors less 1 reserved, 32 table sectors and 2 root sectors leave 4165 one-sector
  // clusters. That is above the FAT12 limit of 4084, so the kind is FAT16.
  EXPECT_EQ(b->clusterCount(), 4165u);
  EXPECT_EQ(b->kind(), boot::FatKind::Fat16);
}

// ------------------------------------------------------------------ names

TEST(FatNames, ShortNamesWithoutPadding) {
  // Padding spaces are dropped, and the dot appears only when there is an extension. A leading
  // 0xE5 is shown as U+FFE5, and a byte above 0x7F comes out as UTF-8.
  struct Case {
    const char* stored;
    const char* shown;
  } cases[] = {{"README     ", "README"},   {"FILE    TXT", "FILE.TXT"}, {"DOCS       ", "DOCS"},
               {"SUB     DIR", "SUB.DIR"},  {"A       B  ", "A.B"},      {"\xE5ILE    TXT", "\xEF\xBF\xA5ILE.TXT"},
               {"CAF\xC9    TXT", "CAF\xC3\x89.TXT"}};
  for (const Case& c : cases) {
    std::array<uint8_t, 11> n{};
    for (size_t i = 0; i < 11; ++i) n[i] = static_cast<uint8_t>(c.stored[i]);
    EXPECT_EQ(fat::shortName(n), c.shown) << c.stored;
  }
}

// 8.3 names in lower case are stored in capitals with case flags (byte 12).
TEST(FatNames, CaseFlagsLowerTheBaseAndTheExtension) {
  // Flag 0x08 lowers the base name, 0x10 lowers the extension, and 0x18 lowers both.
  struct Case {
    uint8_t flags;
    const char* shown;
  } cases[] = {{0x00, "FILE-1.TXT"}, {0x08, "file-1.TXT"}, {0x10, "FILE-1.txt"}, {0x18, "file-1.txt"}};
  const char* stored = "FILE-1  TXT";
  for (const Case& c : cases) {
    std::array<uint8_t, 11> n{};
    for (size_t i = 0; i < 11; ++i) n[i] = static_cast<uint8_t>(stored[i]);
    EXPECT_EQ(fat::shortName(n, c.flags), c.shown) << int(c.flags);
  }
  std::array<uint8_t, 32> slot{};
  for (size_t i = 0; i < 11; ++i) slot[i] = static_cast<uint8_t>(stored[i]);
  // decodeSlot must read byte 12 of the raw slot into caseFlags for shortName to use.
  slot[12] = 0x18;
  EXPECT_EQ(fat::decodeSlot(slot).caseFlags, 0x18);
}

TEST(FatNames, LongNamesUpToTwentySlotsCheckedAgainstTheShortEntry) {
  Fat16Image img;
  // Exactly 13 characters fill one slot, so no 0 terminator is written; 20 characters need two
  // slots, the second ending in a 0 and five 0xFFFF.
  const std::string thirteen = "Thirteen.char";
  const std::string twenty = "Twenty chars name.tx";
  std::string prefix(140, 'x');
  // 150 and 151 characters each need (n + 12) / 13 = 12 slots.
  const std::string longA = prefix + " first.txt", longB = prefix + " second.txt";  // 12 slots each
  uint64_t at = Fat16Image::rootSlot(0);
  at = img.longName(at, thirteen, "THIRTE~1CHA");
  img.slot(at, "THIRTE~1CHA", 0x20, 0, 0);
  // at + 32 steps past the short entry just written; longName returns where the next short entry
  // goes.
  at = img.longName(at + 32, twenty, "TWENTY~1TX ");
  img.slot(at, "TWENTY~1TX ", 0x20, 0, 0);
  // A run whose checksum names another short entry is not this entry's name.
  at = img.longName(at + 32, "Stale name.txt", "OTHER   TXT");
  img.slot(at, "KEPT    TXT", 0x20, 0, 0);
  // Deleted: the short entry lost its first byte, the run is taken as it is.
  at = img.longName(at + 32, "Gone away.txt", "GONEAW~1TXT", true);
  img.slot(at, "\xE5ONEAW~1TXT", 0x20, 0, 0);
  // The root has 32 slots: the two 12-slot names go into a folder.
  img.slot(at + 32, "LONG       ", 0x10, 40, 0);
  img.fat(40, 41);
  img.fat(41, 0xFFFF);
  img.dirStart(40, 0);
  // +64 skips "." and "..".
  uint64_t d = Fat16Image::cluster(40) + 64;
  d = img.longName(d, longA, "XXXXXX~1TXT");
  img.slot(d, "XXXXXX~1TXT", 0x20, 0, 0);
  // The second name runs over into the folder's next cluster.
  d = img.longName(d + 32, longB, "XXXXXX~2TXT");
  // longA fills bytes 64 to 447 of cluster 40, and its short entry sits at 448. longB's first slot
  // takes 480 to 511, its other 11 slots go into cluster 41, and its short entry lands at 32 * 11.
  EXPECT_EQ(d, Fat16Image::cluster(41) + 32 * 11);
  img.slot(d, "XXXXXX~2TXT", 0x20, 0, 0);

  Parsed p;
  parse(img.disk, p);
  ASSERT_TRUE(p.volume);
  for (const std::string& path : {"/" + thirteen, "/" + twenty, std::string("/KEPT.TXT"), std::string("/Gone away.txt"),
                                   "/LONG/" + longA, "/LONG/" + longB})
    EXPECT_TRUE(p.paths.count(path)) << path;
  // The stale run must not give the entry after it a name.
  EXPECT_FALSE(p.paths.count("/Stale name.txt"));
  EXPECT_TRUE(p.model().isDeleted(p.paths.at("/Gone away.txt")));
}

// ----------------------------------------------------------------- chains

TEST(FatChains, TwelveSixteenAndThirtyTwoBitEntries) {
  // FAT12 packs two entries in three bytes: 0x123 and 0x456 -> 23 61 45.
  const std::vector<uint8_t> t12 = {0xF8, 0xFF, 0xFF, 0x23, 0x61, 0x45};
  EXPECT_EQ(fat::tableEntry(t12, 2, 12), 0x123u);
  EXPECT_EQ(fat::tableEntry(t12, 3, 12), 0x456u);
  // Entry 4 would need bytes past the end of the 6-byte table, so there is no value.
  EXPECT_FALSE(fat::tableEntry(t12, 4, 12));
  const std::vector<uint8_t> t32 = {0, 0, 0, 0, 0x05, 0x00, 0x00, 0xF0};
  // 0xF0000005 keeps only its low 28 bits, which gives 5.
  EXPECT_EQ(fat::tableEntry(t32, 1, 32), 5u);  // upper four bits dropped
  EXPECT_TRUE(fat::endsChain(0xFF8, 12));
  EXPECT_TRUE(fat::endsChain(0xFFF7, 16));  // bad cluster
  // 0xFFF6 is an ordinary next cluster, while 0xFFF7, a bad cluster, ends the chain.
  EXPECT_FALSE(fat::endsChain(0xFFF6, 16));
  EXPECT_TRUE(fat::endsChain(0x0FFFFFF8, 32));
  // A value below 2 cannot name a data cluster, so it ends the chain.
  EXPECT_TRUE(fat::endsChain(1, 32));
}

TEST(FatChains, ALoopingDirectoryIsWalkedOnceAndALoopingFileStopsAtItsSize) {
  Fat16Image img;
  img.slot(Fat16Image::rootSlot(0), "LOOP       ", 0x10, 10, 0);
  img.fat(10, 11);
  img.fat(11, 10);  // back to the start
  img.dirStart(10, 0);
  img.slot(Fat16Image::cluster(10) + 64, "IN10    TXT", 0x20, 0, 0);
  img.slot(Fat16Image::cluster(11), "IN11    TXT", 0x20, 0, 0);
  // A folder whose cluster points at itself as a subfolder.
  img.slot(Fat16Image::cluster(11) + 32, "SELF       ", 0x10, 10, 0);
  img.slot(Fat16Image::rootSlot(1), "CYCLE   BIN", 0x20, 20, 5 * 512);
  img.fat(20, 21);
  img.fat(21, 20);
  img.fill(20, 'a');
  img.fill(21, 'b');
  Parsed p;
  parse(img.disk, p);
  ASSERT_TRUE(p.volume);
  // IN10, IN11 and SELF: "." and ".." are not children, and the 10 to 11 to 10 loop is read only
  // once.
  EXPECT_EQ(p.model().children(p.paths.at("/LOOP")).size(), 3u);
  EXPECT_TRUE(p.paths.count("/LOOP/SELF"));
  // SELF starts at cluster 10, which the walk has already read, so it gets no children.
  EXPECT_TRUE(p.model().children(p.paths.at("/LOOP/SELF")).empty());
  test::TempDir dir;
  // The file takes a and b once; it is never padded out with them again.
  const SaveOutcome o = p.model().saveTo(p.paths.at("/CYCLE.BIN"), dir / "c");
  // 5 * 512 bytes are asked for, but the chain returns to 20 after two clusters, so only 1024 are
  // written and the status is Short.
  EXPECT_EQ(o.written, 2u * 512);
  EXPECT_EQ(saveStatusOf(o), SaveStatus::Short);
  const auto bytes = test::readFile(dir / "c");
  ASSERT_EQ(bytes.size(), 2u * 512);
  // Byte 512 starts the second cluster, 21, which is filled with 'b'.
  EXPECT_EQ(bytes[512], 'b');
}

// ---------------------------------------------------------------- folders

TEST(FatFolders, AnyDirectoryBitMakesAFolderAndEveryRootFileIsListed) {
  // Any attribute with the 0x10 bit set is a folder, whatever the other bits are. The 0x08 label
  // entry is not listed.
  Fat16Image img;
  struct Case {
    const char* name11;
    uint8_t attr;
    bool folder;
  } cases[] = {{"HIDDEN     ", 0x12, true},  {"$RECYCLEBIN", 0x16, true}, {"ARCHDIR    ", 0x32, true},
               {"PLAIN      ", 0x10, true},  {"RDONLY  TXT", 0x21, false}, {"HIDE    TXT", 0x22, false},
               {"SYS     SYS", 0x27, false}, {"NOATTR  TXT", 0x00, false}};
  int i = 0;
  // Each folder gets its own one-cluster directory, starting at 30.
  uint32_t cluster = 30;
  img.slot(Fat16Image::rootSlot(i++), "MY LABEL   ", 0x08, 0, 0);
  for (const Case& c : cases) {
    img.slot(Fat16Image::rootSlot(i++), c.name11, c.attr, c.folder ? cluster : 0, 0);
    if (c.folder) {
      img.fat(cluster, 0xFFFF);
      img.dirStart(cluster, 0);
      img.slot(Fat16Image::cluster(cluster) + 64, "CHILD   TXT", 0x20, 0, 0);
      ++cluster;
    }
  }
  Parsed p;
  parse(img.disk, p);
  ASSERT_TRUE(p.volume);
  EXPECT_EQ(p.model().children(p.model().root()).size(), std::size(cases));  // no label
  for (const Case& c : cases) {
    std::array<uint8_t, 11> n{};
    for (size_t k = 0; k < 11; ++k) n[k] = static_cast<uint8_t>(c.name11[k]);
    const std::string path = "/" + fat::shortName(n);
    ASSERT_TRUE(p.paths.count(path)) << path;
    EXPECT_EQ(p.model().isFolder(p.paths.at(path)), c.folder) << path;
    if (c.folder) {
      EXPECT_TRUE(p.paths.count(path + "/CHILD.TXT")) << path;
    }
  }
}

// A renamed or moved folder leaves a deleted entry naming its first cluster;
// here that entry comes first in the root.
TEST(FatFolders, ADeletedEntryNeverTakesOverALiveFolder) {
  Fat16Image img;
  // The deleted entry comes first and points at the same cluster, 50, as the live folder.
  img.slot(Fat16Image::rootSlot(0), "\xE5LDNAME    ", 0x10, 50, 0);
  img.slot(Fat16Image::rootSlot(1), "NEWNAME    ", 0x10, 50, 0);
  img.fat(50, 0xFFFF);
  img.dirStart(50, 0);
  img.slot(Fat16Image::cluster(50) + 64, "KEEP    TXT", 0x20, 0, 0);
  Parsed p;
  parse(img.disk, p);
  ASSERT_TRUE(p.volume);
  const BrowseModel& m = p.model();
  const Entry live = p.paths.at("/NEWNAME");
  EXPECT_FALSE(m.isDeleted(live));
  EXPECT_TRUE(p.paths.count("/NEWNAME/KEEP.TXT"));
  const Entry old = p.paths.at("/\xEF\xBF\xA5LDNAME");
  EXPECT_TRUE(m.isDeleted(old));
  // The folder's contents belong to the live entry only; the deleted one shows no children.
  EXPECT_TRUE(m.children(old).empty());
}

// The parse names its phases, and the root's children are the top level:
// folders and files of the root, deleted ones marked.
TEST(FatFolders, TheTopLevelAndTheStatusTexts) {
  Fat16Image img;
  // A folder with first cluster 0 still lists, with no content to read.
  img.slot(Fat16Image::rootSlot(0), "DIR        ", 0x10, 0, 0);
  img.slot(Fat16Image::rootSlot(1), "\xE5ONE    TXT", 0x20, 0, 0);
  ParseSettings settings;
  // The root takes the name given in the settings.
  settings.rootFolderName = "VOLUME 1";
  RecordingProgressSink progress;
  StandaloneJob job(progress);
  auto out = test::parseOn(img.disk, test::volumeAt(FileSystemKind::Fat16, 0), settings, job);
  ASSERT_TRUE(out.volume);
  EXPECT_TRUE(out.result.completed());
  const BrowseModel& m = out.volume->model();
  EXPECT_EQ(m.name(m.root()), "VOLUME 1");
  const auto top = m.children(m.root());
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(m.name(top[0]), "DIR");
  EXPECT_TRUE(m.isFolder(top[0]));
  EXPECT_FALSE(m.isDeleted(top[0]));
  EXPECT_FALSE(m.isFolder(top[1]));
  EXPECT_TRUE(m.isDeleted(top[1]));
  // A standard FAT16 parse reports exactly these status texts, in this order.
  const std::vector<std::string> expected = {"Finding Fat16 File And Directory entries recursively....",
                                             "maintaining tree Structure in vector...", "Creating Tree Structure....",
                                             "Tree Structure Created."};
  EXPECT_EQ(progress.statuses, expected);
}

// ------------------------------------------------------------- extraction

TEST(FatSave, DeletedFilesWithoutAChainAreReadAsConsecutiveClusters) {
  Fat16Image img;
  // The literal is split so that the escape \xE5 cannot take in the following 'E'. The table
  // entries for 60 and 61 stay 0, so 612 bytes come from 60 and then 61.
  img.slot(Fat16Image::rootSlot(0), "\xE5" "ELETED TXT", 0x20, 60, 512 + 100);  // table entries 0
  img.slot(Fat16Image::rootSlot(1), "LIVE    TXT", 0x20, 70, 2 * 512 + 7);
  img.fat(70, 90);  // fragmented: 70, 90, 75
  img.fat(90, 75);
  img.fat(75, 0xFFFF);
  img.slot(Fat16Image::rootSlot(2), "SHORT   TXT", 0x20, 80, 3 * 512);
  img.fat(80, 0xFFFF);  // the chain ends after one of three clusters
  // Each cluster is filled with 'A' + c % 26, e.g. 60 gives 'I' and 61 gives 'J', so every byte
  // shows which cluster it came from.
  for (uint32_t c : {60u, 61u, 70u, 71u, 75u, 80u, 81u, 90u}) img.fill(c, static_cast<char>('A' + c % 26));
  Parsed p;
  parse(img.disk, p);
  ASSERT_TRUE(p.volume);
  test::TempDir dir;
  auto saved = [&](const std::string& path) {
    p.model().saveTo(p.paths.at(path), dir / "out");
    return test::readFile(dir / "out");
  };
  const auto del = saved("/\xEF\xBF\xA5" "ELETED.TXT");
  ASSERT_EQ(del.size(), 612u);
  EXPECT_EQ(del[0], 'A' + 60 % 26);
  // Byte 600 lies in the second cluster, between 512 and 611.
  EXPECT_EQ(del[600], 'A' + 61 % 26);
  const auto live = saved("/LIVE.TXT");
  ASSERT_EQ(live.size(), 2u * 512 + 7);
  EXPECT_EQ(live[0], 'A' + 70 % 26);
  EXPECT_EQ(live[512], 'A' + 90 % 26);
  EXPECT_EQ(live[1024], 'A' + 75 % 26);
  const SaveOutcome shortOne = p.model().saveTo(p.paths.at("/SHORT.TXT"), dir / "s");
  // One cluster is written before the chain ends, and the outcome gives a reason.
  EXPECT_EQ(shortOne.written, 512u);
  EXPECT_FALSE(shortOne.reason.empty());

  // On a formatted drive every file's clusters are consecutive.
  Parsed formatted;
  // With driveFormatted the table is not followed: LIVE.TXT reads 70, 71, 72, so byte 512 comes
  // from 71 instead of 90.
  parse(img.disk, formatted, FileSystemKind::Fat16, true);
  formatted.model().saveTo(formatted.paths.at("/LIVE.TXT"), dir / "f");
  const auto f = test::readFile(dir / "f");
  ASSERT_EQ(f.size(), 2u * 512 + 7);
  EXPECT_EQ(f[512], 'A' + 71 % 26);
}

// A file whose data cannot be given in full is saved short, or failed when
// nothing of it can be, always with the reason; it is never complete.
TEST(FatSave, AFileThatCannotBeSavedInFullIsNeverComplete) {
  struct Case {
    const char* what;
    uint32_t first, size;
    bool deleted;
    std::vector<std::pair<uint32_t, uint16_t>> table;
    uint64_t written;
    SaveStatus status;
    const char* reasonHas;
  };
  // A 16-sector table of 2-byte entries holds 4096 entries, so the last is 4095. A deleted file at
  // 4094 gets only 4094 and 4095, which is 1024 bytes.
  const uint32_t last = Fat16Image::kFatBytes / 2 - 1;  // the last cluster the table can describe
  // The loop case takes 40, 41 and 42 and then stops at 41, which it already took, so 3 * 512
  // bytes are written.
  const std::vector<Case> cases = {
      {"chain ends early", 30, 3 * 512, false, {{30, 0xFFFF}}, 512, SaveStatus::Short, "ends before"},
      {"chain loops into its middle", 40, 4 * 512, false, {{40, 41}, {41, 42}, {42, 41}}, 3 * 512,
       SaveStatus::Short, "already took"},
      {"first cluster 0", 0, 100, false, {}, 0, SaveStatus::Failed, "first cluster (0)"},
      {"first cluster past the volume", 9000, 100, false, {}, 0, SaveStatus::Failed, "first cluster (9000)"},
      {"deleted, freed, at the volume's end", last - 1, 5 * 512, true, {}, 2 * 512, SaveStatus::Short,
       "ends before"},
      {"clusters that cannot be read", 100, 2 * 512, false, {{100, 101}, {101, 0xFFFF}}, 2 * 512,
       SaveStatus::Short, "could not be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fat16Image img;
    img.slot(Fat16Image::rootSlot(0), c.deleted ? "\xE5" "ILE    BIN" : "FILE    BIN", 0x20, c.first, c.size);
    for (const auto& [cluster, value] : c.table) img.fat(cluster, value);
    // Clusters 100 and 101 lie in a stretch the disk cannot read.
    test::DamagedDisk disk(img.disk.bytes, Fat16Image::cluster(100), Fat16Image::cluster(102));
    Parsed p;
    parse(disk, p);
    ASSERT_TRUE(p.volume);
    // The root holds just this one file, so the first non-folder entry is it.
    const auto file = std::find_if(p.paths.begin(), p.paths.end(),
                                   [&p](const auto& kv) { return !p.model().isFolder(kv.second); });
    ASSERT_NE(file, p.paths.end());
    test::TempDir dir;
    const SaveOutcome o = p.model().saveTo(file->second, dir / "f");
    EXPECT_EQ(o.written, c.written);
    EXPECT_EQ(saveStatusOf(o), c.status);
    EXPECT_NE(shortReason(o).find(c.reasonHas), std::string::npos) << shortReason(o);
  }
}

// ------------------------------------------------------------- corruption

// Damaged tables, entries and boot fields: the scan ends, every record
// stands for a slot on the disk, and every save stays within the volume.
TEST(FatCorruption, DamagedVolumesAreWalkedAndSavedWithinBounds) {
  Fat16Image base;
  base.slot(Fat16Image::rootSlot(0), "DIR        ", 0x10, 10, 0);
  base.fat(10, 11);
  base.fat(11, 0xFFFF);
  base.dirStart(10, 0);
  base.slot(Fat16Image::cluster(10) + 64, "SUB        ", 0x10, 12, 0);
  base.fat(12, 0xFFFF);
  base.dirStart(12, 10);
  base.slot(Fat16Image::rootSlot(1), "FILE    BIN", 0x20, 20, 4000);
  for (uint32_t c = 20; c < 28; ++c) base.fat(c, static_cast<uint16_t>(c + 1));
  base.fat(28, 0xFFFF);
  // A fixed seed makes every round the same on each run, so a failing round can be replayed.
  std::mt19937 random(7);
  // The first 24064 bytes: boot, both tables, the root and clusters 2 to 13, which include DIR
  // (10, 11) and SUB (12).
  const uint64_t hot = Fat16Image::cluster(14);  // boot, tables, root and the first clusters
  for (int round = 0; round < 150; ++round) {
    test::MemoryDisk disk(base.disk.bytes.size());
    disk.bytes = base.disk.bytes;
    // Each round overwrites 40 random bytes in that area with random values.
    for (int k = 0; k < 40; ++k) disk.bytes[random() % hot] = static_cast<uint8_t>(random());
    for (FileSystemKind fs : {FileSystemKind::Fat16, FileSystemKind::Fat32}) {
      Parsed p;
      parse(disk, p, fs);
      if (!p.volume) continue;
      // Each record must stand for a 32-byte slot, so there can be no more records than the disk
      // holds slots.
      EXPECT_LE(p.paths.size(), disk.bytes.size() / 32) << round;
      test::TempDir dir;
      int n = 0;
      for (const auto& [path, e] : p.paths) {
        // n is checked before it grows, so up to 21 files are saved per parse, which keeps 150
        // rounds quick.
        if (p.model().isFolder(e) || n > 20) continue;
        const SaveOutcome o = p.model().saveTo(e, dir / std::to_string(n++));
        // Nothing may write more than the whole disk, however damaged the chain or size is.
        EXPECT_LE(o.written, disk.bytes.size()) << round << " " << path;
      }
    }
  }
}

// ------------------------------------------------------------------ times

TEST(FatTimes, ListTextsOfARecord) {
  FatEntryRecord r;
  r.createDate = r.writeDate = Fat16Image::kDate;
  r.createTime = Fat16Image::kTime;      // 13:05
  r.writeTime = (12 << 11) | (30 << 5);  // 12:30
  r.accessDate = Fat16Image::kDate;
  r.attribute = 0x27;
  const auto t = FatParser::describeTimes(r);
  // Created date and 12-hour time; accessed holds only a date, followed by one space; then
  // modified.
  EXPECT_EQ(t[0], "03/01/2024  01:05 PM");
  EXPECT_EQ(t[1], "03/01/2024 ");
  EXPECT_EQ(t[2], "03/01/2024  12:30 PM");
  // 0x27 is read-only, hidden, system and archive, one letter each behind a '-'.
  EXPECT_EQ(t[3], "-R-H-S-A");
  r.fileSize = 1536;
  // 1536 / 1024 = 1.50 KB.
  EXPECT_EQ(FatParser::describeSize(r), "1.50 KB");
}

// DOS times are wall-clock times of the machine that wrote them: the saved
// file's time is that local instant.
TEST(FatTimes, SavedTimesAreTheLocalInstant) {
  // TZ is kept so that it can be restored once the test ends.
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  // EST5 is a fixed UTC-5 offset with no daylight saving, so the expected instants do not depend
  // on the date.
  setenv("TZ", "EST5", 1);
  tzset();
  Fat16Image img;
  img.slot(Fat16Image::rootSlot(0), "T       TXT", 0x20, 0, 0);
  Parsed p;
  parse(img.disk, p);
  ASSERT_TRUE(p.volume);
  test::TempDir dir;
  p.model().saveTo(p.paths.at("/T.TXT"), dir / "t");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "t").c_str(), &st), 0);
  EXPECT_EQ(toIsoUtc({st.st_mtim.tv_sec, 0}), "2024-03-01T18:05:08Z");  // 13:05:08 at UTC-5
  // The access field holds only a date, so it saves as local midnight: 00:00 at UTC-5 is 05:00
  // UTC.
  EXPECT_EQ(toIsoUtc({st.st_atim.tv_sec, 0}), "2024-03-01T05:00:00Z");
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace brindle
