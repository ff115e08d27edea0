// Every place of a chunk where a start signature's first two bytes begin,
// found before the chunk is scanned. Filtering is most of an any-offset
// carve's time and needs nothing but the bytes, so where the machine has a
// second core a helper thread filters the chunk's second half meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <semaphore>
#include <span>
#include <thread>
#include <vector>

#include "raw/PairFilter.h"

namespace brindle {

class StartCandidates {
 public:
  // The filter must outlive this; `helper`: split the work with a second thread.
  StartCandidates(const PairFilter& filter, bool helper);
  ~StartCandidates();
  StartCandidates(const StartCandidates&) = delete;
  StartCandidates& operator=(const StartCandidates&) = delete;

  // Finds the places of `data` (at most 4 GiB) from offset `from` on, as
  // PairFilter::next gives them one after another over the whole of it.
  void find(std::span<const uint8_t> data, size_t from = 0);
  // The first place at or after offset `from` of the data last given to
  // find(), or its size when there is none.
  size_t next(size_t from) const;

 private:
  // The places in [begin, end) of the data; `last` says end is the data's
  // end (else the byte at end is there to pair with).
  void filter(const uint8_t* data, size_t begin, size_t end, bool last, std::vector<uint32_t>& out) const;
  void helperLoop();

  const PairFilter& filter_;
  std::vector<uint32_t> places_;
  size_t size_ = 0;
  // The helper's share of one find(): the second half.
  std::thread helper_;
  std::binary_semaphore go_{0}, done_{0};
  bool quit_ = false;
  const uint8_t* shareData_ = nullptr;
  size_t shareBegin_ = 0, shareEnd_ = 0;
  std::vector<uint32_t> shared_;
};

}  // namespace brindle
