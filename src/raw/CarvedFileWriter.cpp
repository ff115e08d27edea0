#include "raw/CarvedFileWriter.h"

#include <cerrno>
#include <cstring>
#include <map>

#include "base/HostFile.h"
#include "base/HostIo.h"
#include "disk/VolumeCopy.h"

namespace brindle {

namespace fs = std::filesystem;

CarveSaveSummary writeCarvedFiles(const VolumeView& volume, const std::vector<CarvedFile>& files,
                                  const fs::path& outDir, Job& job, std::set<std::string> reserved) {
  CarveSaveSummary summary;
  std::error_code ec;
  fs::create_directories(outDir, ec);
  std::set<std::string> folderNames = std::move(reserved);
  struct Folder {
    fs::path dir;
    std::set<std::string> taken;  // names used in it
    int error = 0;                // why it could not be made, or 0
  };
  std::map<std::string, Folder> folders;  // by category
  job.setRange(0, static_cast<int64_t>(files.size()), ProgressUnit::Entries);
  for (size_t n = 0; n < files.size(); ++n) {
    if (job.stopRequested()) {
      summary.stopped = true;
      break;
    }
    const CarvedFile& f = files[n];
    auto it = folders.find(f.category);
    if (it == folders.end()) {
      Folder folder;
      folder.dir = outDir / safeHostName(f.category, folderNames);
      int error = 0;
      if (!hostio::makeFolder(folder.dir, error)) folder.error = error ? error : ENOTDIR;
      it = folders.emplace(f.category, std::move(folder)).first;
    }
    const fs::path path = it->second.dir / safeHostName(f.name, it->second.taken);
    job.advance(static_cast<int64_t>(n), [&] { return "saving File  " + path.string(); });
    SavedFile saved;
    saved.path = "/" + f.category + "/" + f.name;
    saved.hostPath = path.lexically_relative(outDir).generic_string();
    saved.size = f.length;
    int error = it->second.error;  // never into a folder that is not ours
    auto out = error ? nullptr : HostFile::create(path, error);
    if (!out) {
      saved.status = SaveStatus::Failed;
      saved.reason = std::string("cannot create: ") + std::strerror(error);
      ++summary.failed;
      summary.files.push_back(std::move(saved));
      continue;
    }
    // Streamed piece by piece: a carved file is never held whole in memory.
    const SaveTarget target{path, nullptr, &job};
    const CopyResult copied = copyVolumeRange(volume, f.position, f.length, 512, *out, saved.unreadable, target);
    saved.written = out->written();
    saved.sha256 = out->sha256();
    const bool closed = out->close();
    if (copied == CopyResult::WriteFailed || !closed) {
      saved.status = SaveStatus::Failed;
      saved.reason = out->failureText();
      ++summary.failed;
    } else {
      saved.status = saved.written < saved.size ? SaveStatus::Short : SaveStatus::Complete;
      ++summary.saved;
      summary.bytes += saved.written;
    }
    summary.files.push_back(std::move(saved));
    if (copied == CopyResult::Stopped) {
      summary.stopped = true;
      break;
    }
  }
  job.setPosition(static_cast<int64_t>(files.size()));
  return summary;
}

}  // namespace brindle
