// Structure walks of the formats without an end signature, or whose end
// signature comes more than once: small files built byte by byte, each
// walked to its exact length or refused, never run past its end.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string_view>

#include "raw/FormatWalk.h"
#include "support/Engines.h"
#include "support/MemoryDisk.h"

namespace brindle {
namespace {

uint32_t crc32(const std::vector<uint8_t>& bytes, size_t from, size_t length) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = from; i < from + length; ++i) {
    crc ^= bytes[i];
    for (int k = 0; k < 8; ++k) crc = crc & 1 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return crc ^ 0xFFFFFFFFu;
}

struct Bytes {
  std::vector<uint8_t> v;
  Bytes& text(std::string_view s) {
    v.insert(v.end(), s.begin(), s.end());
    return *this;
  }
  Bytes& le(uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) v.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return *this;
  }
  Bytes& be(uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) v.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return *this;
  }
  Bytes& fill(size_t n, uint8_t b = 0) {
    v.insert(v.end(), n, b);
    return *this;
  }
  Bytes& add(const std::vector<uint8_t>& more) {
    v.insert(v.end(), more.begin(), more.end());
    return *this;
  }
};

// A TIFF of one strip, a description stored apart from its entry, and a
// next-directory link back to itself (a loop the walk must not follow twice).
std::vector<uint8_t> tiff(bool little, bool loop = false) {
  Bytes b;
  auto n = [&](uint64_t value, int bytes) -> Bytes& { return little ? b.le(value, bytes) : b.be(value, bytes); };
  b.text(little ? std::string_view("II*\0", 4) : std::string_view("MM\0*", 4));
  n(24, 4);
  b.fill(16, 0x55);  // the strip, at 8
  n(4, 2);           // the directory, at 24: four entries
  n(256, 2), n(3, 2), n(1, 4), n(2, 2), n(0, 2);  // width
  n(270, 2), n(2, 2), n(10, 4), n(78, 4);         // a description, apart at 78
  n(273, 2), n(4, 2), n(1, 4), n(8, 4);           // strip offset
  n(279, 2), n(4, 2), n(1, 4), n(16, 4);          // strip byte count
  n(loop ? 24 : 0, 4);
  b.text("a picture");
  b.fill(1);
  return b.v;
}

std::vector<uint8_t> sevenZip(bool goodCrc) {
  Bytes b;
  b.text("7z\xBC\xAF\x27\x1C").le(0x0400, 2);
  Bytes start;
  start.le(10, 8).le(4, 8);
  const std::vector<uint8_t> next = {0x01, 0x04, 0x06, 0x00};
  start.le(crc32(next, 0, next.size()), 4);
  b.le(crc32(start.v, 0, start.v.size()) ^ (goodCrc ? 0 : 1), 4).add(start.v).fill(10, 0x33).add(next);
  return b.v;  // 32 + 10 + 4 bytes
}

std::vector<uint8_t> sqlite(uint32_t validFor) {
  Bytes b;
  b.text(std::string_view("SQLite format 3\0", 16)).be(1024, 2).fill(1, 1).fill(1, 1).fill(1);
  b.fill(1, 64).fill(1, 32).fill(1, 32).be(5, 4).be(3, 4).fill(92 - 32);
  b.be(validFor, 4).fill(1024 - 96);
  b.fill(2048, 0x0D);
  return b.v;  // three pages
}

// An ID3v2.3 tag of 20 bytes, then MPEG-1 layer III frames at 128 kbit/s and
// 44.1 kHz (417 bytes each).
std::vector<uint8_t> mp3(int frames) {
  Bytes b;
  b.text("ID3").fill(1, 3).fill(2).fill(3).fill(1, 20).fill(20, 0x11);
  for (int i = 0; i < frames; ++i) b.be(0xFFFB9000u, 4).fill(413, 0x22);
  return b.v;
}

std::vector<uint8_t> isoMedia(std::string_view brand, bool movie = true, bool openEnded = false) {
  Bytes b;
  b.be(20, 4).text("ftyp").text(brand).be(0, 4).text("isom");
  b.be(8, 4).text("free");
  b.be(openEnded ? 0 : 24, 4).text("mdat").fill(16, 0x44);
  if (movie) b.be(16, 4).text("moov").be(8, 4).text("mvhd");
  return b.v;
}

std::vector<uint8_t> riff(std::string_view form, uint32_t dataChunk) {
  Bytes b;
  b.text("RIFF").le(4 + 24 + 8 + 6, 4).text(form);
  b.text("fmt ").le(16, 4).fill(16, 1);
  b.text("data").le(dataChunk, 4).fill(5, 2).fill(1);  // 5 bytes and a pad byte
  return b.v;
}

std::vector<uint8_t> bmp(uint32_t size) {
  Bytes b;
  b.text("BM").le(size, 4).le(0, 4).le(54, 4);
  b.le(40, 4).le(2, 4).le(2, 4).le(1, 2).le(24, 2).le(0, 4).le(16, 4).fill(16);
  b.fill(16, 0x7F);  // two rows of two pixels, each row padded to 8 bytes
  return b.v;
}

