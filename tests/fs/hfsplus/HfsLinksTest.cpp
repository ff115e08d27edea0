// HFS+ hard links and compressed files. The hfs-links fixture (a hand-made
// volume, read back by The Sleuth Kit and libfshfs when it was made) for
// what a volume with file links, folder links and zlib-compressed files
// lists and saves; small hand-built volumes for the damaged cases, which
// must never save an empty or wrong file as complete.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "browse/SelectionSaver.h"
#include "browse/Walk.h"
#include "disk/MemoryReader.h"
#include "support/Engines.h"
#include "support/Fixtures.h"
#include "support/HfsBuilder.h"

namespace brindle {
namespace {

namespace fs = std::filesystem;

// ------------------------------------------------------------ the fixture ---

constexpr const char* kFixture = "hfs-links";
constexpr uint64_t kPartitionStart = 2048 * 512, kPartitionBytes = 16384 * 512;

struct Listed {
  bool folder = false;
  uint64_t size = 0;
  bool operator==(const Listed&) const = default;
};

// What `fls -f hfs -r -p -l` lists, less TSK's metadata files and the two
// folders that keep the targets of hard links (fls shows their NULs and
// carriage return as '^').
std::map<std::string, Listed> tskListing() {
  std::map<std::string, Listed> out;
  std::istringstream in(test::oracleText(kFixture, "fls-long.txt"));
  for (std::string line; std::getline(in, line);) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::vector<std::string> f;
    std::stringstream rest(line.substr(tab + 1));
    for (std::string x; std::getline(rest, x, '\t');) f.push_back(x);
    if (f.size() < 6 || f[0].rfind('$', 0) == 0 || f[0].rfind("^^^^HFS+ Private Data", 0) == 0 ||
        f[0].rfind(".HFS+ Private Directory Data^", 0) == 0)
      continue;
    out["/" + f[0]] = Listed{line[2] == 'd', line[2] == 'd' ? 0 : std::stoull(f[5])};
  }
  return out;
}

// "<sha256>  <field>  <path>" lines: path -> sha256.
std::map<std::string, std::string> hashes(const std::string& file) {
  std::map<std::string, std::string> out;
  std::istringstream in(test::oracleText(kFixture, file));
  for (std::string line; std::getline(in, line);) {
    const size_t a = line.find("  "), b = line.find("  ", a + 2);
    out["/" + line.substr(b + 2)] = line.substr(0, a);
  }
  return out;
}

struct Opened {
  std::unique_ptr<Session> session;
  std::string failure;
  std::unique_ptr<ParsedVolume> volume;
};

std::unique_ptr<Opened> openFixture(ParseMode mode) {
  auto o = std::make_unique<Opened>();
  o->session = test::openFixture(kFixture);
  ParseSettings settings;
  settings.mode = mode;
  StandaloneJob job;
  ParseOutput out =
      o->session->parse(test::volumeAt(FileSystemKind::HfsPlus, kPartitionStart, kPartitionBytes), settings, job);
  o->volume = std::move(out.volume);
  o->failure = out.result.failure;
  return o;
}

class HfsLinksFixture : public ::testing::TestWithParam<ParseMode> {};

// File links show their iNode's size, both folder links show the whole
// linked folder, compressed files show their uncompressed size, and the
// folders of link targets are not listed.
TEST_P(HfsLinksFixture, ListsWhatTheSleuthKitLists) {
  const auto tsk = tskListing();
  ASSERT_EQ(tsk.size(), 20u);
  auto o = openFixture(GetParam());
  ASSERT_TRUE(o->volume) << o->failure;
  const BrowseModel& m = o->volume->model();
  std::map<std::string, Listed> ours;
  walk(m, m.root(), "/", true, [&](const Visit& v) {
    ours[v.path] = Listed{v.folder, v.folder ? 0 : m.describe(v.entry).sizeBytes};
  });
  if (GetParam() != ParseMode::Standard) {
    ASSERT_TRUE(ours.count("/ORPHAN_ENTRY"));
    EXPECT_TRUE(m.children(*resolvePath(m, "/ORPHAN_ENTRY")).empty());
    ours.erase("/ORPHAN_ENTRY");
  }
  EXPECT_EQ(ours, tsk);
}

// Every file saved complete with the bytes icat wrote and libfshfs read
// (both equal to the source when the fixture was made); the LZFSE-typed
// file, which neither decodes, is failed with its reason and shows its size.
TEST_P(HfsLinksFixture, SavesWhatBothReadersRead) {
  const auto icat = hashes("files.sha256");
  ASSERT_EQ(icat.size(), 11u);
  const auto libfshfs = hashes("libfshfs.txt");
  auto o = openFixture(GetParam());
  ASSERT_TRUE(o->volume) << o->failure;
  const BrowseModel& m = o->volume->model();
  test::TempDir dir;
  StandaloneJob job;
  SelectionSaver saver(m, job);
  const SaveSummary s = saver.saveFolderContents(m.root(), "/", SaveOptions{dir / "out"});
  std::map<std::string, std::string> saved;
  for (const SavedFile& f : s.files) {
    if (f.path == "/Compressed/lzfse.bin") {
      EXPECT_EQ(f.status, SaveStatus::Failed);
      EXPECT_EQ(f.reason, "compressed with LZFSE");
      EXPECT_EQ(f.size, 5000u);
      EXPECT_EQ(m.describe(*resolvePath(m, f.path)).sizeBytes, 5000u);
      EXPECT_FALSE(fs::exists(dir / "out" / f.hostPath));
      continue;
    }
    EXPECT_EQ(f.status, SaveStatus::Complete) << f.path << ": " << f.reason;
    EXPECT_EQ(test::sha256OfFile(dir / "out" / f.hostPath), f.sha256) << f.path;
    saved[f.path] = f.sha256;
  }
  EXPECT_EQ(saved, icat);
  EXPECT_EQ(s.failed, 1u);
  // libfshfs reads the links and the compressed files by their own names.
  for (const char* path : {"/Shared/report.txt", "/Shared/report-link.txt", "/Other/report-copy.txt",
                           "/Compressed/inline-zlib.txt", "/Compressed/inline-stored.bin",
                           "/Compressed/resource-zlib.bin"}) {
    ASSERT_TRUE(libfshfs.count(path)) << path;
    EXPECT_EQ(saved[path], libfshfs.at(path)) << path;
  }
  EXPECT_EQ(libfshfs.at("/Compressed/lzfse.bin"), "unreadable");
}

INSTANTIATE_TEST_SUITE_P(Modes, HfsLinksFixture, ::testing::Values(ParseMode::Standard, ParseMode::Deep),
                         [](const ::testing::TestParamInfo<ParseMode>& p) {
                           return std::string(p.param == ParseMode::Deep ? "deep" : "standard");
                         });

// ------------------------------------------------------- hand-built ones ---

using namespace test::hfsb;
using hfs::Extent;

constexpr uint32_t kBlock = 4096;
constexpr uint32_t kNode = 8192;
constexpr uint32_t kDataBlock = 32;  // files' data from here on

// One catalog leaf, one attributes leaf, one extents overflow leaf; the
// catalog and attributes files are two 8 KiB nodes each.
struct Volume {
  std::vector<Bytes> catalog;
  std::vector<Bytes> attributes;
  std::vector<Bytes> overflow;
  std::vector<std::pair<uint32_t, Bytes>> blocks;  // data written at a block
};

HfsImage build(const Volume& v) {
  HfsImage img(kBlock, 256);
  const std::vector<Extent> ext{{4, 1}}, cat{{8, 4}}, attr{{12, 4}};
  img.writeFile(ext, 0, headerNode(512, 2, v.overflow.empty() ? 0 : 1, 0, 0, 1));
  if (!v.overflow.empty()) img.writeFile(ext, 512, node(512, -1, 1, 0, v.overflow));
  img.writeFile(cat, 0, headerNode(kNode, 2, 1, 1, 1, 1));
  img.writeFile(cat, kNode, node(kNode, -1, 1, 0, v.catalog));
  img.writeFile(attr, 0, headerNode(kNode, 2, v.attributes.empty() ? 0 : 1, 1, 1, 1));
  if (!v.attributes.empty()) img.writeFile(attr, kNode, node(kNode, -1, 1, 0, v.attributes));
  img.writeHeader(makeFork(kBlock, ext), makeFork(2 * kNode, cat));
  img.writeAttributesFork(makeFork(2 * kNode, attr));
  for (const auto& [block, data] : v.blocks) img.writeAt(uint64_t{block} * kBlock, data);
  return img;
}

struct Parsed {
  std::unique_ptr<MemoryReader> reader;
  std::unique_ptr<ParsedVolume> volume;
  std::string failure;
  std::map<std::string, Entry> paths;
};

std::unique_ptr<Parsed> parse(const HfsImage& img) {
  auto p = std::make_unique<Parsed>();
  p->reader = std::make_unique<MemoryReader>(img.bytes);
  StandaloneJob job;
  ParseOutput out = test::parseOn(*p->reader, test::volumeAt(FileSystemKind::HfsPlus, 0), ParseSettings{}, job);
  p->volume = std::move(out.volume);
  p->failure = out.result.failure;
  if (p->volume) {
    const BrowseModel& m = p->volume->model();
    walk(m, m.root(), "/", true, [&](const Visit& visit) { p->paths[visit.path] = visit.entry; });
  }
  return p;
}

Bytes pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // Half the bytes repeat, so zlib has something to do.
    b[i] = (i / 64) % 2 ? static_cast<uint8_t>('a' + i % 23) : static_cast<uint8_t>(x >> 24);
  }
  return b;
}

