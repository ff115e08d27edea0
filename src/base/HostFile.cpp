#include "base/HostFile.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/HostIo.h"
#include "base/Job.h"

namespace brindle {

using hostio::sha256Method;

// The sha256 of a file as it is written. Small files are hashed as they
// come; past a few MiB the hashing moves to a thread of its own, so that it
// runs while the next data is read and written (hashing is as slow as the
// disk on these machines). At most a few buffers wait, so memory stays bounded.
struct HostFile::Hash {
  // The same size at which a save's writer takes the hashing aside.
  static constexpr uint64_t kAsyncFrom = kSideHashFrom;
  static constexpr size_t kMaxPending = 4;

  ~Hash() {
    finish();
    if (ctx) EVP_MD_CTX_free(ctx);
  }

  // The hashing state, made at the first use: a small file of a save is
  // hashed by the writer, and never needs one here.
  EVP_MD_CTX* state() {
    if (!ctx) {
      ctx = EVP_MD_CTX_new();
      EVP_DigestInit_ex(ctx, sha256Method(), nullptr);
    }
    return ctx;
  }

  void update(const uint8_t* data, size_t n) {
    if (!worker.joinable() && seen + n < kAsyncFrom) {
      seen += n;
      EVP_DigestUpdate(state(), data, n);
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
      EVP_DigestUpdate(state(), buffer.data(), buffer.size());
      std::lock_guard lock(mutex);
      spare.push_back(std::move(buffer));
      return;
    }
    if (!worker.joinable()) {
      state();
      done = false;
      worker = std::thread([this] { run(); });
    }
    std::unique_lock lock(mutex);
    space.wait(lock, [this] { return pending.size() < kMaxPending; });
    pending.push_back(std::move(buffer));
    ready.notify_one();
  }

  // A buffer the caller is done with, kept for take().
  void recycle(std::vector<uint8_t>&& buffer) {
    std::lock_guard lock(mutex);
    if (spare.size() < kMaxPending) spare.push_back(std::move(buffer));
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

  // The digest: the hashing ends here.
  std::string hex() {
    finish();
    if (digest.empty()) digest = hostio::finalDigestHex(state());
    return digest;
  }

  uint64_t hashed() const { return seen; }

  // Hands the state over (for the side hashing of a save); the hash here
  // starts anew.
  EVP_MD_CTX* release() {
    finish();
    EVP_MD_CTX* taken = state();
    ctx = nullptr;
    return taken;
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
        pending.erase(pending.begin());
      }
      space.notify_one();
      EVP_DigestUpdate(ctx, buffer.data(), buffer.size());
      std::lock_guard lock(mutex);
      spare.push_back(std::move(buffer));
    }
  }

  EVP_MD_CTX* ctx = nullptr;
  std::string digest;
  uint64_t seen = 0;
  std::thread worker;
  std::mutex mutex;
  std::condition_variable ready, space;
  std::vector<std::vector<uint8_t>> pending;  // a few at most: no deque, which allocates up front
  std::vector<std::vector<uint8_t>> spare;
  bool done = false;
};

std::unique_ptr<HostFile> HostFile::create(const HostPlace& place, int& error) {
  const int fd = place.create();
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  return std::unique_ptr<HostFile>(new HostFile(fd, place));
}

bool SaveTarget::stopRequested() const { return job && job->stopRequested(); }

std::unique_ptr<HostFile> HostFile::createFor(const SaveTarget& target, SaveOutcome& outcome) {
  if (HostWriter* writer = target.writer) {
    auto file = std::unique_ptr<HostFile>(new HostFile(-1, target.place));
    file->writer_ = writer;
    file->hasher_ = &writer->hasher();
    file->outcome_ = &outcome;
    file->stop_ = target.job ? &target.job->stopFlag() : nullptr;
    outcome.created = true;  // until the writer says otherwise
    return file;
  }
  int error = 0;
  auto file = create(target.place, error);
  if (!file) {
    outcome.reason = std::string("cannot create: ") + std::strerror(error);
  } else {
    outcome.created = true;
    file->stop_ = target.job ? &target.job->stopFlag() : nullptr;
  }
  return file;
}

