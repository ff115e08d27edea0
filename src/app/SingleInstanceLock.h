// One GUI instance at a time: an flock()ed file named after the mutex text,
// in $XDG_RUNTIME_DIR (else the temporary folder). The lock lives as long as
// this object; the kernel drops it when the process ends, however it ends.
#pragma once

#include <filesystem>
#include <string>

#include "base/Job.h"

namespace brindle {

class SingleInstanceLock {
 public:
  SingleInstanceLock() = default;
  ~SingleInstanceLock();
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

  // False when another holder has it (or the lock file cannot be opened).
  bool acquire(const std::string& name);
  bool held() const { return fd_ >= 0; }

  // The lock file for a name: path separators in the name become '_'.
  static std::filesystem::path lockPath(const std::string& name);

 private:
  int fd_ = -1;
};

// The GUI's start-up check, taken before any page shows: false, with
// "Another instance of application is already running" given to `messages`,
// while another GUI holds the lock. The command line never takes it, so
// several may run at once.
bool claimSingleInstance(SingleInstanceLock& lock, MessageSink& messages);

}  // namespace brindle
