// One long operation of a page, run as a job on its own thread. Progress,
// status texts and messages travel to the page on the interface thread
// through the host; Pause, Resume and Stop act through the job's gate and
// flag. A page has one worker and runs one job on it at a time.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/Job.h"

namespace brindle::pages {

class Page;

class Worker {
 public:
  explicit Worker(Page& page);
  // Stops the job and waits for its thread.
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Runs `work` on a new thread; `done` runs on the interface thread when it
  // has ended (the thread has been joined by then). Refused (false) while a
  // job runs.
  bool start(std::function<void(Job&)> work, std::function<void()> done);
  bool running() const { return running_; }
  bool paused() const { return gate_.paused(); }

  void pause();
  void resume();
  // Raises the stop flag; the job ends at its next stop check.
  void stop();
  // Raises the stop flag and waits for the thread (its `done` is dropped:
  // whoever waits has given up on the job's result).
  void stopAndWait();

 private:
  class Sinks;
  Page& page_;
  StopFlag stop_{false};
  PauseGate gate_;
  std::thread thread_;
  bool running_ = false;
  std::shared_ptr<bool> current_;  // this run's token: stale posts check it
};

}  // namespace brindle::pages
