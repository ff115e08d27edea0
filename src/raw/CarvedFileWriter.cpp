/*
 * Streams each carved file from the volume into a folder per category under `out`, making each
 * category's folder the first time that category is met and claiming every host name first. A file
 * whose host file cannot be created is reported as failed with the system's error text. Copied
 * files are reported as saved, short or failed, with their hash and counts added to the summary. A
 * stop before a file or during its copy ends the loop with `stopped` set.
 */
#include "raw/CarvedFileWriter.h"

#include <cerrno>
#include <cstring>
#include <map>

#include "base/HostFile.h"
#include "disk/VolumeCopy.h"

namespace brindle {

namespace {
struct CategoryFolder {
  // `error` keeps the errno from `makeFolder`, reused as the create error of every file of this
  // category when the folder is null.
  std::shared_ptr<OutputFolder> folder;  // null when it could not be made
  std::string hostName;
  int error = 0;
};
}  // namespace

CarveSaveSummary writeCarvedFiles(const VolumeView& volume, const std::vector<CarvedFile>& files,
                                  const std::shared_ptr<OutputFolder>& out, Job& job) {
  CarveSaveSummary summary;
  std::map<std::string, CategoryFolder> folders;  // by category
  job.setRange(0, static_cast<int64_t>(files.size()), ProgressUnit::Entries);
  for (size_t n = 0; n < files.size(); ++n) {
    if (job.stopRequested()) {
      summary.stopped = true;
      break;
    }
    const CarvedFile& f = files[n];
    auto it = folders.find(f.category);
    if (it == folders.end()) {
      CategoryFolder c;
      bool renamed = false;
      // The category's name may be changed on claiming; each such change is counted once, since
      // the folder is cached.
      c.hostName = out->claimName(f.category, &renamed);
      if (renamed) ++summary.renamed;
      c.folder = out->makeFolder(c.hostName, c.error);
      it = folders.emplace(f.category, std::move(c)).first;
    }
    const CategoryFolder& category = it->second;
    SavedFile saved;
    saved.path = "/" + f.category + "/" + f.name;
    saved.size = f.length;
    saved.check = f.checked ? "checked" : "unchecked";
    // Never into a folder that could not be made as ours.
    const std::string name = category.folder ? category.folder->claimName(f.name) : f.name;
    saved.hostPath = category.hostName + "/" + name;
    job.advance(static_cast<int64_t>(n), [&] { return "saving File  " + (out->path() / saved.hostPath).string(); });
    // Starts from the folder's error, so a file that cannot be created for want of a folder
    // reports why the folder failed.
    int error = category.error;
    auto file = category.folder ? HostFile::create(HostPlace(category.folder, name), error) : nullptr;
    if (!file) {
      saved.status = SaveStatus::Failed;
      saved.reason = std::string("cannot create: ") + std::strerror(error);
      ++summary.failed;
      summary.files.push_back(std::move(saved));
      continue;
    }
    // Streamed piece by piece: a carved file is never held whole in memory.
    const SaveTarget target{HostPlace(category.folder, name), nullptr, &job};
    SaveOutcome outcome;
    outcome.created = true;
    outcome.expected = f.length;
    const CopyResult copied = copyVolumeRange(volume, f.position, f.length, 512, *file, outcome.unreadable, target);
    file->finishSave(outcome, std::nullopt, std::nullopt);
    saved.written = outcome.written;
    saved.unreadable = outcome.unreadable;
    saved.sha256 = outcome.sha256;
    saved.status = saveStatusOf(outcome);
    saved.reason = saved.status == SaveStatus::Short ? shortReason(outcome) : outcome.reason;
    // Short files count as saved too, and `bytes` sums only what was written.
    if (saved.status == SaveStatus::Failed) {
      ++summary.failed;
    } else {
      ++summary.saved;
      summary.bytes += saved.written;
      if (saved.status == SaveStatus::Short) ++summary.shortFiles;
    }
    summary.files.push_back(std::move(saved));
    // The interrupted file is recorded before leaving.
    if (copied == CopyResult::Stopped) {
      summary.stopped = true;
      break;
    }
  }
  // Progress is set to the end even after a stop.
  job.setPosition(static_cast<int64_t>(files.size()));
  return summary;
}

}  // namespace brindle
