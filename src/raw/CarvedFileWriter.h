// Writing carved files to the host: each streamed from the volume into
// OUTPUT/<category>/<name> under safe host names, and reported.
#pragma once

#include <filesystem>
#include <vector>

#include "disk/readWriteInterface.h"
#include "fs/common/SaveReport.h"
#include "fs/common/Sinks.h"
#include "raw/myJpg.h"

namespace brindle {

struct CarveSaveSummary {
  uint64_t saved = 0, failed = 0, bytes = 0;
  bool stopped = false;
  std::vector<SavedFile> files;
};

// Positions are relative to the reader's base offset (the volume's start).
CarveSaveSummary writeCarvedFiles(readWriteInterface& reader, const std::vector<CarvedFile>& files,
                                  const std::filesystem::path& outDir, ProgressSink& progress, StopFlag& stop);

}  // namespace brindle
