#include "fs/common/HostFile.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace brindle {

struct HostFile::Hash {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Hash() { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
  ~Hash() { EVP_MD_CTX_free(ctx); }
  void update(const void* data, size_t n) { EVP_DigestUpdate(ctx, data, n); }
};

std::unique_ptr<HostFile> HostFile::create(const std::filesystem::path& path, int& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  return std::unique_ptr<HostFile>(new HostFile(fd));
}

HostFile::HostFile(int fd) : fd_(fd), hash_(std::make_unique<Hash>()) {}

HostFile::~HostFile() { close(); }

bool HostFile::write(std::span<const uint8_t> data) {
  if (closed_ || error_) return false;
  hash_->update(data.data(), data.size());
  const uint8_t* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::pwrite(fd_, p, left, static_cast<off_t>(written_));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? errno : ENOSPC;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
    written_ += static_cast<uint64_t>(n);
  }
  return true;
}

bool HostFile::writeZeros(uint64_t count) {
  if (closed_ || error_) return false;
  static const std::vector<uint8_t> zeros(1 << 16, 0);
  for (uint64_t left = count; left > 0;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
    hash_->update(zeros.data(), n);
    left -= n;
  }
  written_ += count;  // the file's final length makes the hole
  return true;
}

bool HostFile::setTimes(const std::optional<Timestamp>& accessed, const std::optional<Timestamp>& modified) {
  if (closed_) return false;
  accessed_ = accessed;
  modified_ = modified;
  timesSet_ = true;
  return true;
}

bool HostFile::applyTimes() {
  timespec times[2];
  auto put = [](timespec& t, const std::optional<Timestamp>& v) {
    if (v) {
      t.tv_sec = static_cast<time_t>(v->seconds);
      t.tv_nsec = static_cast<long>(v->nanos);
    } else {
      t.tv_sec = 0;
      t.tv_nsec = UTIME_OMIT;
    }
  };
  put(times[0], accessed_);
  put(times[1], modified_);
  return ::futimens(fd_, times) == 0;
}

bool HostFile::close() {
  if (closed_) return error_ == 0;
  closed_ = true;
  if (!error_ && ::ftruncate(fd_, static_cast<off_t>(written_)) != 0) error_ = errno;
  // After the last change of length, or the host would stamp its own time.
  if (!error_ && timesSet_ && !applyTimes()) error_ = errno;
  if (::close(fd_) != 0 && !error_) error_ = errno;
  return error_ == 0;
}

std::string HostFile::sha256() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  EVP_MD_CTX_copy_ex(copy, hash_->ctx);
  EVP_DigestFinal_ex(copy, digest, &len);
  EVP_MD_CTX_free(copy);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

}  // namespace brindle
