// The job contract: how every long operation (scan, sweep, parse, candidate
// search, save, carve, export) is driven and how it reports.
//
// A Job bundles a stop flag that only the caller sets, a pause gate the work
// passes wherever it tests that flag, a throttled progress sink and a message
// sink whose messages carry a severity. The work returns a JobResult:
// Completed, Stopped or Failed, with the diagnostics it recorded (damage it
// met and worked around).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

namespace brindle {

// ------------------------------------------------------------- messages ---

enum class Severity { Information, Warning, Error };
// "info", "warning", "error"
const char* severityName(Severity severity);

struct Diagnostic {
  Severity severity = Severity::Warning;
  std::string text;
  bool operator==(const Diagnostic&) const = default;
};

// Messages a user should see. Information may go to a status line, warnings
// and errors to a box (the GUI) or stderr (the command line).
class MessageSink {
 public:
  virtual ~MessageSink() = default;
  virtual void message(Severity severity, const std::string& text) = 0;
  void inform(const std::string& text) { message(Severity::Information, text); }
  void warn(const std::string& text) { message(Severity::Warning, text); }
  void error(const std::string& text) { message(Severity::Error, text); }
};

class NullMessageSink final : public MessageSink {
 public:
  void message(Severity, const std::string&) override {}
};

class RecordingMessageSink final : public MessageSink {
 public:
  void message(Severity severity, const std::string& text) override {
    std::lock_guard lock(mutex_);
    messages.push_back({severity, text});
  }
  // The texts alone, in order.
  std::vector<std::string> texts() const;
  bool contains(const std::string& text) const;
  std::vector<Diagnostic> messages;

 private:
  mutable std::mutex mutex_;
};

// ------------------------------------------------------------- progress ---

// What a progress range counts, so a front end can show the amount done and
// its rate (bytes, entries) or only a share (steps).
enum class ProgressUnit { Steps, Bytes, Entries };

// The progress bar and status line of whoever runs the work. Calls arrive
// already throttled by the Job.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void setRange(int64_t lo, int64_t hi, ProgressUnit unit) = 0;
  virtual void setPosition(int64_t position) = 0;
  virtual void setStatus(const std::string& text) = 0;
};

class NullProgressSink final : public ProgressSink {
 public:
  void setRange(int64_t, int64_t, ProgressUnit) override {}
  void setPosition(int64_t) override {}
  void setStatus(const std::string&) override {}
};

class RecordingProgressSink : public ProgressSink {
 public:
  struct Range {
    int64_t lo, hi;
    ProgressUnit unit;
  };
  void setRange(int64_t lo, int64_t hi, ProgressUnit unit) override { ranges.push_back({lo, hi, unit}); }
  void setPosition(int64_t position) override { positions.push_back(position); }
  void setStatus(const std::string& text) override { statuses.push_back(text); }
  bool sawStatus(const std::string& text) const;
  std::vector<Range> ranges;
  std::vector<int64_t> positions;
  std::vector<std::string> statuses;
};

// ----------------------------------------------------------- stop, pause ---

// Raised by the caller (a Stop button, SIGINT); the work only reads it.
using StopFlag = std::atomic<bool>;

// Cooperative pause: the work passes the gate where it tests the stop flag
// and waits there while the caller holds it paused. A stop releases it.
class PauseGate {
 public:
  void pause();
  void resume();
  bool paused() const { return paused_.load(std::memory_order_relaxed); }
  // Blocks while paused, unless the stop flag is raised meanwhile.
  void pass(const StopFlag& stop);

 private:
  std::atomic<bool> paused_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
};

// -------------------------------------------------------------- results ---

enum class Outcome { Completed, Stopped, Failed };
// "completed", "stopped", "failed"
const char* outcomeName(Outcome outcome);

struct JobResult {
  Outcome outcome = Outcome::Completed;
  std::string failure;  // why, when Failed
  std::vector<Diagnostic> diagnostics;
  bool completed() const { return outcome == Outcome::Completed; }
  bool stopped() const { return outcome == Outcome::Stopped; }
  bool failed() const { return outcome == Outcome::Failed; }
};

// ------------------------------------------------------------------ job ---

class Job {
 public:
  // Progress updates pass at most this often (the first after a new range
  // and one reaching the range's end always pass).
  static constexpr std::chrono::milliseconds kProgressInterval{40};

