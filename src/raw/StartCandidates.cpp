#include "raw/StartCandidates.h"

#include <algorithm>

namespace brindle {

namespace {
// Below this a chunk is filtered on one thread: handing it over costs more.
constexpr size_t kSplitFrom = 64 << 10;
}  // namespace

StartCandidates::StartCandidates(const PairFilter& filter, bool helper) : filter_(filter) {
  if (helper) helper_ = std::thread([this] { helperLoop(); });
}

StartCandidates::~StartCandidates() {
  if (!helper_.joinable()) return;
  quit_ = true;
  go_.release();
  helper_.join();
}

void StartCandidates::helperLoop() {
  for (;;) {
    go_.acquire();
    if (quit_) return;
    filter(shareData_, shareBegin_, shareEnd_, true, shared_);
    done_.release();
  }
}

void StartCandidates::filter(const uint8_t* data, size_t begin, size_t end, bool last,
                             std::vector<uint32_t>& out) const {
  out.clear();
  // Not the data's end: the byte at `end` is read as the second of a pair
  // beginning just before it, and a place found at `end` is the next part's.
  const uint8_t* const stop = data + (last ? end : end + 1);
  for (const uint8_t* p = filter_.next(data + begin, stop); p < data + end; p = filter_.next(p + 1, stop))
    out.push_back(static_cast<uint32_t>(p - data));
}

void StartCandidates::find(std::span<const uint8_t> data, size_t from) {
  size_ = data.size();
  from = std::min(from, data.size());
  if (!helper_.joinable() || data.size() - from < kSplitFrom) {
    filter(data.data(), from, data.size(), true, places_);
    return;
  }
  const size_t half = from + (data.size() - from) / 2;
  shareData_ = data.data();
  shareBegin_ = half;
  shareEnd_ = data.size();
  go_.release();
  filter(data.data(), from, half, false, places_);
  done_.acquire();
  places_.insert(places_.end(), shared_.begin(), shared_.end());
}

size_t StartCandidates::next(size_t from) const {
  const auto it = std::lower_bound(places_.begin(), places_.end(), from);
  return it == places_.end() ? size_ : *it;
}

}  // namespace brindle