std::vector<uint8_t> pdf(bool update) {
  Bytes b;
  b.text("%PDF-1.4\n1 0 obj\n<< >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n");
  if (update) b.text("2 0 obj\n<< /Changed true >>\nendobj\nxref\n0 1\ntrailer\n<< /Prev 9 >>\n%%EOF\r\n");
  return b.v;
}

// A ZIP of stored entries with its central directory and end record.
std::vector<uint8_t> zip(const std::vector<std::string>& names) {
  Bytes b, central;
  for (const std::string& name : names) {
    const uint64_t at = b.v.size();
    b.text("PK\x03\x04").le(20, 2).le(0, 2).le(0, 2).le(0, 4).le(0, 4).le(3, 4).le(3, 4);
    b.le(name.size(), 2).le(0, 2).text(name).text("abc");
    central.text("PK\x01\x02").le(20, 2).le(20, 2).fill(8).le(0, 4).le(3, 4).le(3, 4).le(name.size(), 2);
    central.le(0, 2).le(0, 2).le(0, 2).le(0, 2).le(0, 4).le(at, 4).text(name);
  }
  const uint64_t directory = b.v.size();
  b.add(central.v).text("PK\x05\x06").le(0, 4).le(names.size(), 2).le(names.size(), 2);
  b.le(central.v.size(), 4).le(directory, 4).le(2, 2).text("hi");
  return b.v;
}

struct Case {
  const char* what;
  std::string extension;
  std::vector<uint8_t> file;
  std::optional<uint64_t> length;  // nullopt: refused
  std::string named = {};          // the content's extension, when walked
};

TEST(StructureWalk, EachFormatEndsWhereItsStructureSays) {
  const auto docx = zip({"[Content_Types].xml", "word/document.xml"});
  const auto xlsx = zip({"[Content_Types].xml", "xl/workbook.xml"});
  const auto plain = zip({"a.txt", "word/b.txt"});
  const Case cases[] = {
      {"TIFF, little endian", "tif", tiff(true), 88},
      {"TIFF, big endian", "TIFF", tiff(false), 88},
      {"TIFF whose directory links to itself", "tif", tiff(true, true), 88},
      {"7z", "7z", sevenZip(true), 46},
      {"7z with a bad start header CRC", "7z", sevenZip(false), std::nullopt},
      {"SQLite", "db", sqlite(5), 3072},
      {"SQLite whose page count is stale", "db", sqlite(4), std::nullopt},
      {"MP3: tag and three frames", "mp3", mp3(3), 30 + 3 * 417},
      {"MP3 of one frame", "mp3", mp3(1), std::nullopt},
      {"MP4", "mp4", isoMedia("isom"), 68, "mp4"},
      {"MOV found by the generic record", "mp4", isoMedia("qt  "), 68, "mov"},
      {"HEIC", "heic", isoMedia("heic"), 68, "heic"},
      {"MP4 without a movie box", "mp4", isoMedia("isom", false), std::nullopt},
      {"MP4 whose media box runs to the end", "mp4", isoMedia("isom", true, true), std::nullopt},
      {"WAV", "wav", riff("WAVE", 5), 50},
      {"WebP form", "webp", riff("WEBP", 5), 50},
      {"WAV named AVI", "avi", riff("WAVE", 5), std::nullopt},
      {"WAV whose chunk overruns the form", "wav", riff("WAVE", 500), std::nullopt},
      {"BMP", "bmp", bmp(70), 70},
      {"BMP too small for its pixels", "bmp", bmp(60), std::nullopt},
      {"PDF", "pdf", pdf(false), pdf(false).size()},
      {"PDF with an incremental update", "pdf", pdf(true), pdf(true).size()},
      {"DOCX", "zip", docx, docx.size(), "docx"},
      {"XLSX by the docx record", "docx", xlsx, xlsx.size(), "xlsx"},
      {"ZIP without a content-types part", "zip", plain, plain.size(), "zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(hasFormatWalk(c.extension));
    test::MemoryDisk disk(1 << 20);
    const uint64_t at = 4099;  // no alignment
    std::copy(c.file.begin(), c.file.end(), disk.bytes.begin() + at);
    // After the file, bytes that continue no structure.
    std::fill(disk.bytes.begin() + at + static_cast<long>(c.file.size()), disk.bytes.begin() + at + c.file.size() + 64,
              0xA5);
    const auto walked = walkFormat(c.extension, test::viewOf(disk), at, 1 << 19);
    EXPECT_EQ(walked, c.length);
    if (!walked) continue;
    if (!c.named.empty()) {
      EXPECT_EQ(contentExtension(c.extension, test::viewOf(disk), at, *walked), c.named);
    }
    // One byte less to read: refused, or a shorter file (MP3 frames), never
    // a walk past the limit.
    const auto cut = walkFormat(c.extension, test::viewOf(disk), at, *walked - 1);
    if (cut) {
      EXPECT_LT(*cut, *walked);
    }
  }
}

}  // namespace
}  // namespace brindle
