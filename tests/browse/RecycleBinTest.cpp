// Recycle-bin index files of both versions, and the names they give the
// recycled files of a volume.
#include <gtest/gtest.h>

#include <sstream>

#include "app/Session.h"
#include "browse/EntryBytes.h"
#include "browse/RecycleBin.h"
#include "browse/Walk.h"
#include "support/Fixtures.h"

namespace brindle {
namespace {

// Encodes each UTF-16 code unit low byte first, then pads with zero bytes up to padTo; for example
// u"ab" with padTo 6 gives the bytes 61 00 62 00 00 00.
std::vector<uint8_t> utf16(const std::u16string& s, size_t padTo = 0) {
  std::vector<uint8_t> out;
  for (char16_t c : s) {
    out.push_back(static_cast<uint8_t>(c & 0xff));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  // Padding only grows the buffer: a name longer than padTo keeps all its bytes, so it can run
  // past the fixed field that v1 expects.
  if (out.size() < padTo) out.resize(padTo, 0);
  return out;
}

// Builds a 24-byte header with the version little-endian in bytes 0-7 and the size in bytes 8-15,
// leaving bytes 16-23 zero; the version's low byte lands in h[0], which is why the cases below
// change the version by writing b[0].
std::vector<uint8_t> header(uint64_t version, uint64_t size) {
  std::vector<uint8_t> h(24, 0);
  for (int i = 0; i < 8; ++i) {
    h[static_cast<size_t>(i)] = static_cast<uint8_t>(version >> (8 * i));
    h[static_cast<size_t>(8 + i)] = static_cast<uint8_t>(size >> (8 * i));
  }
  return h;
}

// Lays out a version 1 index: the header with size 1234, then the path in a 520-byte zero-padded
// UTF-16 field, so the buffer is 24 + 520 = 544 bytes long.
std::vector<uint8_t> v1(const std::u16string& path) {
  auto b = header(1, 1234);
  const auto name = utf16(path, 520);
  b.insert(b.end(), name.begin(), name.end());
  return b;
}

// Lays out a version 2 index: the header, a 4-byte little-endian character count, then the path
// and a terminating NUL in UTF-16.
std::vector<uint8_t> v2(const std::u16string& path, int lengthDelta = 0) {
  auto b = header(2, 99);
  // lengthDelta lets a case declare a count the bytes do not match; u"C:\\b.txt" has 8 characters,
  // so delta 5 declares 14 although only 9 follow, and u"" with delta -1 declares 0.
  const uint32_t chars = static_cast<uint32_t>(path.size() + 1 + lengthDelta);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(chars >> (8 * i)));
  const auto name = utf16(path + u'\0');
  b.insert(b.end(), name.begin(), name.end());
  return b;
}

// The bytes are decoded by their content alone, and each case must give either the listed path or
// no result; both the 300-byte and the 2048-byte version 1 buffers differ from the 544 bytes that
// v1 builds.
TEST(RecycleInfo, BothVersionsByTheirVersionField) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::optional<std::string> path;
  } cases[] = {
      {"version 1", v1(u"C:\\Users\\ann\\notes.txt"), "C:\\Users\\ann\\notes.txt"},
      {"version 2", v2(u"D:\\Fotos\\Straße.jpg"), "D:\\Fotos\\Straße.jpg"},
      {"version 1 cut short", [] { auto b = v1(u"C:\\a.txt"); b.resize(300); return b; }(), std::nullopt},
      {"version 1 of 2048 bytes", [] { auto b = v1(u"C:\\a.txt"); b.resize(2048); return b; }(), std::nullopt},
      {"version 2 with a length past its end", v2(u"C:\\b.txt", 5), std::nullopt},
      {"version 2 with no name", v2(u"", -1), std::nullopt},
      {"version 3", [] { auto b = v2(u"C:\\c.txt"); b[0] = 3; return b; }(), std::nullopt},
      {"a version 2 laid out as version 1", [] { auto b = v1(u"C:\\d.txt"); b[0] = 2; return b; }(), std::nullopt},
      {"too short for a header", std::vector<uint8_t>(20, 0), std::nullopt},
  };
  for (const Case& c : cases) {
    const auto info = decodeRecycleInfo(c.bytes);
    // On a mismatch the ASSERT ends the test, so *c.path below is only read when the decoder and
    // the case both have a path.
    ASSERT_EQ(info.has_value(), c.path.has_value()) << c.what;
    if (!info) continue;
    EXPECT_EQ(info->originalPath, *c.path) << c.what;
  }
  // originalName is expected to be the part of the path after its last backslash.
  EXPECT_EQ(decodeRecycleInfo(v2(u"C:\\x\\y\\cat.jpg"))->originalName(), "cat.jpg");
  // originalSize is the second 8-byte header field, the 1234 that v1 writes.
  EXPECT_EQ(decodeRecycleInfo(v1(u"C:\\a.txt"))->originalSize, 1234u);
}

