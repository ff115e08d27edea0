// The few system calls every host file of a save goes through.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "fs/common/Times.h"

namespace brindle::hostio {

// Creates (or truncates) a regular file for writing, never through a link;
// -1 with errno set on failure.
int create(const std::filesystem::path& path);
// Writes all of `data` at `offset`; 0 or the errno of the failure.
int writeAll(int fd, std::span<const uint8_t> data, uint64_t offset);
// Access and modification times; an absent one is left as it is.
// 0 or the errno of the failure.
int stampTimes(int fd, const std::optional<Timestamp>& accessed, const std::optional<Timestamp>& modified);

}  // namespace brindle::hostio
