// The HFS+ parser over small volumes built by hand: how the standard way
// finds the catalog's leaf nodes (block and node sizes, fragmented catalog
// files, the leaf chain), how the sweep finds them and links what it found,
// the extents overflow lookup and the saved file's data and times.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "browse/Walk.h"
#include "disk/MemoryReader.h"
#include "support/Engines.h"
#include "support/Fixtures.h"
#include "support/HfsBuilder.h"

namespace brindle {
namespace {

using namespace test::hfsb;
using hfs::Extent;

constexpr uint32_t kHfsEpoch = 2082844800u;  // 1970-01-01 in HFS+ seconds

// A volume: a catalog B-tree whose node k (k >= 1) is catalogNodes[k-1],
// laid out over the given catalog extents, and an extents-overflow B-tree
// with one leaf holding `overflow`.
struct Layout {
  uint32_t blockSize = 4096;
  uint32_t nodeSize = 4096;
  uint32_t totalBlocks = 128;
  std::vector<Extent> catalogExtents;  // in file order; the first eight go into the fork
  uint32_t firstLeaf = 1;
  std::vector<Bytes> catalogNodes;
  std::vector<Bytes> overflow;         // extent records
  Extent extentsFile{4, 1};            // in blocks of blockSize; must hold two nodes
};

HfsImage build(const Layout& l) {
  HfsImage v(l.blockSize, l.totalBlocks);
  const auto totalNodes = static_cast<uint32_t>(l.catalogNodes.size() + 1);
  uint32_t catalogBlocks = 0;
  for (const Extent& e : l.catalogExtents) catalogBlocks += e.blockCount;
  v.writeFile(l.catalogExtents, 0, headerNode(l.nodeSize, totalNodes, l.firstLeaf, 0, 0, 1));
  for (size_t k = 1; k < totalNodes; ++k) v.writeFile(l.catalogExtents, k * l.nodeSize, l.catalogNodes[k - 1]);
  const hfs::Fork catalog = makeFork(uint64_t{catalogBlocks} * l.blockSize, l.catalogExtents, catalogBlocks);
  // The extents file: header node and one leaf (node 1), 512-byte nodes.
  const std::vector<Extent> ext{l.extentsFile};
  v.writeFile(ext, 0, headerNode(512, 2, l.overflow.empty() ? 0 : 1, 0, 0, 1));
  if (!l.overflow.empty()) v.writeFile(ext, 512, node(512, -1, 1, 0, l.overflow));
  v.writeHeader(makeFork(uint64_t{l.extentsFile.blockCount} * l.blockSize, ext), catalog);
  return v;
}

struct Parsed {
  std::unique_ptr<MemoryReader> reader;
  RecordingProgressSink progress;
  std::string failure;
  std::unique_ptr<ParsedVolume> volume;
  std::map<std::string, Entry> paths;
};

std::unique_ptr<Parsed> parse(const HfsImage& v, ParseMode mode) {
  auto p = std::make_unique<Parsed>();
  p->reader = std::make_unique<MemoryReader>(v.bytes);
  ParseSettings settings;
  settings.mode = mode;
  StandaloneJob job(p->progress);
  ParseOutput out = test::parseOn(*p->reader, test::volumeAt(FileSystemKind::HfsPlus, 0), settings, job);
  p->volume = std::move(out.volume);
  p->failure = out.result.failure;
  if (p->volume) {
    const BrowseModel& m = p->volume->model();
    walk(m, m.root(), "/", true, [&](const Visit& visit) { p->paths[visit.path] = visit.entry; });
  }
  return p;
}

std::vector<std::string> keys(const std::map<std::string, Entry>& m) {
  std::vector<std::string> out;
  for (const auto& [k, v] : m) out.push_back(k);
  return out;
}

Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
  return b;
}

std::string savedSha(Parsed& p, const std::string& path) {
  test::TempDir dir;
  const auto at = p.paths.find(path);
  if (at == p.paths.end()) return "missing " + path;
  const SaveOutcome o = p.volume->model().saveTo(at->second, dir / "out");
  EXPECT_TRUE(o.created) << o.reason;
  return test::sha256OfFile(dir / "out");
}

// Leaf nodes for: /Docs (16), /Docs/a.txt (17, `data`), /b.txt (18), with
// thread records as a real catalog has them, over two chained leaves.
std::vector<Bytes> smallCatalog(uint32_t nodeSize, const hfs::Fork& aData) {
  return {node(nodeSize, -1, 1, 2,
               {folderRecord(2, u"Docs", 16), threadRecord(3, 16, 2, u"Docs"),
                fileRecord(16, u"a.txt", 17, aData)}),
          node(nodeSize, -1, 1, 0, {threadRecord(4, 17, 16, u"a.txt"), fileRecord(2, u"b.txt", 18, makeFork(0, {}))})};
}

// Block sizes from 512 to 64 KiB, nodes smaller and larger than blocks, and a
// catalog file in two pieces with node 1 in the first and node 2 in the second.
TEST(HfsStandardWay, ReadsEveryBlockAndNodeSize) {
  struct Case {
    uint32_t blockSize, nodeSize;
  } cases[] = {{512, 4096}, {2048, 8192}, {4096, 4096}, {8192, 4096}, {8192, 8192}, {16384, 4096}, {65536, 32768}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "block " << c.blockSize << " node " << c.nodeSize);
    Layout l;
    l.blockSize = c.blockSize;
    l.nodeSize = c.nodeSize;
    l.totalBlocks = std::max<uint32_t>(64, 4 * 1048576 / c.blockSize);
    // Three nodes in two extents, far apart and in reverse order on the volume.
    const uint32_t fileBlocks = (3 * c.nodeSize + c.blockSize - 1) / c.blockSize;
    const uint32_t firstPart = std::max<uint32_t>(1, fileBlocks / 2);
    const uint32_t mid = l.totalBlocks / 2;
    l.catalogExtents = {{mid + 8, firstPart}, {mid - fileBlocks - 2, fileBlocks - firstPart}};
    if (l.catalogExtents[1].blockCount == 0) l.catalogExtents.pop_back();
    l.extentsFile = {4, (1024 + c.blockSize - 1) / c.blockSize};
    const Bytes data = pattern(c.blockSize + 100, 3);  // not a whole number of blocks
    const uint32_t dataAt = mid + 8 + firstPart + 2;
    l.catalogNodes = smallCatalog(c.nodeSize, makeFork(data.size(), {{dataAt, 2}}));
    HfsImage v = build(l);
    v.writeAt(uint64_t{dataAt} * c.blockSize, data);
    auto p = parse(v, ParseMode::Standard);
    ASSERT_TRUE(p->volume) << p->failure;
    EXPECT_EQ(keys(p->paths), (std::vector<std::string>{"/Docs", "/Docs/a.txt", "/b.txt"}));
    EXPECT_EQ(savedSha(*p, "/Docs/a.txt"), test::sha256Hex(data));
    EXPECT_EQ(p->progress.statuses.back(), "Scanning process Done.");
  }
}

