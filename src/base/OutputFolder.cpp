/*
 * Opens a host folder by descriptor and makes each file and subfolder of a save relative to it.
 * Names are opened with O_NOFOLLOW, so a link in the last step is refused. On construction it
 * records the names already there in existing_ and copies them into taken_; with replaceFiles,
 * regular files and folders are left out. claimName hands out names through safeHostName under
 * mutex_ and adds each one to taken_. Callers claim a name first, then pass it to createFile,
 * writeWhole or makeFolder. Each subfolder gets its own OutputFolder with its own name sets.
 * HostPlace chooses between a given descriptor, a folder with a claimed name, and a plain path.
 */
#include "base/OutputFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/SaveReport.h"

namespace brindle {

namespace fs = std::filesystem;

namespace {

constexpr int kFileMode = 0644;
constexpr int kFolderMode = 0755;

// A name no earlier save left: the process and a counter keep two writers
// apart, the leading dot keeps it out of sight while it is written.
std::string temporaryName(const std::string& name) {
  // The counter is static and atomic, so concurrent calls get distinct values. Cutting the name to
  // 200 bytes keeps the result under the 255-byte limit: 1 + 200 + 9 + up to 10 digits of pid + 1
  // + up to 10 digits of counter is 231.
  static std::atomic<unsigned> counter{0};
  return "." + name.substr(0, 200) + ".partial-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// Gives `from` the name `to`, never over an existing file unless `replace`.
int renameInto(int dir, const std::string& from, const std::string& to, bool replace) {
  if (!replace) {
    // RENAME_NOREPLACE fails with EEXIST when the target exists.
    if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // Any errno other than the two that mean the flag is unsupported is returned as the failure,
    // EEXIST included.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without the no-replace rename: the name was claimed free.
  }
  return ::renameat(dir, from.c_str(), dir, to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

OutputFolder::OutputFolder(int fd, fs::path path, bool replaceFiles)
    : fd_(fd), path_(std::move(path)), replaceFiles_(replaceFiles) {
  // Runs before any claimName, so names from before the save are known before the first claim.
  takeExistingNames();
}

OutputFolder::~OutputFolder() { ::close(fd_); }

std::shared_ptr<OutputFolder> OutputFolder::open(const fs::path& path, bool replaceFiles, int& error) {
  std::error_code ec;
  fs::create_directories(path, ec);
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    // When creation failed, its error explains the failed open better than errno does.
    error = ec ? ec.value() : errno;
    return nullptr;
  }
  // A folder that cannot take files says so now, not once per file.
  if (::faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    error = errno;
    ::close(fd);
    return nullptr;
  }
  // The constructor is private, so make_shared cannot reach it.
  return std::shared_ptr<OutputFolder>(new OutputFolder(fd, path, replaceFiles));
}

void OutputFolder::takeExistingNames() {
  // Reads a duplicate so that closedir does not close fd_.
  const int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
  if (!dir) {
    if (copy >= 0) ::close(copy);
    // On failure both name sets stay empty, and the folder is treated as empty.
    return;
  }
  ::rewinddir(dir);
  // The duplicate shares its directory offset with fd_, which is why rewinddir runs first.
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (replaceFiles_) {
      // Only what a file cannot be written over stays out of reach.
      unsigned char type = e->d_type;
      struct stat st {};
      // When fstatat fails, the type stays DT_UNKNOWN and the name is kept. Anything that is
      // neither a regular file nor a folder is counted as a link and kept.
      if (type == DT_UNKNOWN && ::fstatat(fd_, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
        type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
      if (type == DT_REG || type == DT_DIR) continue;
    }
    existing_.insert(name);
  }
  ::closedir(dir);
  // Later claims add to taken_ only, so existing_ still tells pre-save names apart.
  taken_ = existing_;
}

std::string OutputFolder::claimName(const std::string& wanted, bool* renamed) {
  std::lock_guard lock(mutex_);
  std::string plain;
  std::string name = safeHostName(wanted, taken_, &plain);
  // True only when the name was bumped because of something that was there before. Example: the
  // folder holds "a.txt" and "a.txt" is wanted, giving "a (1).txt" and true. A second claim of
  // "b.txt" in the same save gives "b (1).txt" and false.
  if (renamed) *renamed = name != plain && existing_.count(plain) > 0;
  return name;
}

std::shared_ptr<OutputFolder> OutputFolder::makeFolder(const std::string& hostName, int& error) {
  // With replaceFiles an existing entry is accepted. The openat then fails unless it is a real
  // folder.
  if (::mkdirat(fd_, hostName.c_str(), kFolderMode) != 0 && !(errno == EEXIST && replaceFiles_)) {
    error = errno;
    return nullptr;
  }
  const int fd = ::openat(fd_, hostName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  return std::shared_ptr<OutputFolder>(new OutputFolder(fd, path_ / hostName, replaceFiles_));
}

int OutputFolder::createFile(const std::string& hostName) const {
  // O_EXCL refuses a name that appeared after it was claimed. O_TRUNC empties the regular file
  // being replaced.
  const int exclusive = replaceFiles_ ? O_TRUNC : O_EXCL;
  return ::openat(fd_, hostName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | exclusive, kFileMode);
}

void OutputFolder::removeFile(const std::string& hostName) const { ::unlinkat(fd_, hostName.c_str(), 0); }

bool OutputFolder::writeWhole(const std::string& hostName, const std::function<int(int)>& fill,
                              std::string& error) const {
  const std::string temporary = temporaryName(hostName);
  const int fd = ::openat(fd_, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  int failure = fill(fd);
  // fill returns 0 or an errno. A close error counts only when fill succeeded.
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0) failure = renameInto(fd_, temporary, hostName, replaceFiles_);
  if (failure == 0) return true;
  ::unlinkat(fd_, temporary.c_str(), 0);
  error = std::strerror(failure);
  return false;
}

int HostPlace::create() const {
  // A duplicate, so the caller can close what it gets without closing `descriptor`.
  if (descriptor >= 0) return ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
  if (folder) return folder->createFile(name);
  // O_TRUNC replaces an existing file. O_NOFOLLOW refuses a link in the last step.
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kFileMode);
}

void HostPlace::remove() const {
  if (descriptor >= 0) return;
  if (folder)
    folder->removeFile(name);
  else
    ::unlink(path.c_str());
}

}  // namespace brindle
