#include "fs/common/HostFile.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <cerrno>
#include <cstring>
#include <vector>

namespace brindle {

// The sha256 of a file as it is written. Small files are hashed as they
// come; past a few MiB the hashing moves to a thread of its own, so that it
// runs while the next data is read and written (hashing is as slow as the
// disk on these machines). At most a few buffers wait, so memory stays bounded.
struct HostFile::Hash {
  static constexpr uint64_t kAsyncFrom = 4 << 20;
  static constexpr size_t kMaxPending = 4;

  Hash() { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
  ~Hash() {
    finish();
    EVP_MD_CTX_free(ctx);
  }

  void update(const uint8_t* data, size_t n) {
    if (!worker.joinable() && seen + n < kAsyncFrom) {
      seen += n;
      EVP_DigestUpdate(ctx, data, n);
      return;
    }
    std::vector<uint8_t> buffer = take();
    buffer.assign(data, data + n);
    update(std::move(buffer));
  }

  // Takes the buffer over: hashed on the thread without another copy.
  void update(std::vector<uint8_t>&& buffer) {
    seen += buffer.size();
    if (!worker.joinable() && seen < kAsyncFrom) {
      EVP_DigestUpdate(ctx, buffer.data(), buffer.size());
      std::lock_guard lock(mutex);
      spare.push_back(std::move(buffer));
      return;
    }
    if (!worker.joinable()) {
      done = false;
      worker = std::thread([this] { run(); });
    }
    std::unique_lock lock(mutex);
    space.wait(lock, [this] { return pending.size() < kMaxPending; });
    pending.push_back(std::move(buffer));
    ready.notify_one();
  }

  // A buffer from those the hashing has finished with.
  std::vector<uint8_t> take() {
    std::lock_guard lock(mutex);
    if (spare.empty()) return {};
    std::vector<uint8_t> b = std::move(spare.back());
    spare.pop_back();
    return b;
  }

  // Waits for every queued buffer to be hashed.
  void finish() {
    if (!worker.joinable()) return;
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    ready.notify_one();
    worker.join();
  }

  std::string hex() {
    finish();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    EVP_MD_CTX_copy_ex(copy, ctx);
    EVP_DigestFinal_ex(copy, digest, &len);
    EVP_MD_CTX_free(copy);
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
      out += digits[digest[i] >> 4];
      out += digits[digest[i] & 15];
    }
    return out;
  }

 private:
  void run() {
    for (;;) {
      std::vector<uint8_t> buffer;
      {
        std::unique_lock lock(mutex);
        ready.wait(lock, [this] { return done || !pending.empty(); });
        if (pending.empty()) return;
        buffer = std::move(pending.front());
        pending.pop_front();
      }
      space.notify_one();
      EVP_DigestUpdate(ctx, buffer.data(), buffer.size());
      std::lock_guard lock(mutex);
      spare.push_back(std::move(buffer));
    }
  }

  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  uint64_t seen = 0;
  std::thread worker;
  std::mutex mutex;
  std::condition_variable ready, space;
  std::deque<std::vector<uint8_t>> pending;
  std::vector<std::vector<uint8_t>> spare;
  bool done = false;
};

std::unique_ptr<HostFile> HostFile::create(const std::filesystem::path& path, int& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  return std::unique_ptr<HostFile>(new HostFile(fd));
}

std::unique_ptr<HostFile> HostFile::createFor(const std::filesystem::path& path, SaveOutcome& outcome) {
  int error = 0;
  auto file = create(path, error);
  if (!file)
    outcome.reason = std::string("cannot create: ") + std::strerror(error);
  else
    outcome.created = true;
  return file;
}

HostFile::HostFile(int fd) : fd_(fd), hash_(std::make_unique<Hash>()) {}

HostFile::~HostFile() { close(); }

bool HostFile::write(std::span<const uint8_t> data) {
  if (closed_ || error_) return false;
  hash_->update(data.data(), data.size());
  return put(data);
}

bool HostFile::write(std::vector<uint8_t>&& buffer) {
  if (closed_ || error_) return false;
  if (!put(buffer)) return false;
  hash_->update(std::move(buffer));
  return true;
}

std::vector<uint8_t> HostFile::takeBuffer() { return hash_->take(); }

bool HostFile::put(std::span<const uint8_t> data) {
  if (!data.empty()) holeAtEnd_ = false;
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
  if (count > 0) holeAtEnd_ = true;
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
  // Only a hole at the end needs the length set; written bytes already give it.
  if (!error_ && holeAtEnd_ && ::ftruncate(fd_, static_cast<off_t>(written_)) != 0) error_ = errno;
  // After the last change of length, or the host would stamp its own time.
  if (!error_ && timesSet_ && !applyTimes()) error_ = errno;
  if (::close(fd_) != 0 && !error_) error_ = errno;
  return error_ == 0;
}

std::string HostFile::sha256() { return hash_->hex(); }

}  // namespace brindle
