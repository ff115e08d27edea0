/*
 * Holds a per-name exclusive flock on a file in the runtime or temporary folder, keeping the
 * descriptor open for as long as the lock is held. claimSingleInstance reports a refusal to the
 * message sink.
 */
#include "app/SingleInstanceLock.h"

#include "app/AppTexts.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

namespace brindle {

SingleInstanceLock::~SingleInstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::filesystem::path SingleInstanceLock::lockPath(const std::string& name) {
  std::string file = name;
  for (char& c : file)
    if (c == '/' || c == '\\') c = '_';
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::filesystem::path dir = runtime && *runtime ? std::filesystem::path(runtime)
                                                  : std::filesystem::temp_directory_path();
  return dir / (file + ".lock");
}

bool SingleInstanceLock::acquire(const std::string& name) {
  // A repeated acquire on an object that already holds the lock succeeds without reopening.
  if (fd_ >= 0) return true;
  const int fd = ::open(lockPath(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // LOCK_NB makes a lock held elsewhere fail at once instead of waiting, and the descriptor is
  // closed so it does not leak.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

bool claimSingleInstance(SingleInstanceLock& lock, MessageSink& messages) {
  if (lock.acquire(texts::kInstanceMutexName)) return true;
  messages.error(texts::kAnotherInstance);
  return false;
}

}  // namespace brindle
