// Structure walks of audio, video and the image formats built from boxes,
// chunks or directories: MP3 frames, ISO media boxes (MP4, MOV, HEIC), RIFF
// chunks (WAV, AVI, WebP), TIFF directories and the BMP header.
#include <cctype>
#include <cstdlib>
#include <set>
#include <vector>

#include "raw/FormatWalk.h"
#include "raw/WalkReader.h"

namespace brindle {

namespace {

using walk::Reader;

// The length of the MPEG audio frame whose header is `h`, or 0 when `h` is
// not one; `kind` gets the bits that stay the same from frame to frame.
uint64_t mpegFrameLength(uint32_t h, uint32_t& kind) {
  if ((h >> 21) != 0x7FF) return 0;
  const uint32_t version = (h >> 19) & 3, layer = (h >> 17) & 3, bitrateIndex = (h >> 12) & 15,
                 rateIndex = (h >> 10) & 3, padding = (h >> 9) & 1;
  if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return 0;
  static constexpr uint16_t kBitrates[5][15] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 layer I
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 layer II
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 layer III
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2/2.5 layer I
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2/2.5 layers II, III
  };
  static constexpr uint32_t kRates[3] = {44100, 48000, 32000};
  const bool mpeg1 = version == 3;
  const uint32_t rate = kRates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  const int row = mpeg1 ? 3 - static_cast<int>(layer) : layer == 3 ? 3 : 4;
  const uint64_t bitrate = uint64_t{kBitrates[row][bitrateIndex]} * 1000;
  kind = h & 0xFFFE0C00u;  // sync, version, layer, sample rate
  if (layer == 3) return (12 * bitrate / rate + padding) * 4;
  if (layer == 1 && !mpeg1) return 72 * bitrate / rate + padding;
  return 144 * bitrate / rate + padding;
}

// Printable four-character codes, as box and chunk types are.
bool isFourCc(Reader& r, uint64_t at) {
  for (uint64_t i = 0; i < 4; ++i) {
    const auto b = r.at(at + i);
    if (!b || *b < 0x20 || *b > 0x7E) return false;
  }
  return true;
}

std::string fourCc(Reader& r, uint64_t at) {
  std::string s;
  for (uint64_t i = 0; i < 4; ++i) s += static_cast<char>(r.at(at + i).value_or(0));
  return s;
}

const std::set<std::string>& topLevelBoxes() {
  static const std::set<std::string> boxes = {"ftyp", "moov", "mdat", "free", "skip", "wide", "uuid", "meta",
                                              "pdin", "moof", "mfra", "sidx", "styp", "ssix", "prft", "emsg",
                                              "pnot", "idat", "iinf", "iloc", "jumb", "mvex"};
  return boxes;
}

}  // namespace

std::optional<uint64_t> walkMp3(const VolumeView& volume, uint64_t start, uint64_t limit) {
  Reader r(volume, start, limit);
  uint64_t p = 0;
  if (r.is(0, "ID3")) {
    // The tag's size is syncsafe: four 7-bit bytes; a footer adds 10.
    const auto major = r.at(3), flags = r.at(5);
    if (!major || *major < 2 || *major > 4 || !flags) return std::nullopt;
    uint64_t size = 0;
    for (uint64_t i = 0; i < 4; ++i) {
      const auto b = r.at(6 + i);
      if (!b || (*b & 0x80)) return std::nullopt;
      size = size << 7 | *b;
    }
    p = 10 + size + ((*flags & 0x10) ? 10 : 0);
  }
  // Frames of one kind follow one another up to the first that is not one.
  uint32_t firstKind = 0;
  int frames = 0;
  for (;;) {
    const auto header = r.be(p, 4);
    if (!header) break;
    uint32_t kind = 0;
    const uint64_t length = mpegFrameLength(static_cast<uint32_t>(*header), kind);
    if (length < 4 || (frames > 0 && kind != firstKind) || p + length > r.limit()) break;
    firstKind = kind;
    ++frames;
    p += length;
  }
  if (frames < 2) return std::nullopt;
  if (r.is(p, "TAG") && p + 128 <= r.limit()) p += 128;  // an ID3v1 tag at the end
  return p;
}

bool isBoxFormat(const std::string& extension) {
  const std::string e = walk::lowered(extension);
  return e == "mp4" || e == "mov" || e == "m4a" || e == "m4v" || e == "3gp" || e == "heic" || e == "heif" ||
         e == "avif";
}

