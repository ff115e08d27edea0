// Where a carved file really ends, from its own structure, for formats
// whose end signature alone cannot tell (a JPEG's embedded thumbnail has
// its own EOI; a GIF's data may hold its trailer's bytes) or that have no
// end signature at all (sizes and directories say where they end). Each
// walk reads through the volume and gives up (nullopt) at the first byte
// that breaks the format or at the limit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "disk/VolumeView.h"

namespace brindle {

// Whether a walk exists for a settings record's extension (jpg/jpeg, png,
// gif, tif/tiff, bmp, webp, heic, pdf, zip and docx/xlsx/pptx, 7z,
// db/sqlite, mp3, wav, avi, mp4/mov; letter case ignored).
bool hasFormatWalk(const std::string& extension);

// The length of the file of that format starting at `start`, reading no
// more than `limit` bytes; nullopt when its structure does not hold.
std::optional<uint64_t> walkFormat(const std::string& extension, const VolumeView& volume, uint64_t start,
                                   uint64_t limit);

// The extension a walked file's content calls for: a ZIP holding an Office
// document's parts is a docx, xlsx or pptx; an ISO media file is named after
// its brand (mov, heic, m4a, ...). Otherwise `extension` itself.
std::string contentExtension(const std::string& extension, const VolumeView& volume, uint64_t start,
                             uint64_t length);

// Each walk on its own.
std::optional<uint64_t> walkJpeg(const VolumeView& volume, uint64_t start, uint64_t limit);
std::optional<uint64_t> walkPng(const VolumeView& volume, uint64_t start, uint64_t limit);
std::optional<uint64_t> walkGif(const VolumeView& volume, uint64_t start, uint64_t limit);
// Directories, out-of-line values, strips and tiles (either byte order).
std::optional<uint64_t> walkTiff(const VolumeView& volume, uint64_t start, uint64_t limit);
// The file size of the header, when the header and pixels agree with it.
std::optional<uint64_t> walkBmp(const VolumeView& volume, uint64_t start, uint64_t limit);
// Local headers, the central directory, the end record and its comment
// (ZIP64 records passed over); a file using data descriptors is not walked.
std::optional<uint64_t> walkZip(const VolumeView& volume, uint64_t start, uint64_t limit);
// The "%%EOF" and its end of line that no incremental update follows,
// before the next "%PDF-".
std::optional<uint64_t> walkPdf(const VolumeView& volume, uint64_t start, uint64_t limit);
// The start header (CRC-checked) to the end of the CRC-checked next header.
std::optional<uint64_t> walk7z(const VolumeView& volume, uint64_t start, uint64_t limit);
// Page size times the header's page count, when the header says it holds.
std::optional<uint64_t> walkSqlite(const VolumeView& volume, uint64_t start, uint64_t limit);
// An ID3v2 tag, MPEG audio frames of one kind (two at least), an ID3v1 tag.
std::optional<uint64_t> walkMp3(const VolumeView& volume, uint64_t start, uint64_t limit);
// Top-level boxes from "ftyp" on; a movie, metadata or fragment box needed.
bool isBoxFormat(const std::string& extension);
std::optional<uint64_t> walkIsoBoxes(const VolumeView& volume, uint64_t start, uint64_t limit);
std::string boxContentExtension(const std::string& extension, const VolumeView& volume, uint64_t start,
                                uint64_t length);
// A RIFF of the form type `form` ("WAVE", "AVI ", "WEBP") whose chunks fill it.
std::optional<uint64_t> walkRiff(const VolumeView& volume, uint64_t start, uint64_t limit, std::string_view form);

}  // namespace brindle