// Opens a fixture image, scans it for volumes, then parses the first volume found, in that order;
// messages are discarded, and the session is kept as a member next to the parse output for the
// model that model() returns.
struct ParsedFixture {
  explicit ParsedFixture(const std::string& name) {
    NullMessageSink quiet;
    EXPECT_TRUE(session.open(test::fixturePath(name), {}, quiet));
    StandaloneJob job;
    EXPECT_TRUE(session.scanVolumes({}, job).completed());
    // at(0) throws if the scan found no volume.
    out = session.parse(session.volumes().at(0), {}, job);
    EXPECT_TRUE(out.volume);
  }
  const BrowseModel& model() const { return out.volume->model(); }
  Session session;
  ParseOutput out;
};

// Each recycled file of the fixture gets the name its index gives (the
// path the fixture's script wrote); one whose index is cut short keeps its
// "$R" name.
TEST(RecycleBin, RecycledFilesGetTheirFormerNames) {
  // names maps an entry id to the index decoded for it; the walk then turns those ids into volume
  // paths so that they can be compared with the oracle by path.
  ParsedFixture parsed("ntfs-recycle");
  const auto names = findRecycledNames(parsed.model());
  std::map<std::string, std::string> found;  // "$R" path -> original path
  walk(parsed.model(), parsed.model().root(), "/", true, [&](const Visit& v) {
    if (auto it = names.find(v.entry.id); it != names.end()) found[v.path] = it->second.originalPath;
  });
  std::map<std::string, std::string> expected;
  // Each oracle line holds the "$R" path relative to the root, a tab, then the original path; the
  // "/" prepended below matches the paths the walk reports from the root "/".
  std::istringstream oracle(test::oracleText("ntfs-recycle", "recycled.txt"));
  std::string line;
  while (std::getline(oracle, line)) {
    const auto tab = line.find('\t');
    expected["/" + line.substr(0, tab)] = line.substr(tab + 1);
  }
  EXPECT_EQ(found, expected);

  // RenamedModel shows the parsed model with the recovered names in place of the "$R" names; the
  // names listed below are all expected among the user folder's children.
  const RenamedModel renamed(parsed.model(), names);
  std::vector<std::string> shown;
  const auto user = resolvePath(parsed.model(), "/$RECYCLE.BIN/S-1-5-21-1004");
  ASSERT_TRUE(user);
  for (Entry e : renamed.children(*user)) shown.push_back(renamed.name(e));
  for (const char* n : {"cat.jpg", "notes.txt", "$RBROKEN.doc", "$IBROKEN.doc", "$IA1B2C3.jpg"})
    EXPECT_NE(std::find(shown.begin(), shown.end(), n), shown.end()) << n;
}

// The head of a file comes back in memory byte for byte (as icat gives
// it), cut at the limit for a larger one.
TEST(EntryBytes, TheHeadOfAFileInMemory) {
  ParsedFixture parsed("ntfs-recycle");
  const auto letter = resolvePath(parsed.model(), "/Docs/letter.txt");
  ASSERT_TRUE(letter);
  // A limit of 1 << 20 bytes (1 MiB) is taken to be larger than letter.txt, so the whole file
  // comes back.
  const auto whole = readEntryHead(parsed.model(), *letter, 1 << 20);
  ASSERT_TRUE(whole);
  const std::string oracle = test::oracleText("ntfs-recycle", "files.sha256");
  const auto at = oracle.find("  Docs/letter.txt");
  ASSERT_NE(at, std::string::npos);
  // Each oracle line starts with a 64-character hex digest; rfind gives the newline before the
  // match, and for the first line npos + 1 wraps to 0, which is also the line's start.
  const std::string expectedHash = oracle.substr(oracle.rfind('\n', at) + 1, 64);
  EXPECT_EQ(test::sha256Hex(*whole), expectedHash);
  const auto head = readEntryHead(parsed.model(), *letter, 100);
  ASSERT_TRUE(head);
  // The 100-byte read must equal the first 100 bytes of the whole read, which needs the file to
  // hold at least 100 bytes.
  EXPECT_EQ(*head, std::vector<uint8_t>(whole->begin(), whole->begin() + 100));
  // A folder has no data to read, so the call must return an empty result.
  EXPECT_FALSE(readEntryHead(parsed.model(), *resolvePath(parsed.model(), "/Docs"), 100));
}

}  // namespace
}  // namespace brindle
