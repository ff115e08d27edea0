/*
 * Wraps the system calls and hashing that a save's host files go through. It duplicates a
 * descriptor for reading back without moving access times, makes positional and sequential writes
 * that retry after interrupts, stamps times through futimens, and renders SHA-256 digests as
 * lower-case hex through OpenSSL's EVP interface. Each I/O call returns 0 or an errno instead of
 * throwing.
 */
#include "base/HostIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace brindle::hostio {

// The new descriptor shares the open file description, so O_NOATIME set on
// it holds for both; only the file's owner (or a privileged user) may set it.
int readBackDescriptor(int fd) {
  // F_DUPFD_CLOEXEC keeps the copy from passing to child processes.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return -1;
  const int flags = ::fcntl(copy, F_GETFL);
  // A descriptor not open for both reading and writing, or one whose flags refuse O_NOATIME,
  // yields no copy; the copy is closed first so no descriptor stays open.
  if ((flags & O_ACCMODE) != O_RDWR || ::fcntl(copy, F_SETFL, flags | O_NOATIME) != 0) {
    ::close(copy);
    return -1;
  }
  return copy;
}

int writeAll(int fd, std::span<const uint8_t> data, uint64_t offset) {
  const uint8_t* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    // pwrite leaves the file position alone, so the offset moves by hand: 10 of 16 bytes written
    // at 0 means the next call writes 6 at 10.
    const ssize_t n = ::pwrite(fd, p, left, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // A write that reports zero bytes would loop forever, so it counts as ENOSPC.
    if (n <= 0) return n < 0 ? errno : ENOSPC;
    p += n;
    offset += static_cast<uint64_t>(n);
    left -= static_cast<size_t>(n);
  }
  return 0;
}

int writeText(int fd, std::string_view text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : ENOSPC;
    done += static_cast<size_t>(n);
  }
  return 0;
}

int stampTimes(int fd, const std::optional<Timestamp>& accessed, const std::optional<Timestamp>& modified) {
  timespec times[2];
  auto put = [](timespec& t, const std::optional<Timestamp>& v) {
    t.tv_sec = v ? static_cast<time_t>(v->seconds) : 0;
    // UTIME_OMIT in tv_nsec makes futimens leave that time unchanged and ignore tv_sec.
    t.tv_nsec = v ? static_cast<long>(v->nanos) : UTIME_OMIT;
  };
  put(times[0], accessed);
  put(times[1], modified);
  return ::futimens(fd, times) == 0 ? 0 : errno;
}

}  // namespace brindle::hostio

namespace brindle::hostio {

namespace {
std::string hexOf(const unsigned char* digest, unsigned length) {
  static const char* digits = "0123456789abcdef";
  // Two hex digits per byte: SHA-256's 32 bytes give 64 characters.
  std::string out(size_t{length} * 2, '0');
  for (unsigned i = 0; i < length; ++i) {
    // High nibble first, so the byte 0xA7 becomes "a7".
    out[2 * i] = digits[digest[i] >> 4];
    out[2 * i + 1] = digits[digest[i] & 15];
  }
  return out;
}
}  // namespace

std::string finalDigestHex(EVP_MD_CTX* ctx) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(ctx, digest, &length);
  return hexOf(digest, length);
}

const EVP_MD* sha256Method() {
  // The static is initialised once; if the fetch returns null, the built-in EVP_sha256 is used
  // instead.
  static EVP_MD* method = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return method ? method : EVP_sha256();
}

std::string sha256Hex(std::span<const uint8_t> data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, sha256Method(), nullptr);
  return hexOf(digest, length);
}

}  // namespace brindle::hostio
