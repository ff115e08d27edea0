/*
 * Runs a save into the output folder and writes its report there, then builds the first lines of
 * the closing summary. The report's name is claimed before any file is saved, and the report is
 * written only after the save callback returns its list.
 */
#include "pages/ReportedSave.h"

#include <cstring>

namespace brindle::pages {

std::optional<std::string> saveWithReport(
    const std::filesystem::path& out, Job& job,
    const std::function<std::vector<SavedFile>(const std::shared_ptr<OutputFolder>&)>& save) {
  int error = 0;
  auto folder = OutputFolder::open(out, false, error);
  if (!folder) {
    job.error("cannot save into " + out.string() + ": " + std::strerror(error));
    return std::nullopt;
  }
  // Claiming first keeps every saved file from taking the report's name.
  const std::string reportName = folder->claimName(kReportName);
  const std::vector<SavedFile> files = save(folder);
  std::string why;
  if (!folder->writeWhole(reportName, [&](int fd) { return writeReport(fd, files); }, why))
    return "The report could not be written: " + why;
  return "The report " + reportName + " lists every file.";
}

std::string saveSummaryHead(bool stopped, uint64_t saved, uint64_t bytes, uint64_t shortFiles,
                            const std::string& failed) {
  // For example saved=1, bytes=10 and nothing short or failed gives "Saving process done.", a
  // blank line, then "1 file saved (10 bytes).".
  std::string text = std::string(stopped ? "Saving stopped." : "Saving process done.") + "\n\n" +
                     std::to_string(saved) + (saved == 1 ? " file saved" : " files saved") + " (" +
                     std::to_string(bytes) + " bytes)";
  if (shortFiles) text += ", " + std::to_string(shortFiles) + " of them short";
  if (!failed.empty()) text += ", " + failed + " could not be saved";
  return text + ".";
}

}  // namespace brindle::pages
