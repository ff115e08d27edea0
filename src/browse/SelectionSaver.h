// Saving what the user selected from a parsed volume to the host: any set of
// files and folders, each written below the output folder with its path
// relative to the deepest folder that holds them all, folders with
// everything below them, one safe host name per entry, and a report of what
// came back whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/Job.h"
#include "base/OutputFolder.h"
#include "base/SaveReport.h"
#include "browse/BrowseModel.h"

namespace brindle {

// One selected entry: its path in the volume ("/Docs/a.txt"), and the names
// of the folders that lead to it from the root (here {"Docs"}), which a name
// holding a "/" cannot be told apart from in the path.
struct Selected {
  Selected(Entry e, std::string volumePath);  // the folders taken from the path
  Selected(Entry e, std::string volumePath, std::vector<std::string> folders)
      : entry(e), path(std::move(volumePath)), location(std::move(folders)) {}
  Entry entry;
  std::string path;
  std::vector<std::string> location;
};

struct SaveSummary {
  uint64_t found = 0;      // files in the selection
  uint64_t saved = 0;      // files written (complete or short)
  uint64_t bytes = 0;      // bytes written
  uint64_t failed = 0;     // files and folders that could not be created or written
  uint64_t skipped = 0;    // counted but never written ("$BadClus")
  uint64_t shortFiles = 0; // of the saved, those not every byte of which came from the volume
  uint64_t renamed = 0;    // files and folders given a new name: theirs was taken before the save
  bool stopped = false;
  std::vector<SavedFile> files;
  std::vector<std::string> failedFolders;  // host paths, relative
};

// Where a save goes: a folder already open (whose names the caller may have
// claimed for its report), or a path opened when the save starts (created
// when missing). Host paths in the report start with `reportPrefix`.
struct SaveOptions {
  SaveOptions(std::filesystem::path dir, bool replace = false) : outDir(std::move(dir)), replaceFiles(replace) {}
  SaveOptions(std::shared_ptr<OutputFolder> open, std::string prefix = {})
      : folder(std::move(open)), reportPrefix(std::move(prefix)) {}
  std::filesystem::path outDir;
  bool replaceFiles = false;
  std::shared_ptr<OutputFolder> folder;
  std::string reportPrefix;
};

class SelectionSaver {
 public:
  SelectionSaver(const BrowseModel& model, Job& job) : model_(model), job_(job) {}

  // Files in a selection, counted as the save will meet them.
  uint64_t countFiles(const std::vector<Selected>& selection);

  // Saves the selection. An entry inside a selected folder is saved once,
  // with its folder.
  SaveSummary save(const std::vector<Selected>& selection, const SaveOptions& options);

  // The contents of one folder (at `volumePath`) straight into outDir.
  SaveSummary saveFolderContents(Entry folder, const std::string& volumePath, const SaveOptions& options);

  // The children of a folder as a selection.
  std::vector<Selected> childrenOf(Entry folder, const std::string& volumePath) const;

 private:
  SaveSummary saveSelection(const std::vector<Selected>& selection, const SaveOptions& options,
                            std::optional<Entry> enclosing);

  const BrowseModel& model_;
  Job& job_;
  std::optional<std::pair<std::vector<int64_t>, uint64_t>> counted_;  // selection ids, their file count
};

}  // namespace brindle
