// Structure walks of archives, documents and databases: ZIP (and the
// documents built on it), PDF, 7z and SQLite.
#include <cctype>

#include "raw/FormatWalk.h"
#include "raw/WalkReader.h"

namespace brindle {

namespace {

using walk::Reader;

// Whether the bytes at `at` begin an incremental update of a PDF: after
// white space, "N G obj", "xref" or a comment other than a PDF's start.
bool updateFollows(Reader& r, uint64_t at) {
  for (int n = 0; n < 64; ++n) {
    const auto b = r.at(at);
    if (!b) return false;
    if (*b != ' ' && *b != '\r' && *b != '\n' && *b != '\t') break;
    ++at;
  }
  if (r.is(at, "xref")) return true;
  if (r.at(at) == '%') return !r.is(at, "%PDF-") && !r.is(at, "%%EOF");
  auto digits = [&r](uint64_t& p) {
    uint64_t n = 0;
    while (n < 12 && r.at(p) && std::isdigit(*r.at(p))) ++p, ++n;
    return n > 0;
  };
  if (!digits(at) || r.at(at) != ' ') return false;
  ++at;
  if (!digits(at)) return false;
  while (r.at(at) == ' ') ++at;
  return r.is(at, "obj");
}

}  // namespace

std::optional<uint64_t> walkZip(const VolumeView& volume, uint64_t start, uint64_t limit) {
  Reader r(volume, start, limit);
  uint64_t p = 0;
  bool local = false;
  for (;;) {
    if (!r.is(p, "PK")) return std::nullopt;
    const auto kind = r.le(p + 2, 2);
    if (!kind) return std::nullopt;
    if (*kind == 0x0403) {  // a local file header and its data
      const auto flags = r.le(p + 6, 2), packed = r.le(p + 18, 4), name = r.le(p + 26, 2), extra = r.le(p + 28, 2);
      if (!flags || !packed || !name || !extra) return std::nullopt;
      // With a data descriptor the sizes come after the data: no walk.
      if (*flags & 0x08) return std::nullopt;
      p += 30 + *name + *extra + *packed;
      local = true;
    } else if (*kind == 0x0201) {  // a central directory header
      const auto name = r.le(p + 28, 2), extra = r.le(p + 30, 2), comment = r.le(p + 32, 2);
      if (!name || !extra || !comment) return std::nullopt;
      p += 46 + *name + *extra + *comment;
    } else if (*kind == 0x0606) {  // the ZIP64 end record
      const auto size = r.le(p + 4, 8);
      if (!size || *size > r.limit()) return std::nullopt;
      p += 12 + *size;
    } else if (*kind == 0x0706) {  // the ZIP64 locator
      p += 20;
    } else if (*kind == 0x0605) {  // the end record and its comment
      const auto comment = r.le(p + 20, 2);
      if (!comment || !local || p + 22 + *comment > r.limit()) return std::nullopt;
      return p + 22 + *comment;
    } else {
      return std::nullopt;
    }
  }
}

std::optional<uint64_t> walkPdf(const VolumeView& volume, uint64_t start, uint64_t limit) {
  Reader r(volume, start, limit);
  if (!r.is(0, "%PDF-")) return std::nullopt;
  // A "%%EOF" and its end of line ends the file unless an incremental update
  // follows it (an object, a cross-reference section or a comment), which
  // ends at a later "%%EOF". The next PDF's start ends the search.
  for (uint64_t p = 5;; ++p) {
    const auto b = r.at(p);
    if (!b) return std::nullopt;
    if (*b != '%') continue;
    if (r.is(p, "%PDF-")) return std::nullopt;
    if (!r.is(p, "%%EOF")) continue;
    uint64_t after = p + 5;
    if (r.at(after) == '\r') ++after;
    if (r.at(after) == '\n') ++after;
    if (!updateFollows(r, after)) return after;
    p = after - 1;
  }
}

std::optional<uint64_t> walk7z(const VolumeView& volume, uint64_t start, uint64_t limit) {
  Reader r(volume, start, limit);
  if (!r.is(0, "7z\xBC\xAF\x27\x1C") || r.at(6) != 0) return std::nullopt;
  // The start header: the next header's offset (after these 32 bytes), its
  // size and CRC, all under the start header's own CRC.
  bool readable = false;
  const uint32_t startCrc = walk::crc32Of(r, 12, 20, readable);
  if (!readable || r.le(8, 4) != startCrc) return std::nullopt;
  const auto offset = r.le(12, 8), size = r.le(20, 8), crc = r.le(28, 4);
  if (!offset || !size || *size == 0 || *offset > r.limit() || *size > r.limit() - *offset ||
      32 + *offset + *size > r.limit())
    return std::nullopt;
  if (walk::crc32Of(r, 32 + *offset, *size, readable) != *crc || !readable) return std::nullopt;
  return 32 + *offset + *size;
}

std::optional<uint64_t> walkSqlite(const VolumeView& volume, uint64_t start, uint64_t limit) {
  Reader r(volume, start, limit);
  if (!r.is(0, std::string_view("SQLite format 3\0", 16))) return std::nullopt;
  const auto pageField = r.be(16, 2);
  if (!pageField) return std::nullopt;
  const uint64_t pageSize = *pageField == 1 ? 65536 : *pageField;
  if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0) return std::nullopt;
  // The payload fractions are fixed numbers in every database.
  if (r.at(21) != 64 || r.at(22) != 32 || r.at(23) != 32) return std::nullopt;
  // The page count in the header holds when the change counter equals the
  // "version valid for" number (older writers left it stale).
  const auto changes = r.be(24, 4), pages = r.be(28, 4), validFor = r.be(92, 4);
  if (!changes || !pages || !validFor || *pages == 0 || *changes != *validFor) return std::nullopt;
  const uint64_t length = pageSize * *pages;
  if (length > r.limit()) return std::nullopt;
  return length;
}

namespace {

// What a ZIP's part names say it is: an Office document has a
// "[Content_Types].xml" part and its body under word/, xl/ or ppt/.
std::string zipContentExtension(const VolumeView& volume, uint64_t start, uint64_t length) {
  Reader r(volume, start, length);
  bool contentTypes = false;
  std::string office;
  uint64_t p = 0;
  for (int entries = 0; entries < 65536 && r.is(p, "PK\x03\x04"); ++entries) {
    const auto packed = r.le(p + 18, 4), name = r.le(p + 26, 2), extra = r.le(p + 28, 2);
    if (!packed || !name || !extra) break;
    std::string text;
    for (uint64_t i = 0; i < *name; ++i) {
      const auto b = r.at(p + 30 + i);
      if (!b) break;
      text += static_cast<char>(*b);
    }
    if (text == "[Content_Types].xml") contentTypes = true;
    if (office.empty()) {
      if (text.starts_with("word/")) office = "docx";
      if (text.starts_with("xl/")) office = "xlsx";
      if (text.starts_with("ppt/")) office = "pptx";
    }
    p += 30 + *name + *extra + *packed;
  }
  return contentTypes ? office : std::string();
}

}  // namespace

std::string contentExtension(const std::string& extension, const VolumeView& volume, uint64_t start,
                             uint64_t length) {
  const std::string e = walk::lowered(extension);
  if (e == "zip" || e == "docx" || e == "xlsx" || e == "pptx") {
    const std::string office = zipContentExtension(volume, start, length);
    return office.empty() ? extension : office;
  }
  if (isBoxFormat(e)) return boxContentExtension(extension, volume, start, length);
  return extension;
}

}  // namespace brindle