TEST(HfsStandardWay, BlockSizesThatAreNotPowersOfTwoAbort) {
  for (uint32_t bad : {0u, 3000u, 256u}) {
    Layout l;
    l.catalogExtents = {{16, 3}};
    l.catalogNodes = smallCatalog(4096, makeFork(0, {}));
    HfsImage v = build(l);
    putBe32(v.bytes, 1024 + 40, bad);
    auto p = parse(v, ParseMode::Standard);
    EXPECT_FALSE(p->volume) << bad;
    EXPECT_EQ(p->progress.statuses.back(), "Scanning process Aborted....") << bad;
  }
}

// Ten catalog nodes, each in its own one-block extent: the first eight
// extents are in the volume header, the last two in the extents overflow
// file under the catalog's ID (4).
TEST(HfsStandardWay, CatalogExtentsFromTheOverflowFile) {
  Layout l;
  l.totalBlocks = 256;
  for (uint32_t k = 0; k < 10; ++k) l.catalogExtents.push_back({200 - 9 * k, 1});
  hfs::ExtentRecord more{};
  more[0] = l.catalogExtents[8];
  more[1] = l.catalogExtents[9];
  l.overflow = {extentRecord(0x00, 4, 8, more)};
  for (uint32_t k = 1; k < 10; ++k) {
    const std::u16string name = u"folder-" + std::u16string(1, char16_t(u'0' + k));
    l.catalogNodes.push_back(node(4096, -1, 1, k < 9 ? k + 1 : 0, {folderRecord(2, name, 100 + k)}));
  }
  auto p = parse(build(l), ParseMode::Standard);
  ASSERT_TRUE(p->volume);
  EXPECT_EQ(p->paths.size(), 9u);
  EXPECT_TRUE(p->paths.count("/folder-8"));
  EXPECT_TRUE(p->paths.count("/folder-9"));  // node 9 is in the catalog's tenth extent
}