HostFile::HostFile(int fd, HostPlace place) : fd_(fd), hash_(std::make_unique<Hash>()), place_(std::move(place)) {}

HostFile::~HostFile() { close(); }

bool HostFile::write(std::span<const uint8_t> data) {
  if (closed_ || error_) return false;
  const uint64_t at = written_;
  if (!put(data)) return false;
  if (!hashGone_.empty() || writer_) return true;  // a staged file is hashed by the writer
  if (sideHashing(data.size()))
    hasher_->range(job_, at, data.size());
  else
    hash_->update(data.data(), data.size());
  return true;
}

bool HostFile::write(std::vector<uint8_t>&& buffer) {
  if (closed_ || error_) return false;
  if (writer_ && staged_.empty() && buffer.size() <= HostWriter::kStageLimit) {
    // The first piece of a small file becomes the stage itself, uncopied.
    if (!buffer.empty()) holeAtEnd_ = false;
    written_ += buffer.size();
    staged_ = std::move(buffer);
    return true;
  }
  const uint64_t at = written_;
  if (!put(buffer)) return false;
  if (!hashGone_.empty() || writer_) {  // a staged file is hashed by the writer
    hash_->recycle(std::move(buffer));
    return true;
  }
  if (sideHashing(buffer.size())) {
    hasher_->range(job_, at, buffer.size());
    hash_->recycle(std::move(buffer));  // the read-back needs no copy of it
  } else {
    hash_->update(std::move(buffer));
  }
  return true;
}

// Past a few MiB of a file on the host, during a save, the hashing moves to
// the writer's read-back thread.
bool HostFile::sideHashing(uint64_t next) {
  if (job_) return true;
  if (!hasher_ || writer_ || fd_ < 0 || hash_->hashed() + next < kSideHashFrom) return false;
  const int readFd = hostio::readBackDescriptor(fd_);
  if (readFd < 0) {
    hasher_ = nullptr;  // hashed here, as without a writer
    return false;
  }
  sideResult_ = std::make_shared<PendingWrite>();
  sideResult_->created = true;
  job_ = hasher_->start(hash_->release(), readFd, sideResult_, stop_);
  return true;
}

std::vector<uint8_t> HostFile::takeBuffer() { return hash_->take(); }

bool HostFile::materialize() {
  writer_ = nullptr;
  fd_ = place_.create();
  if (fd_ < 0) {
    error_ = errno;
    outcome_->created = false;
    outcome_->reason = std::string("cannot create: ") + std::strerror(error_);
    return false;
  }
  hash_->update(staged_.data(), staged_.size());  // what the writer would have hashed
  error_ = hostio::writeAll(fd_, staged_, 0);
  std::vector<uint8_t>().swap(staged_);
  return error_ == 0;
}

bool HostFile::put(std::span<const uint8_t> data) {
  if (!data.empty()) holeAtEnd_ = false;
  if (writer_) {
    if (staged_.size() + data.size() <= HostWriter::kStageLimit) {
      staged_.insert(staged_.end(), data.begin(), data.end());
      written_ += data.size();
      return true;
    }
    if (!materialize()) return false;
  }
  error_ = hostio::writeAll(fd_, data, written_);
  if (error_) return false;
  written_ += data.size();
  return true;
}

bool HostFile::writeZeros(uint64_t count) {
  if (closed_ || error_) return false;
  static const std::vector<uint8_t> zeros(1 << 16, 0);
  if (writer_ && staged_.size() + count <= HostWriter::kStageLimit) {
    for (uint64_t left = count; left > 0;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
      staged_.insert(staged_.end(), zeros.begin(), zeros.begin() + static_cast<std::ptrdiff_t>(n));
      left -= n;
    }
    written_ += count;
    return true;
  }
  if (writer_ && !materialize()) return false;
  hashHole(count);
  written_ += count;  // the file's final length makes the hole
  if (count > 0) holeAtEnd_ = true;
  return true;
}