Bytes slice(const Bytes& b, size_t from, size_t n) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + n));
}

Bytes zeros(size_t n) { return Bytes(n, 0); }

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

constexpr uint32_t kFileId = 20;
const FileFields kCompressed{0x0006, 0x20, 0, 0, 0, {}};

// A compressed /f.bin whose resource fork (when given) lies from kDataBlock
// on in `pieces` extents of the given block counts, the ninth and later in
// the overflow file unless `dropOverflow`.
struct CompressedFile {
  std::optional<Bytes> attribute;  // the com.apple.decmpfs value; none: no attribute
  Bytes resource;
  std::vector<uint32_t> pieces;    // blocks per extent of the resource fork
  bool dropOverflow = false;
  uint64_t resourceSize = 0;       // the fork's logical size; 0: the bytes' size
};

CompressedFile inAttribute(std::optional<Bytes> attribute) {
  CompressedFile f;
  f.attribute = std::move(attribute);
  return f;
}

CompressedFile inFork(Bytes attribute, Bytes fork, std::vector<uint32_t> pieces, bool dropOverflow = false,
                      uint64_t resourceSize = 0) {
  CompressedFile f;
  f.attribute = std::move(attribute);
  f.resource = std::move(fork);
  f.pieces = std::move(pieces);
  f.dropOverflow = dropOverflow;
  f.resourceSize = resourceSize;
  return f;
}

