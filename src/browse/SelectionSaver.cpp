#include "browse/SelectionSaver.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <unordered_set>

#include "base/HostFile.h"
#include "base/HostIo.h"
#include "base/HostWriter.h"
#include "browse/Walk.h"

namespace brindle {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> out;
  for (size_t pos = 0; pos < path.size();) {
    const size_t end = std::min(path.find('/', pos), path.size());
    if (end > pos) out.push_back(path.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// A host folder of the save: the open folder (null when it could not be
// made) and its path in the report.
struct HostFolder {
  std::shared_ptr<OutputFolder> folder;
  std::string relative;  // "/"-ended, or empty for the report's base
  bool usable() const { return folder != nullptr; }
};

// One save: the writer thread, the report rows and the folders made.
class SaveRun {
 public:
  SaveRun(const BrowseModel& model, Job& job, SaveSummary& summary)
      : model_(model), job_(job), summary_(summary) {
    saved_.reserve(summary.found);  // no rehashing on the way
  }

  // Everything below `folder` into `into`, depth first.
  void saveTree(Entry folder, const std::string& volumePath, HostFolder& into);
  void saveFile(Entry file, const std::string& volumePath, HostFolder& into);
  // A folder of the volume as a new host folder inside `parent`.
  HostFolder makeFolder(const std::string& name, HostFolder& parent);
  // Whether the walk may enter this folder (once, never past the depth cap).
  bool enter(Entry folder, size_t depth) {
    return model_.descend(folder) && depth < static_cast<size_t>(kMaxDepth) && entered_.insert(folder.id).second;
  }
  bool seen(Entry e) const { return saved_.count(e.id) > 0; }
  void markEntered(Entry folder) { entered_.insert(folder.id); }
  void finish();

 private:
  void progress() {
    job_.setPosition(static_cast<int64_t>(summary_.saved + summary_.failed + summary_.skipped));
  }

  const BrowseModel& model_;
  Job& job_;
  SaveSummary& summary_;
  HostWriter writer_;  // small files are written by a thread of its own while the next are read
  std::vector<std::pair<size_t, std::shared_ptr<const PendingWrite>>> pending_;
  std::unordered_set<int64_t> entered_;
  std::unordered_set<int64_t> saved_;
};

HostFolder SaveRun::makeFolder(const std::string& name, HostFolder& parent) {
  HostFolder f;
  if (!parent.usable()) {
    f.relative = parent.relative + name + "/";
    ++summary_.failed;
    summary_.failedFolders.push_back(parent.relative + name + ": " + std::strerror(ENOTDIR));
    return f;
  }
  bool renamed = false;
  const std::string hostName = parent.folder->claimName(name, &renamed);
  if (renamed) ++summary_.renamed;
  f.relative = parent.relative + hostName + "/";
  int error = 0;
  f.folder = parent.folder->makeFolder(hostName, error);
  if (!f.folder) {
    ++summary_.failed;
    summary_.failedFolders.push_back(parent.relative + hostName + ": " + std::strerror(error));
  }
  return f;
}

void SaveRun::saveFile(Entry e, const std::string& inVolume, HostFolder& into) {
  saved_.insert(e.id);
  if (model_.skipOnSave(e)) {
    ++summary_.skipped;
    return;
  }
  bool renamed = false;
  const std::string hostName = into.usable() ? into.folder->claimName(model_.name(e), &renamed) : model_.name(e);
  if (renamed) ++summary_.renamed;
  job_.advance(static_cast<int64_t>(summary_.saved + summary_.failed + summary_.skipped), [&] {
    return "saving File  " + (into.usable() ? (into.folder->path() / hostName).string() : hostName) +
           "  File size: " + model_.describe(e).size;
  });
  SaveOutcome o;
  if (into.usable()) {
    o = model_.saveTo(e, SaveTarget{HostPlace(into.folder, hostName), &writer_, &job_});
  } else {
    o.reason = "the folder it belongs in could not be created";
  }
  SavedFile f;
  f.path = inVolume;
  f.hostPath = into.relative + hostName;
  f.size = o.expected;
  f.written = o.written;
  f.unreadable = o.unreadable;
  f.sha256 = o.created ? o.sha256 : "";
  f.deleted = model_.isDeleted(e);
  f.reason = o.reason;
  f.status = saveStatusOf(o);
  if (f.status == SaveStatus::Short && f.reason.empty()) f.reason = shortReason(o);
  if (f.status == SaveStatus::Failed) {
    ++summary_.failed;
  } else {
    ++summary_.saved;
    summary_.bytes += o.written;
    if (f.status == SaveStatus::Short) ++summary_.shortFiles;
  }
  if (o.pending) pending_.emplace_back(summary_.files.size(), o.pending);
  summary_.files.push_back(std::move(f));
}

void SaveRun::saveTree(Entry folder, const std::string& volumePath, HostFolder& into) {
  struct Level {
    std::vector<Entry> children;
    size_t next = 0;
    std::string volumePath;
    HostFolder own;               // the host folder of a level below the first
    HostFolder* host = nullptr;   // where this level's children go
  };
  std::deque<Level> stack;  // a deque: the levels' own folders stay where they are
  stack.push_back({model_.children(folder), 0, volumePath, {}, &into});
  while (!stack.empty()) {
    if (job_.stopRequested()) {
      summary_.stopped = true;
      break;
    }
    Level& level = stack.back();
    if (level.next >= level.children.size()) {
      stack.pop_back();
      continue;
    }
    const Entry e = level.children[level.next++];
    const std::string name = model_.name(e);
    const std::string inVolume = childPath(level.volumePath, name);
    progress();
    if (model_.isFolder(e)) {
      saved_.insert(e.id);
      if (!enter(e, stack.size())) continue;
      HostFolder sub = makeFolder(name, *level.host);
      stack.push_back({model_.children(e), 0, inVolume, std::move(sub), nullptr});
      stack.back().host = &stack.back().own;
      continue;
    }
    saveFile(e, inVolume, *level.host);
  }
}

// What the writer thread found once it is done: files it could not write
// are counted failed, and side-hashed files get their digest.
void SaveRun::finish() {
  writer_.drain();
  for (const auto& [index, result] : pending_) {
    SavedFile& f = summary_.files[index];
    if (!result->sha256.empty() && f.status != SaveStatus::Failed) f.sha256 = result->sha256;
    if (!result->hashError.empty()) f.sha256.clear();
    if (result->reason.empty()) continue;
    if (f.status != SaveStatus::Failed) {
      --summary_.saved;
      summary_.bytes -= f.written;
      if (f.status == SaveStatus::Short) --summary_.shortFiles;
      ++summary_.failed;
    }
    f.status = SaveStatus::Failed;
    f.reason = result->reason;
    if (!result->created) {
      f.sha256.clear();
      f.written = 0;
    }
  }
}

}  // namespace

Selected::Selected(Entry e, std::string volumePath) : entry(e), path(std::move(volumePath)) {
  location = components(path);
  if (!location.empty()) location.pop_back();
}

std::vector<Selected> SelectionSaver::childrenOf(Entry folder, const std::string& volumePath) const {
  std::vector<Selected> out;
  const std::vector<std::string> location = components(volumePath);
  for (Entry c : model_.children(folder)) out.emplace_back(c, childPath(volumePath, model_.name(c)), location);
  return out;
}

// Each file once, however many selected folders hold it.
uint64_t SelectionSaver::countFiles(const std::vector<Selected>& selection) {
  std::vector<int64_t> ids;
  for (const Selected& s : selection) ids.push_back(s.entry.id);
  if (counted_ && counted_->first == ids) return counted_->second;
  std::unordered_set<int64_t> files;
  for (const Selected& s : selection) {
    if (!model_.isFolder(s.entry)) {
      files.insert(s.entry.id);
      continue;
    }
    if (model_.descend(s.entry))
      walk(model_, s.entry, "/", true, [&](const Visit& v) {
        if (!v.folder) files.insert(v.entry.id);
      });
  }
  counted_ = {std::move(ids), files.size()};  // the save that follows needs not walk again
  return files.size();
}

SaveSummary SelectionSaver::save(const std::vector<Selected>& selection, const SaveOptions& options) {
  // The root folder selected is the whole volume: its contents go into outDir.
  for (const Selected& s : selection)
    if (s.entry == model_.root()) return saveFolderContents(s.entry, "/", options);
  return saveSelection(selection, options, std::nullopt);
}

SaveSummary SelectionSaver::saveSelection(const std::vector<Selected>& selection, const SaveOptions& options,
                                          std::optional<Entry> enclosing) {
  SaveSummary summary;
  summary.found = countFiles(selection);
  job_.setRange(0, static_cast<int64_t>(summary.found), ProgressUnit::Entries);
  int error = 0;
  std::shared_ptr<OutputFolder> out =
      options.folder ? options.folder : OutputFolder::open(options.outDir, options.replaceFiles, error);
  if (!out) {
    summary.failed = 1;
    summary.failedFolders.push_back(options.outDir.string() + ": " + std::strerror(error));
    return summary;
  }

  // The deepest folder that holds every selected entry.
  // Each entry's place: the folders that lead to it, then its own name.
  std::vector<std::vector<std::string>> parts;
  for (const Selected& s : selection) {
    parts.push_back(s.location);
    parts.back().push_back(model_.name(s.entry));
  }
  std::vector<std::string> holder;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::vector<std::string> parent(parts[i].begin(), parts[i].end() - (parts[i].empty() ? 0 : 1));
    if (i == 0) {
      holder = parent;
      continue;
    }
    size_t common = 0;
    while (common < holder.size() && common < parent.size() && holder[common] == parent[common]) ++common;
    holder.resize(common);
  }

  SaveRun run(model_, job_, summary);
  if (enclosing) run.markEntered(*enclosing);  // a link back to it is never followed
  // Host folders by their folder's path in the volume, from the holder down.
  std::map<std::vector<std::string>, HostFolder> folders;
  folders[holder] = HostFolder{out, options.reportPrefix};
  auto folderOf = [&](const std::vector<std::string>& path) -> HostFolder& {
    std::vector<std::string> key = holder;
    for (size_t k = holder.size(); k < path.size(); ++k) {
      HostFolder& parent = folders.at(key);
      key.push_back(path[k]);
      if (!folders.count(key)) folders[key] = run.makeFolder(path[k], parent);
    }
    return folders.at(key);
  };

  // Shallower entries first, so a folder is saved before anything selected inside it.
  std::vector<size_t> order(selection.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return parts[a].size() < parts[b].size(); });
  for (size_t i : order) {
    if (job_.stopRequested()) {
      summary.stopped = true;
      break;
    }
    const Selected& s = selection[i];
    if (run.seen(s.entry) || parts[i].empty()) continue;
    const std::vector<std::string> parentPath(parts[i].begin(), parts[i].end() - 1);
    HostFolder& parent = folderOf(parentPath);
    if (!model_.isFolder(s.entry)) {
      run.saveFile(s.entry, s.path, parent);
      continue;
    }
    if (!run.enter(s.entry, parts[i].size())) continue;
    HostFolder& into = folders[parts[i]];
    if (!into.usable() && into.relative.empty()) into = run.makeFolder(parts[i].back(), parent);
    run.saveTree(s.entry, s.path, into);
    if (summary.stopped) break;
  }
  run.finish();
  job_.setPosition(static_cast<int64_t>(summary.found));
  job_.setStatus("Saving process done.");
  return summary;
}

SaveSummary SelectionSaver::saveFolderContents(Entry folder, const std::string& volumePath,
                                               const SaveOptions& options) {
  return saveSelection(childrenOf(folder, volumePath), options, folder);
}

}  // namespace brindle