std::optional<uint64_t> walkIsoBoxes(const VolumeView& volume, uint64_t start, uint64_t limit) {
  Reader r(volume, start, limit);
  if (!r.is(4, "ftyp")) return std::nullopt;
  // Top-level boxes, each a size and a type (a size of 1: a 64-bit size
  // follows; 0: to the end of a file, which a carve cannot know), up to the
  // first bytes that are no such box. Media needs its description: a movie
  // box, a metadata box (HEIF) or movie fragments.
  uint64_t p = 0;
  bool described = false;
  for (int boxes = 0; boxes < 100000; ++boxes) {
    const auto size32 = r.be(p, 4);
    if (!size32 || !isFourCc(r, p + 4)) break;
    const std::string type = fourCc(r, p + 4);
    if (!topLevelBoxes().count(type) || (p == 0) != (type == "ftyp")) break;
    uint64_t size = *size32;
    if (size == 1) {
      const auto large = r.be(p + 8, 8);
      if (!large || *large < 16) return std::nullopt;
      size = *large;
    } else if (size == 0) {
      return std::nullopt;
    } else if (size < 8) {
      break;
    }
    if (size > r.limit() - p) return std::nullopt;
    if (type == "moov" || type == "meta" || type == "moof") described = true;
    p += size;
  }
  if (!described) return std::nullopt;
  return p;
}

std::string boxContentExtension(const std::string& extension, const VolumeView& volume, uint64_t start,
                                uint64_t length) {
  Reader r(volume, start, length);
  const std::string brand = fourCc(r, 8);
  if (brand == "qt  ") return "mov";
  if (brand == "heic" || brand == "heix" || brand == "heim" || brand == "heis" || brand == "mif1" ||
      brand == "msf1")
    return "heic";
  if (brand == "avif" || brand == "avis") return "avif";
  if (brand == "M4A " || brand == "M4B ") return "m4a";
  if (brand == "M4V ") return "m4v";
  if (brand.starts_with("3gp") || brand.starts_with("3g2")) return "3gp";
  if (brand == "isom" || brand == "iso2" || brand == "mp41" || brand == "mp42" || brand == "avc1" ||
      brand == "dash")
    return "mp4";
  return extension;
}

// "RIFF", the size of what follows, the form type, then chunks (a type, a
// size, the data padded to an even length) that fill the form exactly; the
// last chunk may leave its pad byte out of the size.
std::optional<uint64_t> walkRiff(const VolumeView& volume, uint64_t start, uint64_t limit, std::string_view form) {
  Reader r(volume, start, limit);
  if (!r.is(0, "RIFF") || !r.is(8, form)) return std::nullopt;
  const auto size = r.le(4, 4);
  if (!size || *size < 4 || 8 + *size > r.limit()) return std::nullopt;
  const uint64_t end = 8 + *size;
  uint64_t p = 12;
  while (p + 8 <= end) {
    const auto chunk = r.le(p + 4, 4);
    if (!chunk || !isFourCc(r, p)) return std::nullopt;
    p += 8 + *chunk + (*chunk & 1);
  }
  if (p != end && p != end + 1) return std::nullopt;
  return end;
}

namespace {

// Bytes per value of a TIFF field type; 0 for a type the walk does not know.
uint64_t tiffTypeSize(uint64_t type) {
  static constexpr uint8_t kSizes[14] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  return type < 14 ? kSizes[type] : type == 16 || type == 17 || type == 18 ? 8 : 0;
}

}  // namespace