Volume compressedVolume(const CompressedFile& f) {
  Volume v;
  std::vector<Extent> extents;
  uint32_t at = kDataBlock;
  for (uint32_t n : f.pieces) {
    extents.push_back({at, n});
    at += n + 1;  // a free block between pieces
  }
  hfs::Fork resource = makeFork(f.resourceSize ? f.resourceSize : f.resource.size(), extents);
  FileFields fields = kCompressed;
  fields.resource = resource;
  v.catalog = {fileRecord(2, u"f.bin", kFileId, makeFork(0, {}), fields), threadRecord(4, kFileId, 2, u"f.bin")};
  if (extents.size() > 8 && !f.dropOverflow) {
    hfs::ExtentRecord rest{};
    uint32_t first = 0;
    for (size_t i = 0; i < extents.size(); ++i) {
      if (i < 8) first += extents[i].blockCount;
      else rest[i - 8] = extents[i];
    }
    v.overflow = {extentRecord(0xFF, kFileId, first, rest)};
  }
  if (f.attribute) v.attributes = {attributeRecord(kFileId, u"com.apple.decmpfs", *f.attribute)};
  // The fork's bytes, piece by piece.
  size_t done = 0;
  for (const Extent& e : extents) {
    if (done >= f.resource.size()) break;
    const size_t n = std::min<size_t>(f.resource.size() - done, size_t{e.blockCount} * kBlock);
    v.blocks.push_back({e.startBlock, slice(f.resource, done, n)});
    done += n;
  }
  return v;
}

// Nine pieces for a fork of `bytes` bytes: the ninth extent is one the
// catalog record cannot hold.
std::vector<uint32_t> ninePieces(size_t bytes) {
  const auto blocks = static_cast<uint32_t>((bytes + kBlock - 1) / kBlock);
  const uint32_t each = std::max<uint32_t>(1, blocks / 9);
  std::vector<uint32_t> out(8, each);
  out.push_back(blocks - 8 * each);
  return out;
}

struct Damage {
  const char* what;
  CompressedFile file;
  SaveStatus status;
  std::string reason;          // expected within the reason; empty: none
  uint64_t shown;              // the size the listing shows
  std::optional<Bytes> saved;  // the host file's bytes, when one is kept
};

