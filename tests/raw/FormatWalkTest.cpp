// Structure walks: where a JPEG, PNG or GIF ends by its own structure,
// where its end signature alone would cut it short or run past it.
#include <gtest/gtest.h>

#include <sstream>

#include "app/Session.h"
#include "raw/Carver.h"
#include "raw/FormatWalk.h"
#include "support/Fixtures.h"
#include "support/Engines.h"
#include "support/MemoryDisk.h"

namespace brindle {
namespace {

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A JPEG whose APP1 segment holds a thumbnail with its own EOI, and whose
// scan data holds a stuffed FF 00 and a restart marker.
std::vector<uint8_t> jpegWithThumbnail() {
  const std::vector<uint8_t> thumbnail = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x04, 0x01, 0x02, 0xFF, 0xD9};
  std::vector<uint8_t> app1 = {0xFF, 0xE1, 0x00, static_cast<uint8_t>(2 + 6 + thumbnail.size()), 'E', 'x', 'i', 'f', 0, 0};
  app1 = app1 + thumbnail;
  const std::vector<uint8_t> dqt = {0xFF, 0xDB, 0x00, 0x05, 0x00, 0x10, 0x20};
  const std::vector<uint8_t> sos = {0xFF, 0xDA, 0x00, 0x03, 0x01};
  const std::vector<uint8_t> scan = {0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56, 0xFF, 0xFF, 0xD9};
  return std::vector<uint8_t>{0xFF, 0xD8} + app1 + dqt + sos + scan;
}

// A GIF whose image data holds the bytes 00 3B, the GIF end signature.
std::vector<uint8_t> gifWithTrailerBytesInside() {
  return {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0,   // screen, a 2-colour table
          0, 0, 0, 0xFF, 0xFF, 0xFF,                             // the table
          0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00,        // graphic control extension
          0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x00,                    // image descriptor
          0x02, 0x04, 0x00, 0x3B, 0x01, 0x3B, 0x00,              // LZW size, one sub-block, end
          0x3B};
}

struct OnDisk {
  explicit OnDisk(const std::vector<uint8_t>& file, uint64_t at = 4096) : disk(1 << 20) {
    std::copy(file.begin(), file.end(), disk.bytes.begin() + static_cast<long>(at));
  }
  test::MemoryDisk disk;
};

TEST(FormatWalk, JpegPngGifEndWhereTheirStructureEnds) {
  const auto jpeg = jpegWithThumbnail();
  const auto gif = gifWithTrailerBytesInside();
  {
    OnDisk d(jpeg);
    EXPECT_EQ(walkJpeg(test::viewOf(d.disk), 4096, 1 << 20), jpeg.size());
    EXPECT_EQ(walkFormat("JPEG", test::viewOf(d.disk), 4096, 1 << 20), jpeg.size());
    EXPECT_EQ(walkJpeg(test::viewOf(d.disk), 4096, 20), std::nullopt) << "the limit ends the walk";
    OnDisk bare({0xFF, 0xD8, 0xFF, 0xD9});
    EXPECT_EQ(walkJpeg(test::viewOf(bare.disk), 4096, 1 << 20), std::nullopt) << "no scan data before the EOI";
  }
  {
    OnDisk d(gif);
    EXPECT_EQ(walkGif(test::viewOf(d.disk), 4096, 1 << 20), gif.size());
    auto broken = gif;
    broken[27] = 0x99;  // no block starts with it
    OnDisk b(broken);
    EXPECT_EQ(walkGif(test::viewOf(b.disk), 4096, 1 << 20), std::nullopt);
  }
}

// The carver takes a walked end where the format has a walk, and marks the
// file checked; without one the end signature cuts the JPEG at its
// thumbnail's EOI and the GIF at the 00 3B inside its data.
TEST(FormatWalk, TheCarverUsesTheWalk) {
  const auto jpeg = jpegWithThumbnail();
  const auto gif = gifWithTrailerBytesInside();
  auto setting = [](const std::u16string& extension, std::vector<uint8_t> start, std::vector<uint8_t> end) {
    SettingsRecord s;
    s.extension = extension;
    s.startSignature = std::move(start);
    s.endSignature = std::move(end);
    s.approximateSize = 1 << 20;
    s.category = u"Images";
    return s;
  };
  struct Case {
    std::u16string extension;
    const std::vector<uint8_t>* file;
    std::vector<uint8_t> start, end;
    uint64_t walked, bySignature;
  } cases[] = {
      {u"jpg", &jpeg, {0xFF, 0xD8, 0xFF}, {0xFF, 0xD9}, jpeg.size(), 22},
      {u"gif", &gif, {'G', 'I', 'F', '8'}, {0x00, 0x3B}, gif.size(), 41},
  };
  for (const Case& c : cases) {
    for (const bool walked : {true, false}) {
      OnDisk d(*c.file);
      Carver carver;
      carver.addSettings({setting(walked ? c.extension : u"xyz", c.start, c.end)});
      StandaloneJob job;
      ASSERT_TRUE(carver.carve(test::viewOf(d.disk), job).completed());
      ASSERT_EQ(carver.carvedFiles.size(), 1u);
      EXPECT_EQ(carver.carvedFiles[0].length, walked ? c.walked : c.bySignature);
      EXPECT_EQ(carver.carvedFiles[0].checked, walked);
    }
  }
}

// Starts at any byte: files at unaligned positions, one whose signature
// crosses a chunk's end, each ended by its own rule; the block scan finds
// none of them.
TEST(AnyOffset, StartsAtEveryByte) {
  const auto gif = gifWithTrailerBytesInside();
  auto record = [](const std::u16string& extension, std::vector<uint8_t> start, std::vector<uint8_t> end,
                   int64_t approximate) {
    SettingsRecord s;
    s.extension = extension;
    s.startSignature = std::move(start);
    s.endSignature = std::move(end);
    s.approximateSize = approximate;
    s.category = u"Found";
    return s;
  };
  SettingsRecord sized = record(u"siz", {0x53, 0x5A, 0x2A, 0x2A}, {}, 1 << 20);
  sized.sizeOffset = 4;
  sized.sizeBytes = 2;
  sized.sizeIncludesHeader = true;
  const std::vector<SettingsRecord> settings = {
      record(u"txt", {'<', 'B', 'E', 'G', 'I', 'N', '>'}, {'<', 'E', 'N', 'D', '>'}, 1 << 20),
      record(u"gif", {'G', 'I', 'F', '8'}, {0x00, 0x3B}, 1 << 20), sized};
  test::MemoryDisk disk(3 << 20);
  auto put = [&](uint64_t at, const std::vector<uint8_t>& bytes) {
    std::copy(bytes.begin(), bytes.end(), disk.bytes.begin() + static_cast<long>(at));
  };
  const std::string text = "<BEGIN> some text <END>";
  put(1001, std::vector<uint8_t>(text.begin(), text.end()));
  put(3333, gif);
  put(7777, {0x53, 0x5A, 0, 0, 0x2C, 0x01});  // 300 bytes
  const uint64_t across = (1 << 20) - 3;      // its signature crosses the first chunk's end
  put(across, std::vector<uint8_t>(text.begin(), text.end()));
  const std::vector<std::pair<uint64_t, uint64_t>> expected = {
      {1001, text.size()}, {3333, gif.size()}, {7777, 300}, {across, text.size()}};
  for (const bool anyOffset : {true, false}) {
    Carver carver;
    carver.addSettings(settings);
    carver.setAnyOffset(anyOffset);
    StandaloneJob job;
    ASSERT_TRUE(carver.carve(test::viewOf(disk), job).completed());
    std::vector<std::pair<uint64_t, uint64_t>> found;
    for (const CarvedFile& f : carver.carvedFiles) found.emplace_back(f.position, f.length);
    std::sort(found.begin(), found.end());
    if (anyOffset) {
      EXPECT_EQ(found, expected);
      EXPECT_EQ(carver.carvedFiles[0].name.substr(0, 5), "1001 ") << "named after its start";
    } else {
      EXPECT_TRUE(found.empty());
    }
  }
}

// A stretch that matches a signature at every byte (and one of a single
// fixed byte) queues no more starts than the block scan would.
TEST(AnyOffset, ARunThatMatchesEverywhereStaysBounded) {
  test::MemoryDisk disk(1 << 20);
  std::fill(disk.bytes.begin(), disk.bytes.begin() + (256 << 10), 'A');
  SettingsRecord run;
  run.extension = u"aaa";
  run.startSignature = {'A', 'A', 'A'};
  run.endSignature = {'B', 'B'};
  run.approximateSize = 4096;
  run.category = u"Runs";
  SettingsRecord loose = run;
  loose.extension = u"one";
  loose.startSignature = {0x2A, 'A', 0x2A};  // one fixed byte: too loose for every byte
  loose.endSignature = {};
  Carver carver;
  carver.addSettings({run, loose});
  carver.setAnyOffset(true);
  StandaloneJob job;
  ASSERT_TRUE(carver.carve(test::viewOf(disk), job).completed());
  EXPECT_LE(carver.carvedFiles.size(), (256u << 10) / 512 + 1);
  EXPECT_GE(carver.carvedFiles.size(), 1u);
  for (const CarvedFile& f : carver.carvedFiles) EXPECT_EQ(f.category, "Runs");
}

// Files written by ImageMagick and by hand into the carving fixture: every
// JPEG, PNG and GIF walks to the length the manifest gives; a PNG with one
// byte changed fails its CRC.
TEST(FormatWalk, TheFixturesFilesWalkToTheirLength) {
  Session session;
  NullMessageSink quiet;
  ASSERT_TRUE(session.open(test::fixturePath("carve"), {}, quiet));
  StandaloneJob job;
  ASSERT_TRUE(session.scanVolumes({}, job).completed());
  const VolumeView view = session.viewOf(session.volumes().at(0));
  std::istringstream manifest(test::oracleText("carve", "embedded.txt"));
  std::string category, extension, sha;
  uint64_t position = 0, length = 0;
  int walked = 0;
  while (manifest >> category >> extension >> position >> length >> sha) {
    if (!hasFormatWalk(extension)) continue;
    EXPECT_EQ(walkFormat(extension, view, position, 1 << 20), length) << extension << " at " << position;
    ++walked;
  }
  EXPECT_EQ(walked, 7);  // every file: the JPEGs, PNGs and GIF, the PDF and the BMP
  std::vector<uint8_t> png(34264);
  ASSERT_TRUE(view.read(65536, png));
  png[100] ^= 1;
  OnDisk d(png);
  EXPECT_EQ(walkPng(test::viewOf(d.disk), 4096, 1 << 20), std::nullopt);
}

}  // namespace
}  // namespace brindle