  Job(const StopFlag& stop, PauseGate& pause, ProgressSink& progress, MessageSink& messages);
  virtual ~Job() = default;
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // The stop check every engine loop makes: waits here while paused, then
  // tells whether the caller asked to stop.
  bool stopRequested();
  // The flag alone, without pausing.
  bool stopSeen() const { return stop_.load(std::memory_order_relaxed); }
  // For helper threads of the work (a hasher) that only need to see a stop.
  const StopFlag& stopFlag() const { return stop_; }

  void setRange(int64_t lo, int64_t hi, ProgressUnit unit = ProgressUnit::Steps);
  // Throttled.
  void setPosition(int64_t position);
  // A position with a text of its own (the record or file at hand); the text
  // is made only when the update passes the throttle.
  template <class MakeText>
  void advance(int64_t position, MakeText&& makeText) {
    if (!due(position)) return;
    passPosition(position);
    passStatus(makeText());
  }
  // A text of its own for the record or file at hand, where the position
  // moves elsewhere (a sweep's): made and passed at most once an interval.
  template <class MakeText>
  void setDetail(MakeText&& makeText) {
    const auto now = std::chrono::steady_clock::now();
    if (now - lastDetail_ < kProgressInterval) return;
    lastDetail_ = now;
    passStatus(makeText());
  }
  // A phase of the work ("Creating Tree Structure...."): passed on whenever
  // it differs from the last text.
  void setStatus(const std::string& text);

  void inform(const std::string& text) { messages_.inform(text); }
  void warn(const std::string& text) { messages_.warn(text); }
  void error(const std::string& text) { messages_.error(text); }
  MessageSink& messages() { return messages_; }

  // Damage met and worked around; the same text is recorded once, and past
  // kMaxDiagnostics texts only counted.
  static constexpr size_t kMaxDiagnostics = 500;
  void diagnose(const std::string& text, Severity severity = Severity::Warning);
  std::vector<Diagnostic> diagnostics() const;

  // The result of work that ran to its end or was stopped: Stopped when the
  // flag is up, Completed otherwise; diagnostics included.
  JobResult finish();
  // Work that could not be done.
  JobResult fail(const std::string& why);

 private:
  bool due(int64_t position);
  void passPosition(int64_t position);
  void passStatus(const std::string& text);

  const StopFlag& stop_;
  PauseGate& pause_;
  ProgressSink& progress_;
  MessageSink& messages_;
  int64_t rangeHi_ = 0;
  bool fresh_ = true;  // nothing passed since the range was set
  std::chrono::steady_clock::time_point lastPass_{};
  std::chrono::steady_clock::time_point lastDetail_{};
  std::string lastStatus_;
  mutable std::mutex diagnosticsMutex_;
  std::vector<Diagnostic> diagnostics_;
  std::unordered_set<std::string> diagnosed_;
  uint64_t unlisted_ = 0;
};

// Points an engine's job slot at the job of the call that runs, for as long
// as the call runs: the work an object does for one call reports to that
// call's job and no other.
class JobLoan {
 public:
  JobLoan(Job*& slot, Job& job) : slot_(slot) { slot_ = &job; }
  ~JobLoan() { slot_ = nullptr; }
  JobLoan(const JobLoan&) = delete;
  JobLoan& operator=(const JobLoan&) = delete;

 private:
  Job*& slot_;
};

// A job that owns its flag, gate and sinks (silent unless sinks are given):
// for tests, tools and work run once on the caller's thread.
struct JobParts {
  StopFlag ownStop{false};
  PauseGate ownPause;
  NullProgressSink nullProgress;
  NullMessageSink nullMessages;
};

class StandaloneJob : private JobParts, public Job {
 public:
  StandaloneJob() : Job(ownStop, ownPause, nullProgress, nullMessages) {}
  StandaloneJob(ProgressSink& progress, MessageSink& messages) : Job(ownStop, ownPause, progress, messages) {}
  explicit StandaloneJob(ProgressSink& progress) : Job(ownStop, ownPause, progress, nullMessages) {}
  explicit StandaloneJob(MessageSink& messages) : Job(ownStop, ownPause, nullProgress, messages) {}
  // What the caller's Stop and Pause buttons do.
  void requestStop() { ownStop = true; }
  PauseGate& pauseGate() { return ownPause; }
};

}  // namespace brindle