std::vector<Damage> damages() {
  const Bytes text = pattern(5000, 1);
  const Bytes z = zlibCompress(text);
  Bytes flipped = z;
  for (size_t i = z.size() / 3; i < z.size() / 3 + 8; ++i) flipped[i] ^= 0x5A;
  Bytes badCheck = z;  // the data intact, its Adler-32 check value wrong
  badCheck.back() ^= 0x01;
  const Bytes raw = pattern(300, 2);

  // 150,000 bytes: three chunks, the last one short.
  const Bytes big = pattern(150000, 3);
  const Bytes c0 = slice(big, 0, 65536), c1 = slice(big, 65536, 65536), c2 = slice(big, 131072, 18928);
  const std::vector<Bytes> chunks{zlibCompress(c0), cat({Bytes{0xFF}, c1}), zlibCompress(c2)};
  const Bytes fork = chunkedResourceFork(chunks);
  Bytes badChunk = fork;  // chunk 1's stored bytes replaced by a broken zlib stream of the same length
  const size_t chunk1 = 0x104 + 4 + 8 * 3 + chunks[0].size();
  badChunk[chunk1] = 0x78;
  badChunk[chunk1 + 1] = 0x9C;
  badChunk[chunk1 + 2] = 0xFF;
  Bytes miscounted = fork;
  miscounted[0x104] = 2;  // the table lists two chunks
  Bytes outside = fork;   // chunk 2's offset far past the fork
  outside[0x104 + 4 + 16 + 3] = 0x40;

  std::vector<Damage> d;
  d.push_back({"zlib in the attribute, cut short",
               inAttribute(decmpfsValue(3, 5000, slice(z, 0, z.size() / 2))), SaveStatus::Short, "compressed data ends after",
               5000, std::nullopt});
  d.push_back({"zlib in the attribute, damaged", inAttribute(decmpfsValue(3, 5000, flipped)), SaveStatus::Short,
               "compressed data", 5000, std::nullopt});
  d.push_back({"zlib in the attribute, its check value wrong", inAttribute(decmpfsValue(3, 5000, badCheck)),
               SaveStatus::Short, "fails zlib's check value", 5000, text});
  d.push_back({"zlib in the attribute, longer than the stated size and its check value wrong",
               inAttribute(decmpfsValue(3, 1000, badCheck)), SaveStatus::Short, "fails zlib's check value", 1000,
               slice(text, 0, 1000)});
  d.push_back({"zlib in the attribute, longer than the stated size", inAttribute(decmpfsValue(3, 1000, z)),
               SaveStatus::Complete, "", 1000, slice(text, 0, 1000)});
  d.push_back({"kept as it is behind 0xFF, fewer bytes than stated", inAttribute(decmpfsValue(3, 400, cat({{0xFF}, raw}))),
               SaveStatus::Short, "ends after 300 of 400 bytes", 400, cat({raw, zeros(100)})});
  d.push_back({"a stated size its data cannot hold", inAttribute(decmpfsValue(3, uint64_t{1} << 40, z)), SaveStatus::Failed,
               "more than its", uint64_t{1} << 40, std::nullopt});
  d.push_back({"chunks in the resource fork, the ninth extent in the overflow file",
               inFork(decmpfsValue(4, big.size()), fork, ninePieces(fork.size())), SaveStatus::Complete, "",
               big.size(), big});
  d.push_back({"one chunk does not decompress",
               inFork(decmpfsValue(4, big.size()), badChunk, ninePieces(fork.size())), SaveStatus::Short,
               "1 of 3 compressed chunks (the first is chunk 1)", big.size(), cat({c0, zeros(65536), c2})});
  d.push_back({"a chunk lies outside the fork",
               inFork(decmpfsValue(4, big.size()), outside, ninePieces(fork.size())), SaveStatus::Short,
               "1 of 3 compressed chunks (the first is chunk 2)", big.size(), cat({c0, c1, zeros(18928)})});
  d.push_back({"the extents overflow record of the fork is missing",
               inFork(decmpfsValue(4, big.size()), fork, ninePieces(fork.size()), true), SaveStatus::Short,
               "could not be read or decompressed", big.size(), std::nullopt});
  d.push_back({"the chunk table lists too few chunks",
               inFork(decmpfsValue(4, big.size()), miscounted, ninePieces(fork.size())), SaveStatus::Failed,
               "chunk table lists 2 chunks where 150000 bytes take 3", big.size(), std::nullopt});
  d.push_back({"the resource fork has no extents", inFork(decmpfsValue(4, big.size()), fork, std::vector<uint32_t>{}), SaveStatus::Failed,
               "resource fork that holds its compressed data could not be read", big.size(), std::nullopt});
  d.push_back({"a stated size its resource fork cannot hold",
               inFork(decmpfsValue(4, uint64_t{1} << 40), fork, ninePieces(fork.size())), SaveStatus::Failed,
               "-byte resource fork can hold", uint64_t{1} << 40, std::nullopt});
  d.push_back({"the resource fork's header is not there",
               inFork(decmpfsValue(4, 100), fork, std::vector<uint32_t>{1}, false, 8), SaveStatus::Failed,
               "resource fork that holds its compressed data could not be read", 100, std::nullopt});
  d.push_back({"no com.apple.decmpfs attribute", inAttribute(std::nullopt), SaveStatus::Failed,
               "com.apple.decmpfs attribute) was not found", 0, std::nullopt});
  d.push_back({"no compression magic", inAttribute(Bytes(16, 0)), SaveStatus::Failed, "compression header is damaged", 0,
               std::nullopt});
  d.push_back({"LZVN in the attribute", inAttribute(decmpfsValue(7, 777, raw)), SaveStatus::Failed, "compressed with LZVN", 777,
               std::nullopt});
  d.push_back({"LZFSE in the resource fork", inAttribute(decmpfsValue(12, 1234)), SaveStatus::Failed,
               "compressed with LZFSE", 1234, std::nullopt});
  d.push_back({"an unknown method", inAttribute(decmpfsValue(5, 99, raw)), SaveStatus::Failed,
               "compressed with an unknown method 5", 99, std::nullopt});
  return d;
}

