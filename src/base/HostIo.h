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
// The digest of everything hashed in `ctx`, in lower-case hex; the hashing
// in `ctx` ends there.
std::string finalDigestHex(EVP_MD_CTX* ctx);
// SHA-256, fetched once: looking the method up for every file costs more
// than hashing a small one.
const EVP_MD* sha256Method();
// The sha256 of a whole buffer, in lower-case hex.
std::string sha256Hex(std::span<const uint8_t> data);

}  // namespace brindle::hostio