// A hole is hashed as the zeros it reads as, without reading it back, up
// to a bound: past it, and once the save is stopped, the file gets no sha256
// rather than a wait of hours.
void HostFile::hashHole(uint64_t count) {
  if (!hashGone_.empty() || count == 0) return;
  holeBytes_ += count;
  if (holeBytes_ > kMaxHashedHoles) {
    giveUpHash("not hashed: its holes hold more than " + std::to_string(kMaxHashedHoles >> 30) + " GiB");
    return;
  }
  if (sideHashing(count)) {
    hasher_->zeros(job_, count);
    return;
  }
  static const std::vector<uint8_t> zeros(1 << 16, 0);
  for (uint64_t left = count; left > 0;) {
    if (stop_ && stop_->load(std::memory_order_relaxed)) {
      giveUpHash("the save was stopped before the sha256 was taken");
      return;
    }
    for (int k = 0; k < 256 && left > 0; ++k) {  // 16 MiB between looks at the stop flag
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
      hash_->update(zeros.data(), n);
      left -= n;
    }
  }
}

void HostFile::giveUpHash(std::string why) {
  if (job_) hasher_->abandon(job_, why);
  hashGone_ = std::move(why);
}

bool HostFile::setTimes(const std::optional<Timestamp>& accessed, const std::optional<Timestamp>& modified) {
  if (closed_) return false;
  accessed_ = accessed;
  modified_ = modified;
  timesSet_ = true;
  return true;
}

bool HostFile::close() {
  if (closed_) return error_ == 0;
  closed_ = true;
  if (writer_) {
    outcome_->pending = writer_->submit(place_, std::move(staged_), accessed_, modified_, timesSet_);
    return true;
  }
  if (fd_ < 0) return false;  // never created
  // Only a hole at the end needs the length set; written bytes already give it.
  if (!error_ && holeAtEnd_ && ::ftruncate(fd_, static_cast<off_t>(written_)) != 0) error_ = errno;
  // After the last change of length, or the host would stamp its own time.
  if (!error_ && timesSet_) error_ = hostio::stampTimes(fd_, accessed_, modified_);
  if (::close(fd_) != 0 && !error_) error_ = errno;
  if (job_) {
    hasher_->finish(job_);
    outcome_->pending = sideResult_;
  }
  return error_ == 0;
}

std::string HostFile::sha256() { return job_ || writer_ || !hashGone_.empty() ? std::string() : hash_->hex(); }

std::string HostFile::failureText() const { return std::string("cannot write: ") + std::strerror(error_); }

void HostFile::finishSave(SaveOutcome& outcome, const std::optional<Timestamp>& accessed,
                          const std::optional<Timestamp>& modified) {
  setTimes(accessed, modified);
  outcome.written = written();
  outcome.sha256 = sha256();
  if (error_ != 0 && outcome.reason.empty()) outcome.reason = failureText();
  // Nothing usable: a failure to write, or a save that wrote nothing and said why.
  const bool useless = error_ != 0 || (outcome.written == 0 && !outcome.reason.empty());
  if (!useless && close()) return;
  if (!useless && outcome.reason.empty()) outcome.reason = failureText();
  if (discard()) outcome.reason += error_ != 0 ? "; the part written was removed" : "";
  outcome.created = false;
  outcome.written = 0;
  outcome.sha256.clear();
  outcome.pending.reset();
}

bool HostFile::discard() {
  if (writer_) {  // still staged: never handed to the writer
    closed_ = true;
    std::vector<uint8_t>().swap(staged_);
    return false;
  }
  if (!closed_) {
    closed_ = true;
    if (fd_ >= 0) ::close(fd_);
    if (job_) hasher_->finish(job_);
  }
  if (fd_ < 0) return false;  // never created
  place_.remove();            // only ever a file this save created
  return true;
}

}  // namespace brindle
