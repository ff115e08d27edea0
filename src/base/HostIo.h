// The few system calls every host file of a save goes through.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <openssl/evp.h>

#include "base/Times.h"

namespace brindle::hostio {

// A second descriptor of the file to read it back with, without moving its
// access time; -1 when the host does not allow that.
int readBackDescriptor(int fd);
// Writes all of `data` at `offset`; 0 or the errno of the failure.
int writeAll(int fd, std::span<const uint8_t> data, uint64_t offset);
// Writes all of `text` where the descriptor stands; 0 or the errno of the failure.
int writeText(int fd, std::string_view text);
// Access and modification times; an absent one is left as it is.
// 0 or the errno of the failure.
int stampTimes(int fd, const std::optional<Timestamp>& accessed, const std::optional<Timestamp>& modified);
// The digest of everything hashed so far, in lower-case hex; `ctx` goes on unchanged.
std::string digestHex(EVP_MD_CTX* ctx);

}  // namespace brindle::hostio
