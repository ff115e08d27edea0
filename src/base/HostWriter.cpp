#include "base/HostWriter.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/HostIo.h"

namespace brindle {

// Creating files costs the host more than anything else a save of small
// files does; two threads share it where there are cores for them.
HostWriter::HostWriter() {
  const unsigned count = std::thread::hardware_concurrency() >= 2 ? 2 : 1;
  for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { run(); });
}

HostWriter::~HostWriter() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
    flush_ = true;
  }
  work_.notify_all();
  for (std::thread& t : threads_) t.join();  // the threads empty the queue before they end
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
  idle_.wait(lock, [this] { return queue_.empty() && busy_ == 0; });
  flush_ = false;
  lock.unlock();
  hasher_.drain();
}

void HostWriter::run() {
  std::deque<Job> batch;
  bool working = false;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      if (working) --busy_;
      working = false;
      if (queue_.empty() && busy_ == 0) idle_.notify_all();
      work_.wait(lock, [this] { return quit_ || ((flush_ || producerWaiting_ || batchReady()) && !queue_.empty()); });
      if (queue_.empty()) return;
      batch.swap(queue_);
      queuedBytes_ = 0;
      ++busy_;
      working = true;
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
    r.sha256 = hostio::sha256Hex(job.data);  // here, so the reading of the next files goes on meanwhile
    return;
  }
  job.place.remove();
  r.reason = std::string("cannot write: ") + std::strerror(error) + "; the part written was removed";
}

}  // namespace brindle
