#include "base/HostWriter.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/HostIo.h"

namespace brindle {

HostWriter::HostWriter() : thread_([this] { run(); }) {}

HostWriter::~HostWriter() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
    flush_ = true;
  }
  work_.notify_one();
  thread_.join();  // the thread empties the queue before it ends
}

std::shared_ptr<const PendingWrite> HostWriter::submit(HostPlace place, std::vector<uint8_t> data,
                                                       std::optional<Timestamp> accessed,
                                                       std::optional<Timestamp> modified, bool timesSet) {
  auto result = std::make_shared<PendingWrite>();
  const uint64_t size = data.capacity();  // what the queue really holds
  bool wake = false;
  {
    std::unique_lock lock(mutex_);
    // One file larger than the bound still goes, once the queue is empty.
    auto room = [&] {
      return queue_.empty() || (queuedBytes_ + size <= kMaxQueuedBytes && queue_.size() < kMaxQueuedFiles);
    };
    if (!room()) {
      // The thread takes what is queued even when it is less than a batch.
      producerWaiting_ = true;
      work_.notify_one();
      room_.wait(lock, room);
      producerWaiting_ = false;
    }
    queue_.push_back(Job{std::move(place), std::move(data), accessed, modified, timesSet, result});
    queuedBytes_ += size;
    wake = batchReady();
  }
  if (wake) work_.notify_one();
  return result;
}

// Files are handed over in batches: waking the thread for every file would
// cost more than the writing it saves.
bool HostWriter::batchReady() const { return queue_.size() >= kBatchFiles || queuedBytes_ >= kBatchBytes; }

void HostWriter::drain() {
  std::unique_lock lock(mutex_);
  flush_ = true;
  work_.notify_one();
  idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
  flush_ = false;
  lock.unlock();
  hasher_.drain();
}

void HostWriter::run() {
  std::deque<Job> batch;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      busy_ = false;
      if (queue_.empty()) idle_.notify_all();
      work_.wait(lock, [this] { return quit_ || ((flush_ || producerWaiting_ || batchReady()) && !queue_.empty()); });
      if (queue_.empty()) return;
      batch.swap(queue_);
      queuedBytes_ = 0;
      busy_ = true;
    }
    room_.notify_one();
    for (Job& job : batch) write(job);
    batch.clear();
  }
}

// As HostFile does it: never through a link, times after the last write,
// and a file that could not be written whole removed.
void HostWriter::write(Job& job) {
  PendingWrite& r = *job.result;
  const int fd = job.place.create();
  if (fd < 0) {
    r.reason = std::string("cannot create: ") + std::strerror(errno);
    return;
  }
  int error = hostio::writeAll(fd, job.data, 0);
  if (!error && job.timesSet) error = hostio::stampTimes(fd, job.accessed, job.modified);
  if (::close(fd) != 0 && !error) error = errno;
  if (!error) {
    r.created = true;
    return;
  }
  job.place.remove();
  r.reason = std::string("cannot write: ") + std::strerror(error) + "; the part written was removed";
}

}  // namespace brindle