std::optional<uint64_t> walkTiff(const VolumeView& volume, uint64_t start, uint64_t limit) {
  Reader r(volume, start, limit);
  bool little = false;
  if (r.is(0, std::string_view("II*\0", 4)))
    little = true;
  else if (!r.is(0, std::string_view("MM\0*", 4)))
    return std::nullopt;
  auto number = [&](uint64_t at, int bytes) { return little ? r.le(at, bytes) : r.be(at, bytes); };
  // The file ends at the furthest byte any directory refers to: the
  // directories themselves, values stored apart from their entries, and the
  // strips, tiles or thumbnail the offset and byte-count fields describe.
  uint64_t end = 8;
  bool image = false;
  const auto first = number(4, 4);
  if (!first || *first < 8) return std::nullopt;
  std::vector<uint64_t> queue{*first};
  std::set<uint64_t> seen;
  while (!queue.empty()) {
    const uint64_t at = queue.back();
    queue.pop_back();
    if (at < 8 || !seen.insert(at).second) continue;
    if (seen.size() > 1024) return std::nullopt;
    const auto count = number(at, 2);
    if (!count || *count == 0 || *count > 4096) return std::nullopt;
    const uint64_t directoryEnd = at + 2 + 12 * *count + 4;
    if (directoryEnd > r.limit()) return std::nullopt;
    end = std::max(end, directoryEnd);
    std::vector<uint64_t> offsets[3], lengths[3];  // strips, tiles, a JPEG thumbnail
    for (uint64_t i = 0; i < *count; ++i) {
      const uint64_t entry = at + 2 + 12 * i;
      const auto tag = number(entry, 2), type = number(entry + 2, 2), n = number(entry + 4, 4);
      if (!tag || !type || !n) return std::nullopt;
      const uint64_t size = tiffTypeSize(*type);
      if (size == 0) continue;
      if (*n > r.limit() / size) return std::nullopt;
      const uint64_t bytes = *n * size;
      uint64_t valueAt = entry + 8;
      if (bytes > 4) {
        const auto apart = number(entry + 8, 4);
        if (!apart || *apart + bytes > r.limit()) return std::nullopt;
        valueAt = *apart;
        end = std::max(end, valueAt + bytes);
      }
      auto values = [&](std::vector<uint64_t>& into) {
        if (*n > (1u << 20) || (size != 2 && size != 4)) return false;
        for (uint64_t k = 0; k < *n; ++k) {
          const auto v = number(valueAt + k * size, static_cast<int>(size));
          if (!v) return false;
          into.push_back(*v);
        }
        return true;
      };
      bool read = true;
      switch (*tag) {
        case 273: read = values(offsets[0]); break;  // strip offsets
        case 279: read = values(lengths[0]); break;  // strip byte counts
        case 324: read = values(offsets[1]); break;  // tile offsets
        case 325: read = values(lengths[1]); break;  // tile byte counts
        case 513: read = values(offsets[2]); break;  // JPEG thumbnail offset
        case 514: read = values(lengths[2]); break;  // JPEG thumbnail length
        case 330: case 34665: case 34853: case 40965:  // sub-, Exif, GPS and interoperability directories
          if (*n <= 64) read = values(queue);
          break;
        default: break;
      }
      if (!read) return std::nullopt;
    }
    for (int k = 0; k < 3; ++k) {
      const size_t pieces = std::min(offsets[k].size(), lengths[k].size());
      if (k < 2 && pieces > 0) image = true;
      for (size_t j = 0; j < pieces; ++j) {
        if (offsets[k][j] + lengths[k][j] > r.limit()) return std::nullopt;
        end = std::max(end, offsets[k][j] + lengths[k][j]);
      }
    }
    const auto next = number(directoryEnd - 4, 4);
    if (!next) return std::nullopt;
    if (*next != 0) queue.push_back(*next);
  }
  if (!image) return std::nullopt;
  return end;
}

std::optional<uint64_t> walkBmp(const VolumeView& volume, uint64_t start, uint64_t limit) {
  Reader r(volume, start, limit);
  if (!r.is(0, "BM")) return std::nullopt;
  const auto size = r.le(2, 4), dataAt = r.le(10, 4), header = r.le(14, 4);
  if (!size || !dataAt || !header || *size > r.limit()) return std::nullopt;
  static const std::set<uint64_t> kHeaderSizes = {12, 16, 40, 52, 56, 64, 108, 124};
  if (!kHeaderSizes.count(*header) || *dataAt < 14 + *header || *dataAt > *size) return std::nullopt;
  // The pixels of an uncompressed picture lie inside the file.
  if (*header >= 40) {
    const auto width = r.le(18, 4), height = r.le(22, 4), planes = r.le(26, 2), bits = r.le(28, 2),
               compression = r.le(30, 4);
    if (!width || !height || planes != 1u || !bits || !compression) return std::nullopt;
    static const std::set<uint64_t> kBits = {1, 2, 4, 8, 16, 24, 32};
    if (!kBits.count(*bits)) return std::nullopt;
    if (*compression == 0 || *compression == 3) {
      const uint64_t w = static_cast<uint64_t>(std::abs(int64_t{static_cast<int32_t>(*width)}));
      const uint64_t h = static_cast<uint64_t>(std::abs(int64_t{static_cast<int32_t>(*height)}));
      const uint64_t stride = (w * *bits + 31) / 32 * 4;
      if (h != 0 && stride > (*size - *dataAt) / h) return std::nullopt;
    }
  } else if (r.le(*header == 12 ? 22 : 26, 2) != 1u) {
    return std::nullopt;
  }
  return *size;
}

}  // namespace brindle
