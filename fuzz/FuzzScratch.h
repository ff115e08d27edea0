// A scratch folder for the fuzz targets that write to the host: one per
// process, emptied before each input, on a tmpfs where there is one, and
// removed when the process exits.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/HostIo.h"
#include "base/SaveReport.h"

namespace fuzzing {

// A scratch path of this process, removed when the process exits (it lies
// in RAM where there is a /dev/shm: runs must not leave it filling up).
inline std::filesystem::path scratchPath(const std::string& name) {
  namespace fs = std::filesystem;
  static const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  static std::vector<fs::path> made;
  const fs::path path = base / ("brindle-" + name + "-" + std::to_string(::getpid()));
  if (made.empty())
    std::atexit([] {
      std::error_code ec;
      for (const auto& p : made) fs::remove_all(p, ec);
    });
  made.push_back(path);
  return path;
}

inline std::filesystem::path emptyScratch(const char* name) {
  namespace fs = std::filesystem;
  static const fs::path dir = scratchPath(name);
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  return dir;
}

// What a save's report says must be what the folder holds: a failed file is
// not there, any other is, as long as the report says, inside the folder; a
// complete one has every byte of its size and none unreadable; a short one
// says why; a hash given is the hash of the file.
inline void checkReport(const std::filesystem::path& out, const std::vector<brindle::SavedFile>& files) {
  namespace fs = std::filesystem;
  for (const brindle::SavedFile& f : files) {
    const fs::path relative(f.hostPath);
    if (relative.is_absolute()) std::abort();
    for (const auto& part : relative)
      if (part == "..") std::abort();
    const fs::path host = out / relative;
    std::error_code ec;
    const bool there = fs::is_regular_file(fs::symlink_status(host, ec));
    if (f.status == brindle::SaveStatus::Failed) {
      if (there) std::abort();
      continue;
    }
    if (!there || fs::file_size(host, ec) != f.written) std::abort();
    if (f.status == brindle::SaveStatus::Complete && (f.written != f.size || f.unreadable != 0)) std::abort();
    if (f.status == brindle::SaveStatus::Short && f.reason.empty()) std::abort();
    if (!f.sha256.empty() && f.written <= (1 << 20)) {
      std::vector<uint8_t> bytes(static_cast<size_t>(f.written));
      FILE* in = std::fopen(host.c_str(), "rb");
      if (!in) std::abort();
      const size_t got = std::fread(bytes.data(), 1, bytes.size(), in);
      std::fclose(in);
      if (got != bytes.size() || brindle::hostio::sha256Hex(bytes) != f.sha256) std::abort();
    }
  }
}

}  // namespace fuzzing
