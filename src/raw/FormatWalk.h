// Where a carved file really ends, from its own structure, for formats
// whose end signature alone cannot tell: a JPEG's markers (an embedded
// thumbnail's EOI lies inside a segment and is skipped with it), a PNG's
// chunks with their CRCs, a GIF's blocks and sub-blocks. Each walk reads
// through the volume and gives up (nullopt) at the first byte that breaks
// the format or at the limit. A ZIP runs to its end record and comment; a
// PDF to its last %%EOF (incremental updates included).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "disk/VolumeView.h"

namespace brindle {

// Whether a walk exists for a settings record's extension ("jpg", "jpeg",
// "png", "gif", "zip", "pdf"; letter case ignored).
bool hasFormatWalk(const std::string& extension);

// The length of the file of that format starting at `start`, reading no
// more than `limit` bytes; nullopt when its structure does not hold.
std::optional<uint64_t> walkFormat(const std::string& extension, const VolumeView& volume, uint64_t start,
                                   uint64_t limit);

// Each walk on its own.
std::optional<uint64_t> walkJpeg(const VolumeView& volume, uint64_t start, uint64_t limit);
std::optional<uint64_t> walkPng(const VolumeView& volume, uint64_t start, uint64_t limit);
std::optional<uint64_t> walkGif(const VolumeView& volume, uint64_t start, uint64_t limit);
// Local headers, the central directory, the end record and its comment
// (ZIP64 records passed over); a file using data descriptors is not walked.
std::optional<uint64_t> walkZip(const VolumeView& volume, uint64_t start, uint64_t limit);
// The last "%%EOF" and its end of line before the next "%PDF-".
std::optional<uint64_t> walkPdf(const VolumeView& volume, uint64_t start, uint64_t limit);

}  // namespace brindle
