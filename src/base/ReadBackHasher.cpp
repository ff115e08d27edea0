/*
 * Runs one worker thread over a queue of Items. Each Item names a Job (digest context, descriptor,
 * shared result) and one step: hash a range read back with pread, hash zeros, abandon, or finish.
 * Callers call start, then range and zeros in file order, then finish. Since the queue is consumed
 * in order, each digest covers its bytes in the order they were queued. push blocks while queued
 * range bytes would pass kMaxBehind, and drain waits for an empty queue and an idle worker. Finish
 * writes sha256 or hashError into the PendingWrite and releases the context and descriptor.
 */
#include "base/ReadBackHasher.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/HostIo.h"
#include "base/HostWriter.h"

namespace brindle {

struct ReadBackHasher::Job {
  EVP_MD_CTX* ctx = nullptr;
  int fd = -1;
  std::shared_ptr<PendingWrite> result;
  const std::atomic<bool>* stop = nullptr;
  std::string error;  // why there will be no digest: the first read that failed, a stop
  // The first reason is kept: a later stop or read failure does not overwrite an abandon's reason.
  bool stopped() {
    if (error.empty() && stop && stop->load(std::memory_order_relaxed))
      error = "the save was stopped before the sha256 was taken";
    return !error.empty();
  }
  // Frees only what Finish did not. Finish nulls both, so nothing is freed twice.
  ~Job() {
    if (ctx) EVP_MD_CTX_free(ctx);
    if (fd >= 0) ::close(fd);
  }
};

// thread_ is the last member, so the mutex, queue and flags exist before run starts.
ReadBackHasher::ReadBackHasher() : thread_([this] { run(); }) {}

ReadBackHasher::~ReadBackHasher() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  work_.notify_one();
  thread_.join();  // the thread empties the queue before it ends
}

std::shared_ptr<ReadBackHasher::Job> ReadBackHasher::start(EVP_MD_CTX* ctx, int fd,
                                                           std::shared_ptr<PendingWrite> result,
                                                           const std::atomic<bool>* stop) {
  auto job = std::make_shared<Job>();
  job->ctx = ctx;
  job->fd = fd;
  job->result = std::move(result);
  job->stop = stop;
  return job;
}

void ReadBackHasher::range(const std::shared_ptr<Job>& job, uint64_t offset, uint64_t length) {
  // Zero-length steps are dropped, so they never count toward behind_.
  if (length > 0) push({job, Kind::Range, offset, length, {}});
}

void ReadBackHasher::zeros(const std::shared_ptr<Job>& job, uint64_t length) {
  if (length > 0) push({job, Kind::Zeros, 0, length, {}});
}

void ReadBackHasher::abandon(const std::shared_ptr<Job>& job, std::string why) {
  // Once its error is set, the job's later ranges and zeros are skipped by stopped().
  push({job, Kind::Abandon, 0, 0, std::move(why)});
}

void ReadBackHasher::finish(const std::shared_ptr<Job>& job) { push({job, Kind::Finish, 0, 0, {}}); }

void ReadBackHasher::push(Item item) {
  {
    std::unique_lock lock(mutex_);
    const uint64_t adds = item.kind == Kind::Range ? item.length : 0;
    // An empty queue always admits an item. A single 600 MiB range with behind_ at 0 still gets
    // in, while the same range behind queued work waits.
    room_.wait(lock, [&] { return queue_.empty() || behind_ + adds <= kMaxBehind; });
    behind_ += adds;
    queue_.push_back(std::move(item));
  }
  work_.notify_one();
}

void ReadBackHasher::drain() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void ReadBackHasher::run() {
  std::vector<uint8_t> buffer(1 << 20);
  for (;;) {
    Item item;
    {
      std::unique_lock lock(mutex_);
      busy_ = false;
      // Clears busy_ and signals idle_ before sleeping, so drain wakes only after the last item is
      // done.
      if (queue_.empty()) idle_.notify_all();
      work_.wait(lock, [this] { return quit_ || !queue_.empty(); });
      // Only quit_ with an empty queue ends the thread, so queued jobs still finish after quit_ is
      // set.
      if (queue_.empty()) return;
      item = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
    }
    process(item, buffer);
    if (item.kind == Kind::Range) {
      {
        std::lock_guard lock(mutex_);
        // Bytes count as behind until they have been read, not just dequeued.
        behind_ -= item.length;
      }
      room_.notify_one();
    }
  }
}

void ReadBackHasher::process(Item& item, std::vector<uint8_t>& buffer) {
  Job& job = *item.job;
  switch (item.kind) {
    case Kind::Range:
      // Checks the stop flag before each read of up to 1 MiB and retries on EINTR.
      for (uint64_t done = 0; done < item.length && !job.stopped();) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), item.length - done));
        const ssize_t got = ::pread(job.fd, buffer.data(), want, static_cast<off_t>(item.offset + done));
        if (got < 0 && errno == EINTR) continue;
        // A read of 0 means the file ended before the queued length was read.
        if (got <= 0) {
          job.error = std::string("cannot read back for the sha256: ") +
                      (got < 0 ? std::strerror(errno) : "the file is shorter than what was written");
          break;
        }
        EVP_DigestUpdate(job.ctx, buffer.data(), static_cast<size_t>(got));
        done += static_cast<uint64_t>(got);
      }
      break;
    case Kind::Zeros: {
      // 64 KiB of zeros shared by every job; 256 passes of it make the 16 MiB between stop checks.
      static const std::vector<uint8_t> zeros(1 << 16, 0);
      for (uint64_t left = item.length; left > 0 && !job.stopped();) {
        for (int k = 0; k < 256 && left > 0; ++k) {  // 16 MiB between looks at the stop flag
          const size_t n = static_cast<size_t>(std::min<uint64_t>(zeros.size(), left));
          EVP_DigestUpdate(job.ctx, zeros.data(), n);
          left -= n;
        }
      }
      break;
    }
    case Kind::Abandon:
      if (job.error.empty()) job.error = std::move(item.why);
      break;
    case Kind::Finish:
      // The descriptor is closed here, so the job's later reads are not possible.
      if (job.error.empty())
        job.result->sha256 = hostio::finalDigestHex(job.ctx);
      else
        job.result->hashError = job.error;
      EVP_MD_CTX_free(job.ctx);
      job.ctx = nullptr;
      ::close(job.fd);
      job.fd = -1;
      break;
  }
}

}  // namespace brindle