// A free node keeps the leaf records it held before: node 1 is off the leaf
// chain and names ID 17 "stale.txt" at the root; the live leaf has it as
// Docs/a.txt. Only the chain is read.
TEST(HfsStandardWay, FreeNodesWithStaleRecordsAreNotRead) {
  Layout l;
  l.catalogExtents = {{16, 4}};
  l.firstLeaf = 2;
  auto live = smallCatalog(4096, makeFork(0, {}));
  live[0] = node(4096, -1, 1, 3,
                 {folderRecord(2, u"Docs", 16), fileRecord(16, u"a.txt", 17, makeFork(0, {}))});
  l.catalogNodes = {node(4096, -1, 1, 0, {fileRecord(2, u"stale.txt", 17, makeFork(0, {})), folderRecord(2, u"gone", 40)}),
                    live[0], live[1]};
  auto p = parse(build(l), ParseMode::Standard);
  ASSERT_TRUE(p->volume);
  EXPECT_EQ(keys(p->paths), (std::vector<std::string>{"/Docs", "/Docs/a.txt", "/b.txt"}));
}

TEST(HfsStandardWay, LeafChainThatLoopsEnds) {
  Layout l;
  l.catalogExtents = {{16, 4}};
  l.catalogNodes = {node(4096, -1, 1, 2, {folderRecord(2, u"one", 20)}), node(4096, -1, 1, 1, {folderRecord(2, u"two", 21)})};
  auto p = parse(build(l), ParseMode::Standard);
  ASSERT_TRUE(p->volume);
  EXPECT_EQ(keys(p->paths), (std::vector<std::string>{"/one", "/two"}));
}

TEST(HfsStandardWay, ChildrenRunFromTheHighestId) {
  Layout l;
  l.catalogExtents = {{16, 2}};
  l.catalogNodes = {node(4096, -1, 1, 0,
                         {folderRecord(2, u"F", 16), fileRecord(16, u"x", 20, makeFork(0, {})),
                          fileRecord(16, u"y", 21, makeFork(0, {})), fileRecord(16, u"z", 22, makeFork(0, {}))})};
  auto p = parse(build(l), ParseMode::Standard);
  ASSERT_TRUE(p->volume);
  const BrowseModel& m = p->volume->model();
  std::vector<int64_t> ids;
  for (Entry e : m.children(p->paths.at("/F"))) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<int64_t>{22, 21, 20}));
}

// The root folder's children are the top level, by their catalog IDs.
TEST(HfsStandardWay, TheRootsChildrenAreTheTopLevel) {
  Layout l;
  l.catalogExtents = {{16, 2}};
  l.catalogNodes = {node(4096, -1, 1, 0,
                         {folderRecord(2, u"F", 16), fileRecord(16, u"inner", 20, makeFork(0, {})),
                          fileRecord(2, u"top.txt", 21, makeFork(0, {}))})};
  auto p = parse(build(l), ParseMode::Standard);
  ASSERT_TRUE(p->volume);
  const BrowseModel& m = p->volume->model();
  EXPECT_EQ(m.name(m.root()), "ROOT");
  const auto top = m.children(m.root());
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(m.name(top[0]), "top.txt");
  EXPECT_EQ(top[0].id, 21);
  EXPECT_FALSE(m.isFolder(top[0]));
  EXPECT_EQ(m.name(top[1]), "F");
  EXPECT_TRUE(m.isFolder(top[1]));
  EXPECT_TRUE(p->progress.sawStatus("Maintaining Parent Child for record 4 of 4....")) << "the last step shows";
}

// A file in ten one-block extents: eight in its record, two in the overflow
// file. A resource-fork record with the same file ID and start block names
// other blocks, which must never be taken for the data, whichever record
// the node holds first.
TEST(HfsExtents, OverflowExtentsOfTheDataForkOnly) {
  std::vector<Extent> pieces;
  for (uint32_t k = 0; k < 10; ++k) pieces.push_back({100 - 5 * k, 1});
  hfs::ExtentRecord dataMore{}, rsrc{};
  dataMore[0] = pieces[8];
  dataMore[1] = pieces[9];
  rsrc[0] = {110, 2};
  const Bytes dataRecord = extentRecord(0x00, 30, 8, dataMore), rsrcRecord = extentRecord(0xFF, 30, 8, rsrc);
  const Bytes data = pattern(9 * 4096 + 1234, 9);
  for (bool dataFirst : {true, false}) {
    SCOPED_TRACE(dataFirst ? "data record first" : "resource record first");
    Layout l;
    l.catalogExtents = {{16, 2}};
    l.overflow = dataFirst ? std::vector<Bytes>{dataRecord, rsrcRecord} : std::vector<Bytes>{rsrcRecord, dataRecord};
    l.catalogNodes = {node(4096, -1, 1, 0, {fileRecord(2, u"frag.bin", 30, makeFork(data.size(), pieces, 10))})};
    HfsImage v = build(l);
    v.writeFile(pieces, 0, data);
    v.writeAt(110 * 4096, pattern(8192, 0xEE));
    auto p = parse(v, ParseMode::Standard);
    ASSERT_TRUE(p->volume);
    EXPECT_EQ(savedSha(*p, "/frag.bin"), test::sha256Hex(data));
  }
}

