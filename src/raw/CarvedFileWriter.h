// Writing carved files to the host: each streamed from the volume into
// OUTPUT/<category>/<name> under safe host names, and reported.
#pragma once

#include <filesystem>
#include <set>
#include <vector>

#include "base/Job.h"
#include "base/SaveReport.h"
#include "disk/VolumeView.h"
#include "raw/Carver.h"

namespace brindle {

struct CarveSaveSummary {
  uint64_t saved = 0, failed = 0, bytes = 0;
  bool stopped = false;
  std::vector<SavedFile> files;
};

// Positions are relative to the volume's start. Names in `reserved` are
// never used for the category folders (the report's own name, say).
CarveSaveSummary writeCarvedFiles(const VolumeView& volume, const std::vector<CarvedFile>& files,
                                  const std::filesystem::path& outDir, Job& job,
                                  std::set<std::string> reserved = {});

}  // namespace brindle
