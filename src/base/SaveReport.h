// What a save wrote, file by file, and the safe host names it wrote them under.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/SaveOutcome.h"

namespace brindle {

inline constexpr const char* kReportName = "brindle-report.json";

// What became of one file. Complete: every byte came from the volume.
// Short: not every byte did (fewer were written than the size, or some could
// not be read and were written as zeros, or the save was stopped), and the
// file is kept. Failed: nothing usable was written, and no file is left.
enum class SaveStatus { Complete, Short, Failed };
// "complete", "short", "failed": as the report writes them
const char* saveStatusName(SaveStatus status);
SaveStatus saveStatusOf(const SaveOutcome& outcome);
// Why a file is short, when its save gave no reason of its own.
std::string shortReason(const SaveOutcome& outcome);

struct SavedFile {
  std::string path;      // in the volume
  std::string hostPath;  // relative to the output folder
  uint64_t size = 0, written = 0, unreadable = 0;
  std::string sha256;
  bool deleted = false;
  SaveStatus status = SaveStatus::Failed;
  std::string reason;    // why it failed or is short; empty when complete
  // A carved file's: "checked" when its structure walked to its end,
  // "unchecked" when signatures and sizes alone gave it; empty otherwise.
  std::string check;
};

// A name from the disk made safe for a host folder: "/" and NUL replaced,
// "", "." and ".." replaced, shortened to the host's limit keeping the
// extension, and made distinct from the names already taken ("a (1).txt").
// `firstChoice` gets the name it would have been had it not been taken.
std::string safeHostName(const std::string& name, std::set<std::string>& taken, std::string* firstChoice = nullptr);

// Writes the report, a JSON array, to a file open for writing; 0 or the
// errno of the failure.
int writeReport(int fd, const std::vector<SavedFile>& files);

}  // namespace brindle
