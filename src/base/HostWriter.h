// Creating a file on the host costs more than reading a small file from a
// volume. While a save runs, small files are finished in memory and handed to
// threads of their own that create, write, hash, stamp and close them, so the
// reading of the next file overlaps the writing of the last. What happened to
// each file is known once the writer has been drained.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/OutputFolder.h"
#include "base/ReadBackHasher.h"
#include "base/Times.h"

namespace brindle {

// The result of one handed-over file, filled in by the writer's thread; read
// it only after HostWriter::drain().
struct PendingWrite {
  bool created = false;    // the file is there (one that could not be written whole is removed)
  std::string reason;     // empty when the file was written whole
  std::string sha256;     // the hash, taken by the writer (small files) or on the side (large ones)
  std::string hashError;  // why that hash could not be taken
};

class HostWriter {
 public:
  // Files up to this size are finished in memory and handed over.
  static constexpr uint64_t kStageLimit = 1 << 20;

  HostWriter();
  ~HostWriter();  // drains
  HostWriter(const HostWriter&) = delete;
  HostWriter& operator=(const HostWriter&) = delete;

  // Queues a file; waits while too much data is queued already.
  std::shared_ptr<const PendingWrite> submit(HostPlace place, std::vector<uint8_t> data,
                                             std::optional<Timestamp> accessed, std::optional<Timestamp> modified,
                                             bool timesSet);
  // Returns once every queued file is written (or failed) and every
  // large file's hash is taken.
  void drain();
  ReadBackHasher& hasher() { return hasher_; }

 private:
  struct Job {
    HostPlace place;
    std::vector<uint8_t> data;
    std::optional<Timestamp> accessed, modified;
    bool timesSet = false;
    std::shared_ptr<PendingWrite> result;
  };
  static constexpr uint64_t kMaxQueuedBytes = 32 << 20;
  static constexpr size_t kMaxQueuedFiles = 4096;
  static constexpr size_t kBatchFiles = 256;
  static constexpr uint64_t kBatchBytes = 4 << 20;

  bool batchReady() const;
  void run();
  static void write(Job& job);

  std::mutex mutex_;
  std::condition_variable work_, room_, idle_;
  std::deque<Job> queue_;
  uint64_t queuedBytes_ = 0;
  int busy_ = 0;  // threads writing a batch
  bool flush_ = false;
  bool producerWaiting_ = false;
  bool quit_ = false;
  ReadBackHasher hasher_;  // before the threads: it ends after them
  std::vector<std::thread> threads_;
};

}  // namespace brindle