namespace brindle {
namespace {

// A ZIP written by Python's zipfile (two stored members and a comment).
const std::vector<uint8_t> kZip = {
    0x50,0x4B,0x03,0x04,0x14,0x00,0x00,0x00,0x00,0x00,0x40,0x65,0x8D,0x5D,0x8B,0x73,0x95,0xAC,0x09,0x00,0x00,0x00,0x09,0x00,0x00,0x00,0x05,0x00,0x00,0x00,0x61,0x2E,0x74,0x78,0x74,0x68,0x65,0x6C,0x6C,0x6F,0x20,0x7A,0x69,0x70,0x50,0x4B,0x03,0x04,0x14,0x00,0x00,0x00,0x00,0x00,0x40,0x65,0x8D,0x5D,0x16,0xC3,0x7A,0x19,0x04,0x00,0x00,0x00,0x04,0x00,0x00,0x00,0x11,0x00,0x00,0x00,0x77,0x6F,0x72,0x64,0x2F,0x64,0x6F,0x63,0x75,0x6D,0x65,0x6E,0x74,0x2E,0x78,0x6D,0x6C,0x3C,0x77,0x2F,0x3E,0x50,0x4B,0x01,0x02,0x14,0x03,0x14,0x00,0x00,0x00,0x00,0x00,0x40,0x65,0x8D,0x5D,0x8B,0x73,0x95,0xAC,0x09,0x00,0x00,0x00,0x09,0x00,0x00,0x00,0x05,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x80,0x01,0x00,0x00,0x00,0x00,0x61,0x2E,0x74,0x78,0x74,0x50,0x4B,0x01,0x02,0x14,0x03,0x14,0x00,0x00,0x00,0x00,0x00,0x40,0x65,0x8D,0x5D,0x16,0xC3,0x7A,0x19,0x04,0x00,0x00,0x00,0x04,0x00,0x00,0x00,0x11,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x80,0x01,0x2C,0x00,0x00,0x00,0x77,0x6F,0x72,0x64,0x2F,0x64,0x6F,0x63,0x75,0x6D,0x65,0x6E,0x74,0x2E,0x78,0x6D,0x6C,0x50,0x4B,0x05,0x06,0x00,0x00,0x00,0x00,0x02,0x00,0x02,0x00,0x72,0x00,0x00,0x00,0x5F,0x00,0x00,0x00,0x0F,0x00,0x6D,0x61,0x64,0x65,0x20,0x66,0x6F,0x72,0x20,0x61,0x20,0x74,0x65,0x73,0x74};

std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// A ZIP ends after its end record's comment, not at the end record's
// signature; one with data descriptors is left to the signature rules. A
// PDF ends at its last %%EOF (an incremental update appended) and before
// the next PDF.
TEST(FormatWalk, ZipAndPdf) {
  auto walk = [](const std::vector<uint8_t>& file, auto fn) {
    test::MemoryDisk disk(1 << 20);
    std::copy(file.begin(), file.end(), disk.bytes.begin() + 8192);
    return fn(test::viewOf(disk), 8192, 1 << 20);
  };
  EXPECT_EQ(walk(kZip, walkZip), kZip.size());
  auto described = kZip;
  described[6] = 0x08;  // data descriptor flag on the first member
  EXPECT_EQ(walk(described, walkZip), std::nullopt);
  auto cut = std::vector<uint8_t>(kZip.begin(), kZip.begin() + 120);
  EXPECT_EQ(walk(cut, walkZip), std::nullopt);

  const std::string first = "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n";
  const std::string update = "2 0 obj<<>>endobj\nxref\ntrailer<</Prev 9>>\nstartxref\n99\n%%EOF\r\n";
  EXPECT_EQ(walk(bytesOf(first + update), walkPdf), first.size() + update.size());
  EXPECT_EQ(walk(bytesOf(first + "%PDF-1.5\n%%EOF\n"), walkPdf), first.size()) << "not into the next PDF";
  EXPECT_EQ(walk(bytesOf("%PDF-1.4\nno end"), walkPdf), std::nullopt);
}

}  // namespace
}  // namespace brindle
