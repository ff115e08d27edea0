// What the browse page's and the raw page's saves share: the output folder
// with the report beside the files, and the head of the summary at the end.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Job.h"
#include "base/OutputFolder.h"
#include "base/SaveReport.h"

namespace brindle::pages {

// Opens (making it when missing) the output folder, claims the report's
// name so that nothing saved takes it, runs `save` into the folder and
// writes the report of the files it gives back, whole. Gives the report's
// sentence for the summary, or nullopt when the folder could not be opened
// (the job's error says why).
std::optional<std::string> saveWithReport(
    const std::filesystem::path& out, Job& job,
    const std::function<std::vector<SavedFile>(const std::shared_ptr<OutputFolder>&)>& save);

// "Saving process done." (or "Saving stopped."), then "N files saved (B bytes)",
// ", S of them short" and ", <failed> could not be saved" where there are any.
std::string saveSummaryHead(bool stopped, uint64_t saved, uint64_t bytes, uint64_t shortFiles,
                            const std::string& failed);

}  // namespace brindle::pages