// A compressed file whose data cannot be had in full is short or failed,
// says why, and never comes out larger than its stated size.
TEST(HfsCompressedDamage, SavesShortOrFailedWithAReason) {
  for (const Damage& c : damages()) {
    SCOPED_TRACE(c.what);
    auto p = parse(build(compressedVolume(c.file)));
    ASSERT_TRUE(p->volume) << p->failure;
    ASSERT_TRUE(p->paths.count("/f.bin"));
    const BrowseModel& m = p->volume->model();
    EXPECT_EQ(m.describe(p->paths.at("/f.bin")).sizeBytes, c.shown);
    test::TempDir dir;
    const SaveOutcome o = m.saveTo(p->paths.at("/f.bin"), dir / "f.bin");
    EXPECT_EQ(saveStatusOf(o), c.status) << o.reason;
    if (c.reason.empty()) {
      EXPECT_EQ(o.reason, "");
    } else {
      EXPECT_NE(o.reason.find(c.reason), std::string::npos) << o.reason;
    }
    EXPECT_EQ(o.created, c.status != SaveStatus::Failed);
    EXPECT_EQ(fs::exists(dir / "f.bin"), c.status != SaveStatus::Failed);
    if (o.created) {
      EXPECT_EQ(fs::file_size(dir / "f.bin"), c.shown);
    }
    if (c.saved) {
      EXPECT_EQ(test::readFile(dir / "f.bin"), *c.saved);
    }
  }
}

// A file in the attribute cut short keeps what was decoded, then zeros.
TEST(HfsCompressedDamage, ACutStreamKeepsWhatItDecoded) {
  const Bytes text = pattern(5000, 1);
  const Bytes z = zlibCompress(text);
  auto p = parse(build(compressedVolume(inAttribute(decmpfsValue(3, 5000, slice(z, 0, z.size() / 2))))));
  ASSERT_TRUE(p->volume) << p->failure;
  test::TempDir dir;
  const SaveOutcome o = p->volume->model().saveTo(p->paths.at("/f.bin"), dir / "f.bin");
  ASSERT_TRUE(o.created);
  ASSERT_GT(o.unreadable, 0u);
  ASSERT_LT(o.unreadable, 5000u);
  const Bytes saved = test::readFile(dir / "f.bin");
  const size_t good = 5000 - o.unreadable;
  EXPECT_EQ(slice(saved, 0, good), slice(text, 0, good));
  EXPECT_EQ(slice(saved, good, o.unreadable), zeros(o.unreadable));
}