TEST(HfsExtents, DataPastTheLastExtentIsCountedMissing) {
  Layout l;
  l.catalogExtents = {{16, 2}};
  const Bytes data = pattern(4096, 1);
  l.catalogNodes = {node(4096, -1, 1, 0,
                         {fileRecord(2, u"short.bin", 30, makeFork(3 * 4096, {{60, 1}}, 3)),
                          fileRecord(2, u"huge.bin", 31, makeFork(uint64_t{1} << 60, {{60, 1}}, 3))})};
  HfsImage v = build(l);
  v.writeAt(60 * 4096, data);
  auto p = parse(v, ParseMode::Standard);
  ASSERT_TRUE(p->volume);
  test::TempDir dir;
  const SaveOutcome o = p->volume->model().saveTo(p->paths.at("/short.bin"), dir / "out");
  EXPECT_EQ(o.written, 3u * 4096);
  EXPECT_EQ(o.unreadable, 2u * 4096);
  const Bytes back = test::readFile(dir / "out");
  EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
  // A damaged size far beyond the volume: no more than the volume is written.
  const SaveOutcome huge = p->volume->model().saveTo(p->paths.at("/huge.bin"), dir / "huge");
  EXPECT_EQ(huge.expected, uint64_t{1} << 60);
  EXPECT_EQ(huge.written, uint64_t{l.totalBlocks} * 4096);
}

// An extent that starts at block 0 (the boot blocks) is damage: its bytes
// come back as zeros, counted missing, and the extent after it stays at its
// own place in the file.
TEST(HfsExtents, ADamagedExtentKeepsTheDataAfterItInPlace) {
  Layout l;
  l.catalogExtents = {{16, 2}};
  const Bytes first = pattern(4096, 3), third = pattern(4096, 5);
  l.catalogNodes = {node(4096, -1, 1, 0,
                         {fileRecord(2, u"gap.bin", 30, makeFork(3 * 4096, {{60, 1}, {0, 1}, {70, 1}}, 3))})};
  HfsImage v = build(l);
  v.writeAt(60 * 4096, first);
  v.writeAt(70 * 4096, third);
  auto p = parse(v, ParseMode::Standard);
  ASSERT_TRUE(p->volume);
  test::TempDir dir;
  const SaveOutcome o = p->volume->model().saveTo(p->paths.at("/gap.bin"), dir / "out");
  EXPECT_EQ(o.written, 3u * 4096);
  EXPECT_EQ(o.unreadable, 4096u);
  Bytes want = first;
  want.resize(2 * 4096, 0);
  want.insert(want.end(), third.begin(), third.end());
  EXPECT_EQ(test::readFile(dir / "out"), want);
}

