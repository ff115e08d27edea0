// Saving a folder of a parsed volume with everything below it to the host:
// one host folder per folder, the parser's extraction per file, one safe host
// name per entry, and a report of what came back whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "browse/BrowseModel.h"
#include "fs/common/SaveReport.h"
#include "fs/common/Sinks.h"

namespace brindle {


struct SaveSummary {
  uint64_t found = 0;      // files below the folder
  uint64_t saved = 0;      // files written (complete or short)
  uint64_t bytes = 0;      // bytes written
  uint64_t failed = 0;     // files and folders that could not be created or written
  uint64_t skipped = 0;    // counted but never written ("$BadClus")
  bool stopped = false;
  std::vector<SavedFile> files;
  std::vector<std::string> failedFolders;  // host paths, relative
};


class FolderSaver {
 public:
  FolderSaver(BrowseModel& model, ProgressSink& progress, StopFlag& stop) : model_(model), progress_(progress), stop_(stop) {}

  // Files below a folder, counted as the save will meet them.
  uint64_t countFiles(Entry folder);

  // Saves the children of `folder` (at `volumePath` in the volume) into
  // `outDir`, which is created when missing. Report paths are relative to
  // `reportBase` (the output folder when empty). Names in `reserved` are
  // never used for the children (the report's own name, say).
  SaveSummary save(Entry folder, const std::string& volumePath, const std::filesystem::path& outDir,
                   const std::filesystem::path& reportBase = {}, std::set<std::string> reserved = {});

 private:
  BrowseModel& model_;
  ProgressSink& progress_;
  StopFlag& stop_;
  std::optional<std::pair<int64_t, uint64_t>> counted_;  // folder id, its file count
};


}  // namespace brindle
