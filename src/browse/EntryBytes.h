// The first bytes of a file of a parsed volume, in memory: for a preview and
// for small files the program reads itself (a recycle bin's index files).
// The file is written by its file system's own save into an anonymous
// in-memory file that cannot grow much past the limit, so no host file is
// made and a huge or damaged file costs little more than the limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "browse/BrowseModel.h"

namespace brindle {

// Up to `limit` bytes from the start of `file`'s data; nullopt when nothing
// could be read (not a file, or its save wrote nothing).
std::optional<std::vector<uint8_t>> readEntryHead(const BrowseModel& model, Entry file, size_t limit);

}  // namespace brindle
