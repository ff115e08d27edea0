// The progress of a long command as one line on stderr, redrawn in place:
// the status, the percent done, the amount done (bytes or entries), the rate
// and the time left. Only on a terminal, and not with --quiet.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/Job.h"

namespace brindle::cli {

struct ProgressState {
  int64_t lo = 0, hi = 0, position = 0;
  ProgressUnit unit = ProgressUnit::Steps;
  std::string status;
  double seconds = 0;  // since the range was set
};

// The line's text for a state: "saving ...  42%  1.25 GiB of 3.00 GiB  120.5 MiB/s  0:12 left".
std::string progressText(const ProgressState& state);

class ProgressLine final : public ProgressSink {
 public:
  // Draws on `out` when it is a terminal (or when told to anyway) and not quiet.
  explicit ProgressLine(bool quiet, std::FILE* out = stderr, bool evenWithoutTerminal = false);
  ~ProgressLine() override;
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void setRange(int64_t lo, int64_t hi, ProgressUnit unit) override;
  void setPosition(int64_t position) override;
  void setStatus(const std::string& text) override;

  // Erases the line, so that other output starts on a clean one.
  void clear();
  // The same for whichever line is drawn now (before a message is printed).
  static void clearAll();

 private:
  void draw(bool force);
  size_t width() const;

  bool active_;
  std::FILE* out_;
  bool drawn_ = false;
  ProgressState state_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace brindle::cli
