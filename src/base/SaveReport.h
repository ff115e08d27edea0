// What a save wrote, file by file, and the safe host names it wrote them under.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace brindle {

inline constexpr const char* kReportName = "brindle-report.json";

// What became of one file: written whole, written short of its size (what
// the volume holds of it ended first, or the save was stopped), or not
// written.
enum class SaveStatus { Complete, Short, Failed };
// "complete", "short", "failed": as the report writes them
const char* saveStatusName(SaveStatus status);

struct SavedFile {
  std::string path;      // in the volume
  std::string hostPath;  // relative to the output folder
  uint64_t size = 0, written = 0, unreadable = 0;
  std::string sha256;
  bool deleted = false;
  SaveStatus status = SaveStatus::Failed;
  std::string reason;    // empty unless failed
};

// A name from the disk made safe for a host folder: "/" and NUL replaced,
// "", "." and ".." replaced, shortened to the host's limit keeping the
// extension, and made distinct from the names already taken ("a (1).txt").
std::string safeHostName(const std::string& name, std::set<std::string>& taken);

// Writes the report as a JSON array; false with the reason on failure.
bool writeReport(const std::filesystem::path& file, const std::vector<SavedFile>& files, std::string& error);

}  // namespace brindle