// Catalog dates are seconds since 1904-01-01 UTC: the saved file's times are
// those instants, and the list shows them in local time (UTC in the tests).
TEST(HfsTimes, SavedTimesAreTheCatalogInstants) {
  Layout l;
  l.catalogExtents = {{16, 2}};
  Dates d;
  d.create = 1700000000u + kHfsEpoch;
  d.contentMod = 1709294400u + kHfsEpoch;  // 2024-03-01 12:00:00 UTC
  d.access = 1709380800u + kHfsEpoch;      // 2024-03-02 12:00:00 UTC
  l.catalogNodes = {node(4096, -1, 1, 0,
                         {fileRecord(2, u"t.txt", 30, makeFork(5, {{60, 1}}), d), fileRecord(2, u"zero", 31, makeFork(0, {}))})};
  HfsImage v = build(l);
  auto p = parse(v, ParseMode::Standard);
  ASSERT_TRUE(p->volume);
  test::TempDir dir;
  ASSERT_TRUE(p->volume->model().saveTo(p->paths.at("/t.txt"), dir / "t").created);
  struct stat st {};
  ASSERT_EQ(stat((dir / "t").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1709294400);
  EXPECT_EQ(st.st_atime, 1709380800);
  const Description desc = p->volume->model().describe(p->paths.at("/t.txt"));
  EXPECT_EQ(desc.modified, "03/01/2024  12:00 PM");
  EXPECT_EQ(desc.accessed, "03/02/2024  12:00 PM");
  EXPECT_EQ(toIsoUtc(*desc.modifiedAt), "2024-03-01T12:00:00Z");
  EXPECT_EQ(desc.attributes, "-Owner:W-Owner:R-OR-GR");
  EXPECT_EQ(desc.size, "5 Bytes");
  EXPECT_EQ(p->volume->model().describe(p->paths.at("/zero")).created, "01/01/1904  12:00 AM");
}

// ---------------------------------------------------------------- sweep ---

// A nested tree: Docs(16)/Sub(18); a.txt(17) and late.txt(21) in Docs,
// b.txt(19) in Sub, lost.txt(20) whose folder (99) is nowhere.
std::vector<Bytes> nestedRecords() {
  return {folderRecord(2, u"Docs", 16), fileRecord(16, u"a.txt", 17, makeFork(0, {})), folderRecord(16, u"Sub", 18),
          fileRecord(18, u"b.txt", 19, makeFork(0, {})), fileRecord(99, u"lost.txt", 20, makeFork(0, {})),
          fileRecord(16, u"late.txt", 21, makeFork(0, {}))};
}

TEST(HfsSweep, LinksByParentIdAndOrphansOnlyTheLost) {
  Layout l;
  l.catalogExtents = {{16, 3}};
  auto r = nestedRecords();
  l.catalogNodes = {node(4096, -1, 1, 2, {r[0], r[1], r[2]}), node(4096, -1, 1, 0, {r[3], r[4], r[5]})};
  for (ParseMode mode : {ParseMode::Deep, ParseMode::Advanced}) {
    auto p = parse(build(l), mode);
    ASSERT_TRUE(p->volume);
    EXPECT_EQ(keys(p->paths), (std::vector<std::string>{"/Docs", "/Docs/Sub", "/Docs/Sub/b.txt", "/Docs/a.txt",
                                                         "/Docs/late.txt", "/ORPHAN_ENTRY", "/ORPHAN_ENTRY/lost.txt"}));
  }
}

// Leaf nodes wherever the sweep may meet them: straddling the end of the
// first 50 MiB piece, in the second half of a block larger than the node,
// and in the volume's last node.
TEST(HfsSweep, FindsLeafNodesAtEveryBoundary) {
  struct Case {
    const char* what;
    uint32_t blockSize, nodeSize;
    uint64_t leafAt;  // byte on the volume
    uint64_t volumeBytes;
  } cases[] = {
      {"straddling the 50 MiB piece", 4096, 8192, 52428800 - 4096, 52428800 + 1048576},
      {"node in a block's second half", 8192, 4096, 40 * 8192 + 4096, 1048576},
      {"last node of the volume", 4096, 4096, 1048576 - 4096, 1048576},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Layout l;
    l.blockSize = c.blockSize;
    l.nodeSize = c.nodeSize;
    l.totalBlocks = static_cast<uint32_t>(c.volumeBytes / c.blockSize);
    l.catalogExtents = {{16, 2 * std::max<uint32_t>(1, c.nodeSize / c.blockSize)}};
    l.catalogNodes = {node(c.nodeSize, -1, 1, 0, {folderRecord(2, u"Docs", 16)})};
    HfsImage v = build(l);
    v.writeAt(c.leafAt, node(c.nodeSize, -1, 1, 0, {fileRecord(16, u"far.txt", 40, makeFork(0, {}))}));
    auto p = parse(v, ParseMode::Deep);
    ASSERT_TRUE(p->volume);
    EXPECT_TRUE(p->paths.count("/Docs/far.txt"));
  }
}

TEST(HfsSweep, InvalidGeometryAborts) {
  Layout l;
  l.catalogExtents = {{16, 2}};
  l.catalogNodes = {node(4096, -1, 1, 0, {folderRecord(2, u"Docs", 16)})};
  HfsImage v = build(l);
  putBe32(v.bytes, 1024 + 40, 3000);
  auto p = parse(v, ParseMode::Deep);
  EXPECT_FALSE(p->volume);
  const auto& s = p->progress.statuses;
  EXPECT_NE(std::find(s.begin(), s.end(), "BlockSize not valid .Aborting.."), s.end());
  EXPECT_EQ(s.back(), "Scanning process Aborted....");
}

}  // namespace
}  // namespace brindle
