/*
 * Turns volume paths into entries and back, and traverses a BrowseModel for the listing, the
 * search and the save. childPath builds the "/"-joined paths that walk hands out in each Visit,
 * resolvePath follows such a path down from the root, and searchNames drives walk below each
 * top-level folder. walk keeps its own stack of frames instead of recursing, and checks the job's
 * stop flag before each entry.
 */
#include "browse/Walk.h"

#include <set>
#include <vector>

namespace brindle {

std::string childPath(const std::string& folderPath, const std::string& name) {
  // Both "/" and "" stand for the root: childPath("/", "a") and childPath("", "a") give "/a",
  // while childPath("/Docs", "a") gives "/Docs/a".
  return folderPath == "/" || folderPath.empty() ? "/" + name : folderPath + "/" + name;
}

std::optional<Entry> resolvePath(const BrowseModel& model, const std::string& path) {
  Entry at = model.root();
  size_t pos = 0;
  // Runs of "/" are skipped, so "//Docs//a" resolves like "/Docs/a", and "/" or "" returns the
  // root itself.
  while (pos < path.size()) {
    while (pos < path.size() && path[pos] == '/') ++pos;
    if (pos >= path.size()) break;
    const size_t end = path.find('/', pos);
    const std::string part = path.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? path.size() : end;
    // A part after a file, as in "/a.txt/x", fails here.
    if (!model.isFolder(at)) return std::nullopt;
    std::optional<Entry> next;
    for (Entry c : model.children(at))
      if (model.name(c) == part) {
        next = c;
        break;
      }
    if (!next) return std::nullopt;
    at = *next;
  }
  return at;
}

void walk(const BrowseModel& model, Entry start, const std::string& startPath, bool recursive,
          const std::function<void(const Visit&)>& visit, Job* job) {
  struct Frame {
    std::vector<Entry> children;
    size_t next = 0;
    std::string path;
  };
  // The start counts as entered, so a folder that leads back to it is visited but not walked
  // again.
  std::set<int64_t> entered{start.id};
  std::vector<Frame> stack;
  stack.push_back({model.children(start), 0, startPath});
  while (!stack.empty()) {
    if (job && job->stopRequested()) return;
    Frame& top = stack.back();
    if (top.next >= top.children.size()) {
      stack.pop_back();
      continue;
    }
    const Entry e = top.children[top.next++];
    Visit v{e, childPath(top.path, model.name(e)), model.isFolder(e)};
    visit(v);
    // A folder is always visited, but it is entered only when descend allows it, the stack is
    // below kMaxDepth and its id is new; insert runs last, so a refused folder is not marked.
    if (recursive && v.folder && model.descend(e) && static_cast<int>(stack.size()) < kMaxDepth &&
        entered.insert(e.id).second)
      stack.push_back({model.children(e), 0, v.path});
  }
}

std::regex compileSearchPattern(const std::string& pattern) {
  return std::regex(pattern, std::regex::ECMAScript | std::regex::icase);
}

void searchNames(const BrowseModel& model, const std::regex& pattern, const std::function<void(const Visit&)>& found,
                 Job* job) {
  for (Entry top : model.children(model.root())) {
    if (job && job->stopRequested()) return;
    const std::string name = model.name(top);
    const std::string path = childPath("/", name);
    // A top-level folder with children is searched only for the files below it, never by its own
    // name; an empty folder or a file at the top is matched by its name.
    if (model.isFolder(top) && !model.children(top).empty()) {
      if (!model.descend(top)) continue;
      walk(model, top, path, true, [&](const Visit& v) {
        if (!v.folder && std::regex_search(model.name(v.entry), pattern)) found(v);
      }, job);
    } else if (std::regex_search(name, pattern)) {
      found({top, path, model.isFolder(top)});
    }
  }
}

}  // namespace brindle
