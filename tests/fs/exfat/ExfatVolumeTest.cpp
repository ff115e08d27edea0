// exFAT volumes built by hand, each showing one rule of the directory walk,
// the extraction or the advanced scan.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <map>

#include "base/SaveReport.h"
#include "browse/Walk.h"
#include "disk/MemoryReader.h"
#include "support/Engines.h"
#include "support/ExfatBuilder.h"
#include "support/Fixtures.h"
#include "support/MemoryDisk.h"

namespace brindle {
namespace {

using test::entrySet;
using test::ExfatVolumeImage;
using test::exfatStamp;
using test::SetFields;

// Remembers the largest single read, to show that data is streamed.
class WatchedReader final : public MemoryReader {
 public:
  using MemoryReader::MemoryReader;
  // Builds small exFAT images by hand with ExfatVolumeImage, placing entry sets in chosen clusters
  // and table links, and parses them through parse(), which keeps a WatchedReader beside the
  // parsed volume. Each test then reads the result through BrowseModel: listing() flattens a walk
  // into records keyed by path, and at() resolves one path. saveTo writes a file into a TempDir,
  // and its bytes, SaveOutcome and timestamps are checked against the image. The groups cover the
  // directory walk, damaged chains and lengths, extraction, saved times and the advanced scan on
  // volumes without readable boot sectors.
  bool read(uint64_t offset, std::span<uint8_t> out) const override {
    uint64_t seen = largest.load();
    // compare_exchange_weak reloads seen when it fails, so the loop retries until the stored
    // maximum is at least this read's size; a concurrent larger read is never overwritten by a
    // smaller one.
    while (out.size() > seen && !largest.compare_exchange_weak(seen, out.size())) {
    }
    return MemoryReader::read(offset, out);
  }
  // mutable so the const read can raise it; atomic so reads made at the same time update it
  // through the loop above.
  mutable std::atomic<uint64_t> largest{0};
};

// Owns the reader beside the volume parsed through it, since saves read through it again and tests
// check its largest read; failure holds the parse's message when volume is empty.
struct Parsed {
  std::unique_ptr<WatchedReader> reader;
  std::unique_ptr<ParsedVolume> volume;
  std::string failure;
  const BrowseModel& model() const { return volume->model(); }
};

// A volume of `sizeMb` megabytes from the image's start (0: the whole image).
std::unique_ptr<Parsed> parse(const ExfatVolumeImage& image, ParseSettings settings = {}, uint64_t sizeMb = 0) {
  auto p = std::make_unique<Parsed>();
  p->reader = std::make_unique<WatchedReader>(image.bytes);
  // sizeMb << 20 turns megabytes into bytes; 0 stays 0, the whole image.
  ParseOutput out = test::parseOn(*p->reader, test::volumeAt(FileSystemKind::Exfat, 0, sizeMb << 20), settings);
  p->volume = std::move(out.volume);
  p->failure = out.result.failure;
  return p;
}

struct Seen {
  bool folder = false, deleted = false;
  uint64_t size = 0;
  size_t children = 0;
};

std::map<std::string, Seen> listing(const BrowseModel& m) {
  std::map<std::string, Seen> out;
  walk(m, m.root(), "/", true, [&](const Visit& v) {
    // children counts only direct children, so a folder the walk gives no entries shows 0.
    out[v.path] = {v.folder, m.isDeleted(v.entry), m.describe(v.entry).sizeBytes, m.children(v.entry).size()};
  });
  return out;
}

// Flags 0x03 set NoFatChain, so the data is read from consecutive clusters; 0x01 leaves it clear
// and the table chain is followed. size goes to validLength.
SetFields file(std::u16string name, uint32_t first, uint64_t size, uint8_t flags = 0x03) {
  SetFields s{std::move(name)};
  s.firstCluster = first;
  s.validLength = size;
  s.flags = flags;
  return s;
}

// attributes defaults to 0x10, the directory bit.
SetFields folder(std::u16string name, uint32_t first, uint64_t size, uint8_t flags = 0x03, uint16_t attributes = 0x10) {
  SetFields s = file(std::move(name), first, size, flags);
  s.attributes = attributes;
  return s;
}

std::vector<uint8_t> bytesOf(const ExfatVolumeImage& image, uint32_t cluster, uint64_t size) {
  // clusterAt is the cluster's byte offset in the image; the range must fit inside bytes.
  const auto at = static_cast<long>(image.clusterAt(cluster));
  return {image.bytes.begin() + at, image.bytes.begin() + at + static_cast<long>(size)};
}

Entry at(const BrowseModel& m, const std::string& path) {
  const auto e = resolvePath(m, path);
  // EXPECT rather than ASSERT, so a missing path is reported and the test goes on with an empty
  // Entry.
  EXPECT_TRUE(e) << path;
  return e.value_or(Entry{});
}

TEST(ExfatWalk, TheRootFollowsItsChainPastTheFirstCluster) {
  ExfatVolumeImage image(64, 0);  // 512-byte clusters: 16 slots each
  // The root runs from cluster 2 to 9, then 5, out of order, so only the table gives the way.
  image.chain({2, 9, 5});
  for (size_t i = 0; i < 5; ++i)
    image.put(2, i * 3, entrySet(file(u"first-" + std::u16string(1, char16_t(u'a' + i)) + u".txt", 0, 0)));
  image.put(9, 0, entrySet(file(u"second.txt", 0, 0)));
  image.put(5, 3, entrySet(file(u"third.txt", 0, 0)));
  auto p = parse(image);
  ASSERT_TRUE(p->volume);
  const auto seen = listing(p->model());
  EXPECT_TRUE(seen.count("/first-e.txt"));
  EXPECT_TRUE(seen.count("/second.txt"));
  EXPECT_TRUE(seen.count("/third.txt"));
  // Seven: the five first-*.txt files, second.txt and third.txt.
  EXPECT_EQ(seen.size(), 7u);
}

TEST(ExfatWalk, FoldersAreReadToTheirDataLengthOrAlongTheirChain) {
  ExfatVolumeImage image(64, 0);
  // A NoFatChain folder of three clusters (10-12) with no table entries, and
  // a chained folder 20 -> 31 -> 25.
  image.put(2, 0, entrySet(folder(u"contiguous", 10, 3 * 512, 0x03)));
  // Flags 0x01: cluster 20 is followed through the table to 31 and then 25.
  image.put(2, 3, entrySet(folder(u"chained", 20, 3 * 512, 0x01)));
  image.put(12, 0, entrySet(file(u"in-third-cluster.txt", 0, 0)));
  image.chain({20, 31, 25});
  image.put(25, 0, entrySet(file(u"at-chain-end.txt", 0, 0)));
  // Past the contiguous folder's DataLength: not part of it.
  image.put(13, 0, entrySet(file(u"beyond.txt", 0, 0)));
  auto p = parse(image);
  ASSERT_TRUE(p->volume);
  const auto seen = listing(p->model());
  EXPECT_TRUE(seen.count("/contiguous/in-third-cluster.txt"));
  EXPECT_TRUE(seen.count("/chained/at-chain-end.txt"));
  // The folder's 1536 bytes end with cluster 12, so the set in cluster 13 lies outside it.
  EXPECT_FALSE(seen.count("/contiguous/beyond.txt"));
}

TEST(ExfatWalk, ADeletedSetNeverTakesOverALiveFolder) {
  ExfatVolumeImage image(64, 0);
  // Both folders name cluster 7; the deleted one comes first in the root.
  SetFields old = folder(u"old-name", 7, 512);
  old.deleted = true;
  image.put(2, 0, entrySet(old));  // met first
  image.put(2, 3, entrySet(folder(u"new-name", 7, 512)));
  image.put(7, 0, entrySet(file(u"inside.txt", 0, 0)));
  auto p = parse(image);
  ASSERT_TRUE(p->volume);
  const auto seen = listing(p->model());
  ASSERT_TRUE(seen.count("/new-name"));
  EXPECT_FALSE(seen.at("/new-name").deleted);
  // The entries in cluster 7 go to the live folder only; the deleted set naming the same cluster
  // shows none.
  EXPECT_EQ(seen.at("/new-name").children, 1u);
  EXPECT_TRUE(seen.count("/new-name/inside.txt"));
  ASSERT_TRUE(seen.count("/old-name"));
  EXPECT_TRUE(seen.at("/old-name").deleted);
  EXPECT_EQ(seen.at("/old-name").children, 0u);
}

TEST(ExfatWalk, AnyEntryWithTheDirectoryBitIsAFolder) {
  ExfatVolumeImage image(64, 0);
  // 0x32 and 0x16 both carry 0x10 among other bits.
  image.put(2, 0, entrySet(folder(u"hidden archived", 7, 512, 0x03, 0x32)));
  image.put(2, 3, entrySet(folder(u"system", 8, 512, 0x03, 0x16)));
  image.put(7, 0, entrySet(file(u"a.txt", 0, 0)));
  image.put(8, 0, entrySet(file(u"b.txt", 0, 0)));
  auto p = parse(image);
  ASSERT_TRUE(p->volume);
  const auto seen = listing(p->model());
  EXPECT_TRUE(seen.at("/hidden archived").folder);
  EXPECT_TRUE(seen.count("/hidden archived/a.txt"));
  EXPECT_TRUE(seen.count("/system/b.txt"));
}

// The root's children are the top level; deleted entries are marked.
TEST(ExfatWalk, TheTopLevelWithDeletedEntriesMarked) {
  ExfatVolumeImage image(64, 0);
  image.put(2, 0, entrySet(folder(u"docs", 7, 512)));
  SetFields gone = file(u"gone.txt", 0, 0);
  gone.deleted = true;
  image.put(2, 3, entrySet(gone));
  image.put(7, 0, entrySet(file(u"deeper.txt", 0, 0)));
  auto p = parse(image);
  ASSERT_TRUE(p->volume);
  const BrowseModel& m = p->model();
  // The root is shown under the name ROOT.
  EXPECT_EQ(m.name(m.root()), "ROOT");
  const auto top = m.children(m.root());
  ASSERT_EQ(top.size(), 2u);  // deeper levels are the folders' own children
  EXPECT_EQ(m.name(top[0]), "docs");
  EXPECT_TRUE(m.isFolder(top[0]));
  EXPECT_FALSE(m.isDeleted(top[0]));
  EXPECT_EQ(m.name(top[1]), "gone.txt");
  EXPECT_FALSE(m.isFolder(top[1]));
  EXPECT_TRUE(m.isDeleted(top[1]));
}

TEST(ExfatWalk, AVolumeWithoutAnExfatBootSectorIsRejected) {
  ExfatVolumeImage image(64, 0);
  // zeroBoot clears the main boot sector and the fill clears sector 12, the backup, so neither can
  // give the geometry.
  image.zeroBoot();
  std::fill(image.bytes.begin() + 12 * 512, image.bytes.begin() + 13 * 512, 0);
  auto p = parse(image);
  EXPECT_FALSE(p->volume);
  EXPECT_EQ(p->failure, "Selected Drive is not in exFat Format");
}

// Damaged structures end a walk or a copy instead of looping or running on.
TEST(ExfatDamage, LoopsAndImpossibleLengthsEndTheWork) {
  ExfatVolumeImage image(64, 0);
  image.chain({2, 9});
  // Cluster 9 links back to 2, so a walk that kept following the table would read the root again
  // and again.
  image.setFat(9, 2);  // the root's chain loops back to its start
  image.put(2, 0, entrySet(file(u"a.txt", 0, 0)));
  // self names the root's own first cluster; it must show no children rather than the root once
  // more.
  image.put(9, 0, entrySet(folder(u"self", 2, 512, 0x03)));  // a folder whose clusters are the root's
  image.put(9, 3, entrySet(folder(u"loop", 20, 4 * 512, 0x01)));
  image.chain({20, 21});
  // 21 links back to 20; in-loop.txt in 21 must still be listed, once.
  image.setFat(21, 20);
  image.put(21, 0, entrySet(file(u"in-loop.txt", 0, 0)));
  image.fill(30, 2, 6);
  image.put(9, 6, entrySet(file(u"huge.bin", 30, uint64_t{1} << 40, 0x03)));  // 1 TiB on a 32 KiB volume
  auto p = parse(image);
  ASSERT_TRUE(p->volume);
  const auto seen = listing(p->model());
  // Five: a.txt, self, loop, loop/in-loop.txt and huge.bin, each once despite the loops.
  EXPECT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen.at("/self").children, 0u);
  EXPECT_TRUE(seen.count("/loop/in-loop.txt"));
  test::TempDir dir;
  const SaveOutcome o = p->model().saveTo(at(p->model(), "/huge.bin"), dir / "huge.bin");
  // expected keeps the stored 1 TiB while written stops at the volume's end.
  EXPECT_EQ(o.expected, uint64_t{1} << 40);
  EXPECT_EQ(o.written, (64 - 28) * 512u);  // clusters 30 to 65, the volume's last
}

class ExfatSave : public ::testing::Test {
 protected:
  test::TempDir dir;
};

TEST_F(ExfatSave, AContiguousFileIsStreamedRunByRun) {
  ExfatVolumeImage image(1000, 3);  // 4 KiB clusters
  // 3 MiB and 1234 bytes, inside the 800 filled clusters of 4096 bytes (3276800 bytes).
  const uint64_t size = 3 * 1048576 + 1234;
  image.fill(10, 800, 7);
  image.put(2, 0, entrySet(file(u"big.bin", 10, size, 0x03)));
  auto p = parse(image);
  ASSERT_TRUE(p->volume);
  const SaveOutcome o = p->model().saveTo(at(p->model(), "/big.bin"), dir / "big.bin");
  EXPECT_EQ(o.written, size);
  EXPECT_EQ(test::sha256OfFile(dir / "big.bin"), test::sha256Hex(bytesOf(image, 10, size)));
  // No single read went over 1 MiB, so the 3 MiB file was not read in one piece.
  EXPECT_LE(p->reader->largest, 1048576u);
}

TEST_F(ExfatSave, ChainsAreFollowedWithTheClusterCountFromTheBootSector) {
  // The size text of a custom volume is "0": the boot sector's ClusterCount
  // bounds the chain, which would otherwise end after its first cluster.
  ExfatVolumeImage image(200, 0);
  image.fill(150, 4, 3);
  image.fill(40, 1, 9);
  image.chain({150, 151, 40, 152});
  // 1948 bytes over four clusters: 512 each from 150, 151 and 40, then 412 from 152, which
  // expected rebuilds below.
  image.put(2, 0, entrySet(file(u"fragmented.bin", 150, 4 * 512 - 100, 0x01)));
  auto p = parse(image, {}, 0);
  ASSERT_TRUE(p->volume);
  p->model().saveTo(at(p->model(), "/fragmented.bin"), dir / "f.bin");
  std::vector<uint8_t> expected = bytesOf(image, 150, 1024);
  const auto c40 = bytesOf(image, 40, 512), c152 = bytesOf(image, 152, 412);
  expected.insert(expected.end(), c40.begin(), c40.end());
  expected.insert(expected.end(), c152.begin(), c152.end());
  EXPECT_EQ(test::readFile(dir / "f.bin"), expected);
}

// A chain that loops back to the file's first cluster ends there: the file
// stays short rather than taking its first cluster twice.
TEST_F(ExfatSave, AChainLoopingBackToItsFirstClusterEndsThere) {
  ExfatVolumeImage image(64, 0);
  image.fill(30, 2, 4);
  // 30 and 31 point at each other; the chain stops where it would come back to 30.
  image.setFat(30, 31);
  image.setFat(31, 30);
  image.put(2, 0, entrySet(file(u"loop.bin", 30, 3 * 512, 0x01)));
  auto p = parse(image);
  ASSERT_TRUE(p->volume);
  const SaveOutcome o = p->model().saveTo(at(p->model(), "/loop.bin"), dir / "loop.bin");
  EXPECT_EQ(test::readFile(dir / "loop.bin"), bytesOf(image, 30, 2 * 512));
  // Two clusters of the three the length asks for.
  EXPECT_EQ(o.written, 2u * 512);
}

TEST_F(ExfatSave, ADeletedFileWhoseChainWasFreedIsReadFromConsecutiveClusters) {
  ExfatVolumeImage image(64, 0);
  // No chain is set, so cluster 20 has no table link; the deleted file is read from 20, 21 and 22
  // in a row.
  image.fill(20, 3, 5);
  SetFields gone = file(u"gone.bin", 20, 3 * 512, 0x01);
  gone.deleted = true;
  image.put(2, 0, entrySet(gone));
  auto p = parse(image);
  ASSERT_TRUE(p->volume);
  EXPECT_TRUE(p->model().isDeleted(at(p->model(), "/gone.bin")));
  p->model().saveTo(at(p->model(), "/gone.bin"), dir / "gone.bin");
  EXPECT_EQ(test::readFile(dir / "gone.bin"), bytesOf(image, 20, 3 * 512));
}

// A file whose data cannot be given in full is saved short, or failed when
// nothing of it can be, always with the reason; it is never complete.
TEST_F(ExfatSave, AFileThatCannotBeSavedInFullIsNeverComplete) {
  struct Case {
    const char* what;
    SetFields set;
    std::vector<uint32_t> chain;
    uint64_t written;
    SaveStatus status;
    const char* reasonHas;
  };
  // Each case builds its own image, and DamagedDisk is given the bytes from cluster 40 to cluster
  // 42. Chain {20} gives one cluster of three. Chain 20, 21, 22 with 22 linked back to 21 gives
  // three of four. First cluster 0 gives nothing, so Failed. Contiguous from 60 leaves clusters 60
  // to 65, 6 of 10. In clusters 40 and 41, written reaches 1024 yet the status is Short.
  const std::vector<Case> cases = {
      {"chain ends early", file(u"f", 20, 3 * 512, 0x01), {20}, 512, SaveStatus::Short, "ends before"},
      {"chain loops", file(u"f", 20, 4 * 512, 0x01), {20, 21, 22}, 3 * 512, SaveStatus::Short, "ends before"},
      {"first cluster 0", file(u"f", 0, 100, 0x01), {}, 0, SaveStatus::Failed, "first cluster (0)"},
      {"contiguous past the volume's end", file(u"f", 60, 10 * 512, 0x03), {}, 6 * 512, SaveStatus::Short,
       "past the volume's end"},
      {"clusters that cannot be read", file(u"f", 40, 2 * 512, 0x03), {}, 2 * 512, SaveStatus::Short,
       "could not be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExfatVolumeImage image(64, 0);
    image.fill(20, 3, 5);
    if (!c.chain.empty()) image.chain(c.chain);
    // Only the looping case has three links; 22 pointing back to 21 makes the loop land in the
    // file's middle, not at its first cluster.
    if (c.chain.size() == 3) image.setFat(22, 21);  // back into the file's middle
    image.put(2, 0, entrySet(c.set));
    test::DamagedDisk disk(image.bytes, image.clusterAt(40), image.clusterAt(42));
    ParseOutput out = test::parseOn(disk, test::volumeAt(FileSystemKind::Exfat, 0), {});
    ASSERT_TRUE(out.volume);
    const SaveOutcome o = out.volume->model().saveTo(at(out.volume->model(), "/f"), dir / "f");
    EXPECT_EQ(o.written, c.written);
    EXPECT_EQ(saveStatusOf(o), c.status);
    // shortReason must name the cause in every case.
    EXPECT_NE(shortReason(o).find(c.reasonHas), std::string::npos) << shortReason(o);
  }
}

TEST_F(ExfatSave, TheSavedTimeIsTheInstantTheUtcOffsetNames) {
  ExfatVolumeImage image(64, 0);
  image.fill(20, 1, 1);
  SetFields s = file(u"stamped.txt", 20, 100);
  s.modify = exfatStamp(2024, 3, 1, 17, 30, 0);
  s.modifyOffset = 0x80 | 22;  // +05:30: 12:00 UTC
  s.access = exfatStamp(2024, 3, 2, 4, 0, 0);
  s.accessOffset = 0x80 | 0x7C;  // -01:00: 05:00 UTC
  image.put(2, 0, entrySet(s));
  auto p = parse(image);
  ASSERT_TRUE(p->volume);
  const Entry e = at(p->model(), "/stamped.txt");
  p->model().saveTo(e, dir / "stamped.txt");
  struct stat st {};
  ASSERT_EQ(stat((dir / "stamped.txt").c_str(), &st), 0);
  // 17:30 at +05:30 is 12:00 UTC, 1709294400; 04:00 at -01:00 is 05:00 UTC the next day,
  // 1709355600, 17 hours later.
  EXPECT_EQ(st.st_mtim.tv_sec, 1709294400);
  EXPECT_EQ(st.st_atim.tv_sec, 1709355600);
  const Description d = p->model().describe(e);
  EXPECT_EQ(d.modified, "03/01/2024  05:30 PM");  // the stored fields
  ASSERT_TRUE(d.modifiedAt);
  EXPECT_EQ(d.modifiedAt->seconds, 1709294400);
}

// The advanced scan on a volume whose boot sectors are both gone: a sector
// of 0xFF bytes before the heap makes the heap list differ from the table
// list, and the clusters are 4 KiB (shift 3).
ExfatVolumeImage damagedVolume() {
  // Cluster shift 3, so clusters are 4 KiB.
  ExfatVolumeImage image(64, 3, 3);
  std::fill(image.bytes.begin() + 27 * 512, image.bytes.begin() + 28 * 512, 0xFF);  // a decoy after the table
  std::fill(image.bytes.begin() + static_cast<long>(image.clusterAt(2)),
            image.bytes.begin() + static_cast<long>(image.clusterAt(2)) + 16, 0xFF);  // the bitmap
  // The root opens with the volume label, the bitmap and the up-case table.
  std::vector<uint8_t> head(96, 0);
  head[0] = 0x83;
  head[32] = 0x81;
  head[64] = 0x82;
  image.put(3, 0, head);
  // docs fills one 4096-byte cluster, 10, with inner.txt's set at its start.
  image.put(3, 3, entrySet(folder(u"docs", 10, 4096)));
  // top.txt is 5000 bytes, more than one cluster, and follows the table from 12 to 13.
  image.put(3, 6, entrySet(file(u"top.txt", 12, 5000, 0x01)));
  image.put(10, 0, entrySet(file(u"inner.txt", 14, 300)));
  image.fill(12, 2, 4);
  image.fill(14, 1, 8);
  image.chain({12, 13});
  return image;
}

TEST(ExfatAdvanced, ListsThreeCandidateKindsAsTheOptionsShowThem) {
  ExfatVolumeImage image = damagedVolume();
  WatchedReader reader(image.bytes);
  StandaloneJob job;
  const auto out = findCandidates(test::viewOf(reader), test::volumeAt(FileSystemKind::Exfat, 0), 3, job);
  ASSERT_TRUE(out.result.completed());
  const CandidateLists* lists = &out.lists;
  // The backup boot sector survives: its shift comes first, its heap first.
  EXPECT_EQ(lists->entries, (std::vector<std::string>{"FAT64_ENTRY:0"}));
  EXPECT_EQ(lists->clusterSectors, (std::vector<std::string>{"3", "8", "9", "10", "11"}));
  ASSERT_GE(lists->heap.size(), 2u);
  EXPECT_EQ(lists->heap[0], "HEAP_OFFSET_ENTRY:0");
}

TEST(ExfatAdvanced, TakesTheHeapTheUserChoseInItsOwnList) {
  ExfatVolumeImage image = damagedVolume();
  // With both boot sectors gone, settings give the geometry: candidate 0 of the entry list, heap 1
  // and cluster shift 3.
  image.zeroBoot();
  std::fill(image.bytes.begin() + 12 * 512, image.bytes.begin() + 13 * 512, 0);
  ParseSettings settings;
  settings.mode = ParseMode::Advanced;
  settings.candidate = 0;
  settings.heap = 1;  // 0 is the decoy sector
  settings.clusterSectors = 3;
  // A 1 MiB volume from the image's start.
  auto p = parse(image, settings, 1);
  ASSERT_TRUE(p->volume) << p->failure;
  const auto seen = listing(p->model());
  EXPECT_TRUE(seen.count("/docs/inner.txt"));
  ASSERT_TRUE(seen.count("/top.txt"));
  test::TempDir dir;
  p->model().saveTo(at(p->model(), "/top.txt"), dir / "top.txt");
  // The save follows 12 to 13 from the chosen heap and gives the first 5000 bytes of those two
  // clusters.
  EXPECT_EQ(test::readFile(dir / "top.txt"), bytesOf(image, 12, 5000));
}

TEST(ExfatAdvanced, APositionOutsideTheListsStopsTheParse) {
  ExfatVolumeImage image = damagedVolume();
  // Candidate 1 lies past the one-item entry list, and heap 7 past the heap list.
  for (auto [candidate, heap] : {std::pair{1, 0}, std::pair{0, 7}}) {
    ParseSettings settings;
    settings.mode = ParseMode::Advanced;
    settings.candidate = candidate;
    settings.heap = heap;
    auto p = parse(image, settings, 1);
    EXPECT_FALSE(p->volume) << candidate << " " << heap;
    EXPECT_EQ(p->failure, "No File system Entry Found.Process cannot be continue...");
  }
}

TEST(ExfatAdvanced, TheBackupBootSectorGivesTheGeometry) {
  ExfatVolumeImage image = damagedVolume();
  image.zeroBoot();
  // Only the main boot sector is zeroed; the backup at sector 12 remains, and both modes take the
  // geometry from it.
  for (ParseMode mode : {ParseMode::Standard, ParseMode::Advanced}) {
    ParseSettings settings;
    settings.mode = mode;
    auto p = parse(image, settings, 1);
    ASSERT_TRUE(p->volume) << int(mode);
    const auto seen = listing(p->model());
    EXPECT_TRUE(seen.count("/docs/inner.txt")) << int(mode);
    // The size comes from the set, 5000 bytes, whichever mode parsed it.
    EXPECT_EQ(seen.at("/top.txt").size, 5000u) << int(mode);
  }
}

}  // namespace
}  // namespace brindle
