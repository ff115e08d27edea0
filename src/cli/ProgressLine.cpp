/*
 * Shows a job's progress as one line that is rewritten in place with a carriage return and the
 * ANSI erase-to-end-of-line sequence. Each ProgressSink call updates the held state and asks for a
 * redraw. The redraw is throttled, cut to the terminal width, and skipped entirely when the line
 * is inactive. progressText builds the text from the state alone. A file-level pointer remembers
 * the line drawn last, so clearAll can erase it before other output is printed.
 */
#include "cli/ProgressLine.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace brindle::cli {

namespace {

// Reset by the destructor, so clearAll never reaches a destroyed line.
ProgressLine* current = nullptr;  // the line drawn now, if any

// Divides by 1024, going no higher than TiB. 1536 bytes gives "1.50 KiB", while 1000 bytes stays
// "1000 B" with no decimals.
std::string bytesText(double bytes) {
  static const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int u = 0;
  while (bytes >= 1024 && u < 4) {
    bytes /= 1024;
    ++u;
  }
  char text[32];
  std::snprintf(text, sizeof text, u == 0 ? "%.0f %s" : "%.2f %s", bytes, kUnits[u]);
  return text;
}

std::string countText(int64_t n) {
  std::string digits = std::to_string(n < 0 ? 0 : n);
  // Inserts a comma every three digits from the right, so 1234567 becomes 1,234,567. A negative
  // count prints as 0.
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<size_t>(i), ",");
  return digits;
}

std::string durationText(double seconds) {
  // Rounds to whole seconds: 3725 seconds prints as 1:02:05 and 125 as 2:05.
  const auto s = static_cast<long long>(seconds + 0.5);
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  return text;
}

}  // namespace

std::string progressText(const ProgressState& st) {
  std::string line = st.status;
  const int64_t span = st.hi - st.lo;
  // When the range is empty or reversed, only the status is shown.
  if (span <= 0) return line;
  // The position is clamped into the range, so a position past hi shows 100%. The percent is
  // truncated, so 99.9% shows as 99%.
  const int64_t done = std::clamp<int64_t>(st.position - st.lo, 0, span);
  const double share = static_cast<double>(done) / static_cast<double>(span);
  char percent[16];
  std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(share * 100));
  if (!line.empty()) line += "  ";
  line += percent;
  if (st.unit == ProgressUnit::Steps) return line;
  const bool bytes = st.unit == ProgressUnit::Bytes;
  line += "  " + (bytes ? bytesText(static_cast<double>(done)) : countText(done)) + " of " +
          (bytes ? bytesText(static_cast<double>(span)) : countText(span) + " entries");
  // The rate and time left wait until half a second has passed and something is done, so the rate
  // never divides by zero.
  if (st.seconds < 0.5 || done == 0) return line;
  const double rate = static_cast<double>(done) / st.seconds;
  line += "  " + (bytes ? bytesText(rate) + "/s" : countText(static_cast<int64_t>(rate)) + "/s");
  // Assumes the average rate so far holds: 600 MiB left at 120 MiB/s gives 0:05 left.
  if (done < span) line += "  " + durationText(static_cast<double>(span - done) / rate) + " left";
  return line;
}

// Decided once at construction: a quiet job, or a stream that is not a terminal and not forced,
// never draws.
ProgressLine::ProgressLine(bool quiet, std::FILE* out, bool evenWithoutTerminal)
    : active_(!quiet && (evenWithoutTerminal || ::isatty(::fileno(out)))), out_(out) {}

ProgressLine::~ProgressLine() {
  clear();
  if (current == this) current = nullptr;
}

void ProgressLine::setRange(int64_t lo, int64_t hi, ProgressUnit unit) {
  state_.lo = lo;
  state_.hi = hi;
  state_.position = lo;
  state_.unit = unit;
  started_ = std::chrono::steady_clock::now();
  draw(false);
}

void ProgressLine::setPosition(int64_t position) {
  state_.position = position;
  draw(false);
}

void ProgressLine::setStatus(const std::string& text) {
  state_.status = text;
  draw(false);
}

size_t ProgressLine::width() const {
  winsize w{};
  // Uses one column less than the terminal width. It falls back to 79 when the width cannot be
  // read or is under 2 columns.
  if (::ioctl(::fileno(out_), TIOCGWINSZ, &w) == 0 && w.ws_col > 1) return w.ws_col - 1;
  return 79;
}

// Redrawn at most ten times a second.
void ProgressLine::draw(bool force) {
  if (!active_) return;
  const auto now = std::chrono::steady_clock::now();
  // The first draw and forced draws are never throttled. Any other call within 100 ms of the last
  // draw is dropped, and its state waits for a later call.
  if (!force && drawn_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
  lastDraw_ = now;
  state_.seconds = std::chrono::duration<double>(now - started_).count();
  std::string line = progressText(state_);
  // Cut to the width so that the text stays on one row.
  if (line.size() > width()) line.resize(width());
  std::fprintf(out_, "\r\033[K%s", line.c_str());
  std::fflush(out_);
  drawn_ = true;
  current = this;
}

void ProgressLine::clear() {
  if (!drawn_) return;
  // Erases without printing a newline, so the next output starts at the beginning of the emptied
  // row.
  std::fprintf(out_, "\r\033[K");
  std::fflush(out_);
  drawn_ = false;
}

void ProgressLine::clearAll() {
  if (current) current->clear();
}

}  // namespace brindle::cli
