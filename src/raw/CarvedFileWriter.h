// Writing carved files to the host: each streamed from the volume into
// OUTPUT/<category>/<name> under safe host names, and reported.
#pragma once

#include <filesystem>
#include <set>
#include <vector>

#include "base/Job.h"
#include "base/OutputFolder.h"
#include "base/SaveReport.h"
#include "disk/VolumeView.h"
#include "raw/Carver.h"

namespace brindle {

struct CarveSaveSummary {
  uint64_t saved = 0, failed = 0, bytes = 0, shortFiles = 0, renamed = 0;
  bool stopped = false;
  std::vector<SavedFile> files;
};

// Positions are relative to the volume's start. The category folders are
// made in `out` under names claimed there.
CarveSaveSummary writeCarvedFiles(const VolumeView& volume, const std::vector<CarvedFile>& files,
                                  const std::shared_ptr<OutputFolder>& out, Job& job);

}  // namespace brindle
