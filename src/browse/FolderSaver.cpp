/*
 * Saves a volume folder's whole subtree to the host using an explicit stack of levels, with no
 * recursion. Each level holds the children still to visit, its volume path, its host folder, its
 * report-relative prefix and the host names already taken in it. countFiles walks the subtree once
 * to size the progress range and caches the count by folder id, so the save that follows reuses
 * it. Some file writes are finished later by a writer thread; after it drains, their results are
 * folded back into the summary, and this can turn a saved file into a failed one.
 */
#include "browse/FolderSaver.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "browse/Walk.h"
#include "fs/common/HostIo.h"
#include "fs/common/HostWriter.h"

namespace brindle {

namespace fs = std::filesystem;

namespace {

// The output folder's path relative to the report's base, as a prefix for
// the names below it ("" when they are the same folder).
std::string relativePrefix(const fs::path& dir, const fs::path& base) {
  // lexically_relative works on the text alone. For example, dir "/out/a/b" with base "/out" gives
  // "a/b", which becomes the prefix "a/b/".
  const std::string r = dir.lexically_relative(base).generic_string();
  return r.empty() || r == "." ? std::string() : r + "/";
}

}  // namespace

uint64_t FolderSaver::countFiles(Entry folder) {
  // Only the last counted folder is cached, so counting a different folder replaces it.
  if (counted_ && counted_->first == folder.id) return counted_->second;
  uint64_t count = 0;
  // Every visit that is not a folder adds one.
  walk(model_, folder, "/", true, [&](const Visit& v) { count += v.folder ? 0 : 1; });
  counted_ = {folder.id, count};  // the save that follows needs not walk again
  return count;
}

SaveSummary FolderSaver::save(Entry folder, const std::string& volumePath, const fs::path& outDir,
                              const fs::path& reportBase, std::set<std::string> reserved) {
  SaveSummary summary;
  stop_ = false;  // a Stop ends the save it was given for, not every later one
  const fs::path base = reportBase.empty() ? outDir : reportBase;
  summary.found = countFiles(folder);
  // The range is in files, while the positions set below count saved, failed and skipped entries
  // together.
  progress_.setRange(0, static_cast<int64_t>(summary.found));
  int error = 0;
  std::error_code ec;
  // Missing parents are created here, and the error code is not read. The makeFolder call that
  // follows decides whether the save can go on and fills in error for the report.
  fs::create_directories(outDir, ec);
  if (!hostio::makeFolder(outDir, error)) {
    summary.failed = 1;
    summary.failedFolders.push_back(outDir.string() + ": " + std::strerror(error));
    return summary;
  }

  struct Level {
    std::vector<Entry> children;
    size_t next = 0;
    std::string volumePath;
    fs::path host;
    std::string relative;  // host folder relative to the report's base, "/"-ended
    // The top level starts with the reserved names, so no child can claim them.
    std::set<std::string> taken;
  };
  // Small files are written by a thread of their own while the next are read.
  HostWriter writer;
  std::vector<std::pair<size_t, std::shared_ptr<const PendingWrite>>> pending;
  HostWriter::Scope scope(writer);
  // The start folder is seeded, so a link back to it is never entered, and each folder id is
  // entered at most once.
  std::set<int64_t> entered{folder.id};
  std::vector<Level> stack;
  stack.push_back({model_.children(folder), 0, volumePath, outDir, relativePrefix(outDir, base), std::move(reserved)});
  while (!stack.empty()) {
    if (stop_.load()) {
      summary.stopped = true;
      break;
    }
    // This reference into the vector is not used after the push_back below, which may reallocate.
    Level& level = stack.back();
    if (level.next >= level.children.size()) {
      stack.pop_back();
      continue;
    }
    const Entry e = level.children[level.next++];
    const std::string name = model_.name(e);
    const std::string inVolume = childPath(level.volumePath, name);
    // The position is the number of entries finished before this one.
    progress_.setPosition(static_cast<int64_t>(summary.saved + summary.failed + summary.skipped));
    if (model_.isFolder(e)) {
      // A folder is dropped silently, with no count, when the model refuses to descend, when the
      // stack already holds kMaxDepth levels, or when its id was entered before.
      if (!model_.descend(e) || static_cast<int>(stack.size()) >= kMaxDepth || !entered.insert(e.id).second) continue;
      const std::string hostName = safeHostName(name, level.taken);
      const fs::path dir = level.host / hostName;
      const std::string relative = level.relative + hostName;
      if (!hostio::makeFolder(dir, error)) {
        ++summary.failed;
        summary.failedFolders.push_back(relative + ": " + std::strerror(error));
      }
      // The level is pushed even when its host folder could not be made, so its children are still
      // visited and reported one by one.
      stack.push_back({model_.children(e), 0, inVolume, dir, relative + "/", {}});
      continue;
    }
    // The host name is claimed before the skip check, so a skipped entry still reserves its name
    // in this folder.
    const std::string hostName = safeHostName(name, level.taken);
    const fs::path file = level.host / hostName;
    progress_.setStatus("saving File  " + file.string());
    if (model_.skipOnSave(e)) {
      ++summary.skipped;
      continue;
    }
    const SaveOutcome o = model_.saveTo(e, file);
    SavedFile f;
    f.path = inVolume;
    f.hostPath = level.relative + hostName;
    f.size = o.expected;
    f.written = o.written;
    f.unreadable = o.unreadable;
    f.sha256 = o.created ? o.sha256 : "";
    f.deleted = model_.isDeleted(e);
    f.reason = o.reason;
    // A result with created false, or with any reason set, is "failed". Otherwise, for example,
    // written 10 of an expected 100 is "short", and 100 of 100 is "complete".
    f.status = !o.created || !o.reason.empty() ? "failed" : o.written < o.expected ? "short" : "complete";
    if (f.status == "failed") {
      ++summary.failed;
    } else {
      ++summary.saved;
      summary.bytes += o.written;
    }
    // The index is the position this file's row is about to take in summary.files.
    if (o.pending) pending.emplace_back(summary.files.size(), o.pending);
    summary.files.push_back(std::move(f));
  }
  // The writer must finish before its pending results can be read.
  writer.drain();
  for (const auto& [index, result] : pending) {
    SavedFile& f = summary.files[index];
    if (!result->sha256.empty() && f.status != "failed") f.sha256 = result->sha256;
    // A hash error clears the digest even when the write itself succeeded.
    if (!result->hashError.empty()) f.sha256.clear();
    if (result->reason.empty()) continue;
    // This undoes the earlier counting. A row saved with 4096 bytes becomes saved −1, bytes −4096,
    // failed +1, and a row already failed is not counted twice.
    if (f.status != "failed") {
      --summary.saved;
      summary.bytes -= f.written;
      ++summary.failed;
    }
    f.status = "failed";
    f.reason = result->reason;
    if (!result->created) {
      f.sha256.clear();
      f.written = 0;
    }
  }
  // The final position is set to the full count, even after a stop.
  progress_.setPosition(static_cast<int64_t>(summary.found));
  progress_.setStatus("Saving process done.");
  return summary;
}

}  // namespace brindle
