#include "raw/CarvedFileWriter.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "fs/common/HostFile.h"
#include "fs/common/HostIo.h"

namespace brindle {

namespace fs = std::filesystem;

CarveSaveSummary writeCarvedFiles(readWriteInterface& reader, const std::vector<CarvedFile>& files,
                                  const fs::path& outDir, ProgressSink& progress, StopFlag& stop) {
  CarveSaveSummary summary;
  stop = false;
  std::error_code ec;
  fs::create_directories(outDir, ec);
  std::set<std::string> folderNames{kReportName};
  struct Folder {
    fs::path dir;
    std::set<std::string> taken;  // names used in it
    int error = 0;                // why it could not be made, or 0
  };
  std::map<std::string, Folder> folders;  // by category
  progress.setRange(0, static_cast<int64_t>(files.size()));
  constexpr uint64_t kPiece = 1048576;
  for (size_t n = 0; n < files.size(); ++n) {
    if (stop.load()) {
      summary.stopped = true;
      break;
    }
    progress.setPosition(static_cast<int64_t>(n));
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
    SavedFile saved;
    saved.path = "/" + f.category + "/" + f.name;
    saved.hostPath = path.lexically_relative(outDir).generic_string();
    saved.size = f.length;
    int error = it->second.error;  // never into a folder that is not ours
    auto out = error ? nullptr : HostFile::create(path, error);
    if (!out) {
      saved.status = "failed";
      saved.reason = std::string("cannot create: ") + std::strerror(error);
      ++summary.failed;
      summary.files.push_back(std::move(saved));
      continue;
    }
    progress.setStatus("saving File  " + path.string());
    // Streamed piece by piece: a carved file is never held whole in memory.
    for (uint64_t done = 0; done < f.length && !out->error();) {
      const uint64_t n2 = std::min(kPiece, f.length - done);
      std::vector<uint8_t> buffer = out->takeBuffer();
      buffer.assign(n2, 0);
      const uint64_t at = f.position + done;
      if (!reader.seek(static_cast<int64_t>(at)) || !reader.read(buffer.data(), buffer.size())) saved.unreadable += n2;
      out->write(std::move(buffer));
      done += n2;
    }
    saved.written = out->written();
    saved.sha256 = out->sha256();
    if (!out->close()) {
      saved.status = "failed";
      saved.reason = std::string("cannot write: ") + std::strerror(out->error());
      ++summary.failed;
    } else {
      saved.status = saved.written < saved.size ? "short" : "complete";
      ++summary.saved;
      summary.bytes += saved.written;
    }
    summary.files.push_back(std::move(saved));
  }
  progress.setPosition(static_cast<int64_t>(files.size()));
  return summary;
}

}  // namespace brindle
