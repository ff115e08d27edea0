/*
 * Walks the structure of JPEG, PNG and GIF files byte by byte through a walk::Reader bounded by
 * the limit, returning the offset just past the file's last byte or nullopt at the first byte that
 * breaks the format or cannot be read. walkFor maps a lowercased extension to one of these walks
 * or to those in MediaWalks.cpp. hasFormatWalk and walkFormat both go through walkFor, so they
 * always agree on which extensions have a walk.
 */
#include "raw/FormatWalk.h"

#include "raw/WalkReader.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <vector>

namespace brindle {

namespace {

using walk::Reader;
using walk::crcTable;

}  // namespace

std::optional<uint64_t> walkJpeg(const VolumeView& volume, uint64_t start, uint64_t limit) {
  Reader r(volume, start, limit);
  if (r.at(0) != 0xFF || r.at(1) != 0xD8) return std::nullopt;
  uint64_t p = 2;
  bool scanned = false;  // an image has scan data before its EOI
  for (;;) {
    if (r.at(p) != 0xFF) return std::nullopt;
    while (r.at(p + 1) == 0xFF) ++p;  // fill bytes
    const auto marker = r.at(p + 1);
    if (!marker) return std::nullopt;
    p += 2;
    if (*marker == 0xD9) return scanned ? std::optional<uint64_t>(p) : std::nullopt;  // EOI of the main image
    if ((*marker >= 0xD0 && *marker <= 0xD7) || *marker == 0x01) continue;  // RSTn, TEM: no length
    if (*marker == 0x00 || *marker == 0xD8) return std::nullopt;
    // The length counts its own two bytes but not the marker, so adding it lands on the next
    // marker: a segment with length 16 whose length field starts at 4 moves p to 20.
    const auto length = r.be(p, 2);
    if (!length || *length < 2) return std::nullopt;
    p += *length;
    if (*marker != 0xDA) continue;
    scanned = true;
    // Entropy-coded data after SOS: up to the next marker that is neither a
    // stuffed zero nor a restart marker.
    for (;;) {
      const auto b = r.at(p);
      if (!b) return std::nullopt;
      if (*b != 0xFF) {
        ++p;
        continue;
      }
      const auto next = r.at(p + 1);
      if (!next) return std::nullopt;
      // FF00 is a stuffed data byte and FFD0 to FFD7 are restart markers; both stay inside the
      // scan.
      if (*next == 0x00 || (*next >= 0xD0 && *next <= 0xD7)) {
        p += 2;
        continue;
      }
      // A run of FF is fill, so step one byte at a time and let the last FF pair with the marker
      // byte.
      if (*next == 0xFF) {
        ++p;
        continue;
      }
      // p still points at the marker's FF, which the outer loop expects.
      break;  // a marker: the walk goes on from it
    }
  }
}

std::optional<uint64_t> walkPng(const VolumeView& volume, uint64_t start, uint64_t limit) {
  Reader r(volume, start, limit);
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  for (uint64_t i = 0; i < 8; ++i)
    if (r.at(i) != kSignature[i]) return std::nullopt;
  uint64_t p = 8;
  const auto& table = crcTable();
  for (bool first = true;; first = false) {
    const auto length = r.be(p, 4);
    // A chunk takes 12 bytes plus its data (length, type, CRC). An IHDR of length 13 needs 25
    // bytes from p.
    if (!length || *length > 0x7FFFFFFFu || p + 12 + *length > r.limit()) return std::nullopt;
    std::array<uint8_t, 4> type{};
    uint32_t crc = 0xFFFFFFFFu;
    // The CRC covers the type and the data but not the length field.
    for (uint64_t i = 0; i < 4 + uint64_t{*length}; ++i) {
      const auto b = r.at(p + 4 + i);
      if (!b) return std::nullopt;
      if (i < 4) {
        if (!std::isalpha(*b)) return std::nullopt;
        type[i] = *b;
      }
      crc = table[(crc ^ *b) & 0xFF] ^ (crc >> 8);
    }
    const auto stored = r.be(p + 8 + *length, 4);
    if (!stored || *stored != (crc ^ 0xFFFFFFFFu)) return std::nullopt;
    // IHDR must come first; any chunk may end the walk once its CRC holds.
    if (first && !(type == std::array<uint8_t, 4>{'I', 'H', 'D', 'R'})) return std::nullopt;
    p += 12 + *length;
    // p already stands past IEND's CRC, so it is the file's length.
    if (type == std::array<uint8_t, 4>{'I', 'E', 'N', 'D'}) return p;
  }
}

std::optional<uint64_t> walkGif(const VolumeView& volume, uint64_t start, uint64_t limit) {
  Reader r(volume, start, limit);
  static constexpr char kHead[] = "GIF8";
  for (uint64_t i = 0; i < 4; ++i)
    if (r.at(i) != static_cast<uint8_t>(kHead[i])) return std::nullopt;
  if ((r.at(4) != '7' && r.at(4) != '9') || r.at(5) != 'a') return std::nullopt;
  const auto packed = r.at(10);
  if (!packed) return std::nullopt;
  // The 6-byte header and the 7-byte screen descriptor come before any table.
  uint64_t p = 13;
  // 2^(n+1) RGB triples: a size field of 7 gives 3 << 8 = 768 bytes.
  if (*packed & 0x80) p += 3u << ((*packed & 7) + 1);  // the global colour table
  // Sub-blocks: a size byte, that many bytes, until a size of 0.
  auto skipSubBlocks = [&r](uint64_t& at) {
    for (;;) {
      const auto size = r.at(at);
      if (!size) return false;
      ++at;
      if (*size == 0) return true;
      at += *size;
    }
  };
  for (;;) {
    const auto block = r.at(p);
    if (!block) return std::nullopt;
    if (*block == 0x3B) return p + 1;  // the trailer
    if (*block == 0x21) {              // an extension: its label, then sub-blocks
      p += 2;
      if (!skipSubBlocks(p)) return std::nullopt;
    } else if (*block == 0x2C) {  // an image: descriptor, local colour table, LZW size, data
      // The image descriptor is 10 bytes counting its 0x2C; byte 9 holds its flags and table size.
      const auto local = r.at(p + 9);
      if (!local) return std::nullopt;
      p += 10;
      if (*local & 0x80) p += 3u << ((*local & 7) + 1);
      ++p;  // LZW minimum code size
      if (!skipSubBlocks(p)) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
}

namespace {

using Walk = std::optional<uint64_t> (*)(const VolumeView&, uint64_t, uint64_t);

// Captureless lambdas convert to Walk, which fixes each RIFF form type for the shared walkRiff.
Walk walkFor(const std::string& extension) {
  const std::string e = walk::lowered(extension);
  if (e == "jpg" || e == "jpeg") return walkJpeg;
  if (e == "png") return walkPng;
  if (e == "gif") return walkGif;
  if (e == "tif" || e == "tiff") return walkTiff;
  if (e == "bmp") return walkBmp;
  if (e == "zip" || e == "docx" || e == "xlsx" || e == "pptx") return walkZip;
  if (e == "pdf") return walkPdf;
  if (e == "7z") return walk7z;
  if (e == "db" || e == "sqli" || e == "sqlite") return walkSqlite;
  if (e == "mp3") return walkMp3;
  if (isBoxFormat(e)) return walkIsoBoxes;
  if (e == "wav") return [](const VolumeView& v, uint64_t s, uint64_t l) { return walkRiff(v, s, l, "WAVE"); };
  if (e == "avi") return [](const VolumeView& v, uint64_t s, uint64_t l) { return walkRiff(v, s, l, "AVI "); };
  if (e == "webp") return [](const VolumeView& v, uint64_t s, uint64_t l) { return walkRiff(v, s, l, "WEBP"); };
  // nullptr is how hasFormatWalk tells that no walk exists.
  return nullptr;
}

}  // namespace

bool hasFormatWalk(const std::string& extension) { return walkFor(extension) != nullptr; }

std::optional<uint64_t> walkFormat(const std::string& extension, const VolumeView& volume, uint64_t start,
                                   uint64_t limit) {
  const Walk walk = walkFor(extension);
  return walk ? walk(volume, start, limit) : std::nullopt;
}

}  // namespace brindle
