/*
 * Implements the job contract: names for severities and outcomes, the recording sinks, the pause
 * gate, and the Job's throttled progress, its de-duplicated and capped diagnostics, and its
 * results. Position updates go through due() and then passPosition(). stopRequested() passes the
 * pause gate before reading the flag, so a paused job waits at its next stop check.
 */
#include "base/Job.h"

#include <algorithm>

namespace brindle {

const char* severityName(Severity severity) {
  switch (severity) {
    case Severity::Information: return "info";
    case Severity::Warning: return "warning";
    case Severity::Error: return "error";
  }
  // Reached only for a value outside the enumerators, which a cast can produce.
  return "error";
}

const char* outcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Completed: return "completed";
    case Outcome::Stopped: return "stopped";
    case Outcome::Failed: return "failed";
  }
  return "failed";
}

std::vector<std::string> RecordingMessageSink::texts() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const Diagnostic& m : messages) out.push_back(m.text);
  return out;
}

bool RecordingMessageSink::contains(const std::string& text) const {
  std::lock_guard lock(mutex_);
  return std::any_of(messages.begin(), messages.end(), [&](const Diagnostic& m) { return m.text == text; });
}

bool RecordingProgressSink::sawStatus(const std::string& text) const {
  return std::find(statuses.begin(), statuses.end(), text) != statuses.end();
}

void PauseGate::pause() {
  std::lock_guard lock(mutex_);
  paused_ = true;
}

void PauseGate::resume() {
  {
    std::lock_guard lock(mutex_);
    paused_ = false;
  }
  wake_.notify_all();
}

void PauseGate::pass(const StopFlag& stop) {
  // The relaxed read lets the usual unpaused case pass without taking the lock.
  if (!paused_.load(std::memory_order_relaxed)) return;
  // The wait wakes every 50 ms, so a stop raised without a notify still releases the gate within
  // that time.
  std::unique_lock lock(mutex_);
  while (paused_ && !stop.load()) wake_.wait_for(lock, std::chrono::milliseconds(50));
}

Job::Job(const StopFlag& stop, PauseGate& pause, ProgressSink& progress, MessageSink& messages)
    : stop_(stop), pause_(pause), progress_(progress), messages_(messages) {}

bool Job::stopRequested() {
  pause_.pass(stop_);
  return stop_.load(std::memory_order_relaxed);
}

void Job::setRange(int64_t lo, int64_t hi, ProgressUnit unit) {
  rangeHi_ = hi;
  // The first position after a new range passes whatever the time.
  fresh_ = true;
  progress_.setRange(lo, hi, unit);
}

bool Job::due(int64_t position) {
  // With a range ending at 1000, position 1000 passes even 10 ms after the last update, so the bar
  // ends full; other positions need 40 ms since the last pass.
  if (fresh_ || position >= rangeHi_) return true;
  return std::chrono::steady_clock::now() - lastPass_ >= kProgressInterval;
}

void Job::passPosition(int64_t position) {
  fresh_ = false;
  lastPass_ = std::chrono::steady_clock::now();
  progress_.setPosition(position);
}

void Job::passStatus(const std::string& text) {
  // Only a repeat of the same text is dropped; different texts are never held back by time.
  if (text == lastStatus_) return;
  lastStatus_ = text;
  progress_.setStatus(text);
}

void Job::setPosition(int64_t position) {
  if (due(position)) passPosition(position);
}

void Job::setStatus(const std::string& text) { passStatus(text); }

void Job::diagnose(const std::string& text, Severity severity) {
  std::lock_guard lock(diagnosticsMutex_);
  // The text enters the set even when it is only counted, so a repeat is neither listed nor
  // counted: the 501st distinct text makes unlisted_ 1.
  if (!diagnosed_.insert(text).second) return;
  if (diagnostics_.size() < kMaxDiagnostics)
    diagnostics_.push_back({severity, text});
  else
    ++unlisted_;
}

std::vector<Diagnostic> Job::diagnostics() const {
  std::lock_guard lock(diagnosticsMutex_);
  std::vector<Diagnostic> out = diagnostics_;
  // The summary goes into the copy only, so repeated calls never add it twice.
  if (unlisted_ > 0)
    out.push_back({Severity::Warning, std::to_string(unlisted_) + " more diagnostics of this work are not listed"});
  return out;
}

JobResult Job::finish() {
  JobResult r;
  // Reads the flag without the gate, so finishing never waits on a pause.
  r.outcome = stopSeen() ? Outcome::Stopped : Outcome::Completed;
  r.diagnostics = diagnostics();
  return r;
}

JobResult Job::fail(const std::string& why) {
  JobResult r;
  r.outcome = Outcome::Failed;
  r.failure = why;
  r.diagnostics = diagnostics();
  return r;
}

}  // namespace brindle