// A data fork whose extents end early (its overflow record is gone) is
// short and says so.
TEST(HfsExtentsDamage, AMissingOverflowRecordIsShortWithAReason) {
  const Bytes data = pattern(10 * kBlock, 4);
  std::vector<Extent> extents;
  for (uint32_t i = 0; i < 10; ++i) extents.push_back({kDataBlock + 2 * i, 1});
  Volume v;
  v.catalog = {fileRecord(2, u"frag.bin", kFileId, makeFork(data.size(), extents)),
               threadRecord(4, kFileId, 2, u"frag.bin")};
  for (uint32_t i = 0; i < 10; ++i) v.blocks.push_back({kDataBlock + 2 * i, slice(data, i * kBlock, kBlock)});
  auto p = parse(build(v));
  ASSERT_TRUE(p->volume) << p->failure;
  test::TempDir dir;
  const SaveOutcome o = p->volume->model().saveTo(p->paths.at("/frag.bin"), dir / "out");
  EXPECT_EQ(saveStatusOf(o), SaveStatus::Short);
  EXPECT_EQ(o.unreadable, 2u * kBlock);
  EXPECT_NE(o.reason.find("extents overflow record is missing"), std::string::npos) << o.reason;
  EXPECT_EQ(slice(test::readFile(dir / "out"), 0, 8 * kBlock), slice(data, 0, 8 * kBlock));
}

// Links whose target is gone are failed with the reason, never an empty
// complete file; a folder link is a folder only when its folder exists.
TEST(HfsHardLinks, LinksToWhatIsGoneFailWithAReason) {
  Volume v;
  v.catalog = {folderRecord(2, std::u16string(u"\0\0\0\0HFS+ Private Data", 21), 16),
               folderRecord(2, u".HFS+ Private Directory Data\r", 17),
               fileLinkRecord(2, u"lost.txt", 30, 77),
               folderLinkRecord(2, u"Lost Folder", 31, 88),
               threadRecord(4, 30, 2, u"lost.txt"),
               threadRecord(4, 31, 2, u"Lost Folder")};
  auto p = parse(build(v));
  ASSERT_TRUE(p->volume) << p->failure;
  std::vector<std::string> listed;
  for (const auto& [path, e] : p->paths) listed.push_back(path);
  EXPECT_EQ(listed, (std::vector<std::string>{"/Lost Folder", "/lost.txt"}));
  const BrowseModel& m = p->volume->model();
  EXPECT_FALSE(m.isFolder(p->paths.at("/Lost Folder")));
  struct Case {
    const char* path;
    const char* reason;
  } cases[] = {{"/lost.txt", "the file this hard link names (iNode77) was not found"},
               {"/Lost Folder", "the folder this folder link names (dir_88) was not found"}};
  for (const Case& c : cases) {
    test::TempDir dir;
    const SaveOutcome o = m.saveTo(p->paths.at(c.path), dir / "out");
    EXPECT_EQ(saveStatusOf(o), SaveStatus::Failed) << c.path;
    EXPECT_EQ(o.reason, c.reason);
    EXPECT_FALSE(fs::exists(dir / "out")) << c.path;
    EXPECT_EQ(m.describe(p->paths.at(c.path)).sizeBytes, 0u);
  }
}

// A folder that holds a link to itself is listed a bounded number of
// times: the walk ends, and what it lists is the folder's own file under
// each new link.
TEST(HfsHardLinks, AFolderLinkIntoItselfEndsTheWalk) {
  Volume v;
  const Bytes data = pattern(700, 5);
  v.catalog = {folderRecord(2, u".HFS+ Private Directory Data\r", 17),
               folderRecord(17, u"dir_50", 50),
               fileRecord(50, u"x.txt", 51, makeFork(data.size(), {{kDataBlock, 1}})),
               folderLinkRecord(50, u"loop", 52, 50),
               folderLinkRecord(2, u"A", 30, 50)};
  v.blocks = {{kDataBlock, data}};
  auto p = parse(build(v));
  ASSERT_TRUE(p->volume) << p->failure;
  std::vector<std::string> listed;
  for (const auto& [path, e] : p->paths) listed.push_back(path);
  EXPECT_EQ(listed, (std::vector<std::string>{"/A", "/A/loop", "/A/loop/loop", "/A/loop/loop/loop",
                                              "/A/loop/loop/x.txt", "/A/loop/x.txt", "/A/x.txt"}));
  test::TempDir dir;
  const SaveOutcome o = p->volume->model().saveTo(p->paths.at("/A/loop/x.txt"), dir / "x");
  EXPECT_EQ(saveStatusOf(o), SaveStatus::Complete) << o.reason;
  EXPECT_EQ(test::readFile(dir / "x"), data);
}

}  // namespace
}  // namespace brindle
