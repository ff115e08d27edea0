// A folder on the host that a save writes into, held open by a descriptor.
// Everything the save makes is made relative to it, never through a link,
// and never over a file that was there before the save began: a name that
// is taken (by a file, a folder or a link) gets the next free name instead,
// "notes (1).txt". With `replaceFiles` a regular file of the same name is
// replaced instead, as scripts that re-run a save may want; links and
// folders are still never written through.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace brindle {

class OutputFolder {
 public:
  // The folder the user chose, created with its parents when missing (the
  // user's own path is taken as it stands, links included). nullptr with
  // `error` set when it cannot be created or opened.
  static std::shared_ptr<OutputFolder> open(const std::filesystem::path& path, bool replaceFiles, int& error);
  ~OutputFolder();
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  bool replacesFiles() const { return replaceFiles_; }

  // A safe, free name for a new file or folder here (see safeHostName), kept
  // from then on; `renamed` tells whether the wanted name was taken by what
  // the folder held before the save.
  std::string claimName(const std::string& wanted, bool* renamed = nullptr);
  // A new folder here under a claimed name. With replaceFiles, a real folder
  // of that name is used as it is. nullptr with `error` set on failure.
  std::shared_ptr<OutputFolder> makeFolder(const std::string& hostName, int& error);

  // Creates a file under a claimed name for writing and reading back;
  // -1 with errno set on failure.
  int createFile(const std::string& hostName) const;
  // Removes a file this save created (one that could not be written whole).
  void removeFile(const std::string& hostName) const;
  // Writes a file whole: `fill` writes to a temporary file beside it, which
  // takes the name only once `fill` succeeded; a failure leaves nothing
  // behind. False with the reason in `error`.
  bool writeWhole(const std::string& hostName, const std::function<int(int fd)>& fill, std::string& error) const;

 private:
  OutputFolder(int fd, std::filesystem::path path, bool replaceFiles);
  // What the folder held when the save met it: every name, or with
  // replaceFiles the names a file could not be written over.
  void takeExistingNames();

  int fd_;
  std::filesystem::path path_;
  bool replaceFiles_;
  std::mutex mutex_;  // guards the names
  std::set<std::string> taken_;
  std::set<std::string> existing_;
};

// Where one file of a save goes: a claimed name in an output folder, or,
// for a file saved on its own, a plain path (never through a link at its
// last step, and replacing a file there).
struct HostPlace {
  HostPlace() = default;
  HostPlace(std::filesystem::path p) : path(std::move(p)) {}  // NOLINT: a plain path is a place
  HostPlace(std::shared_ptr<OutputFolder> f, std::string n) : folder(std::move(f)), name(std::move(n)) {}
  std::shared_ptr<OutputFolder> folder;
  std::string name;
  std::filesystem::path path;  // where there is no folder
  // An open file to write into instead (an anonymous one in memory); it is
  // never truncated or removed here.
  int descriptor = -1;
  std::filesystem::path fullPath() const { return folder ? folder->path() / name : path; }
  // -1 with errno set on failure.
  int create() const;
  void remove() const;
};

}  // namespace brindle
