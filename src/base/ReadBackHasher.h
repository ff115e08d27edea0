// The sha256 of the large files of a save, taken on a thread of its own by
// reading back what was just written (from the host's cache), so that the
// save goes on with the next files while the hashing catches up.
#pragma once

#include <openssl/evp.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brindle {

struct PendingWrite;

class ReadBackHasher {
 public:
  struct Job;

  ReadBackHasher();
  ~ReadBackHasher();  // finishes every job first
  ReadBackHasher(const ReadBackHasher&) = delete;
  ReadBackHasher& operator=(const ReadBackHasher&) = delete;

  // A job goes on from `ctx` (taken over) over the bytes of `fd` (a
  // descriptor of its own, closed when the job ends); the digest lands in
  // result->sha256, or result->hashError says why there is none. A raised
  // `stop` ends the hashing (there is then no digest).
  std::shared_ptr<Job> start(EVP_MD_CTX* ctx, int fd, std::shared_ptr<PendingWrite> result,
                             const std::atomic<bool>* stop = nullptr);
  // The next `length` bytes of the file, written at `offset`. Waits while
  // the hashing is too far behind, so the bytes are still in the cache.
  void range(const std::shared_ptr<Job>& job, uint64_t offset, uint64_t length);
  // The next `length` bytes are zeros (a hole): hashed without reading.
  void zeros(const std::shared_ptr<Job>& job, uint64_t length);
  // No digest for this job: `why` becomes its hashError.
  void abandon(const std::shared_ptr<Job>& job, std::string why);
  void finish(const std::shared_ptr<Job>& job);
  // Returns once every queued item is done.
  void drain();

 private:
  enum class Kind { Range, Zeros, Abandon, Finish };
  struct Item {
    std::shared_ptr<Job> job;
    Kind kind;
    uint64_t offset = 0, length = 0;
    std::string why;
  };
  static constexpr uint64_t kMaxBehind = uint64_t{512} << 20;

  void push(Item item);
  void run();
  static void process(Item& item, std::vector<uint8_t>& buffer);

  std::mutex mutex_;
  std::condition_variable work_, room_, idle_;
  std::deque<Item> queue_;
  uint64_t behind_ = 0;  // bytes of queued ranges
  bool busy_ = false;
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace brindle
