// Walks over a BrowseModel shared by the listing, the search and the save.
#pragma once

#include <functional>
#include <optional>
#include <regex>
#include <string>

#include "browse/BrowseModel.h"
#include "base/Job.h"

namespace brindle {

// Paths inside a volume are written from its root: "/" is the root folder,
// folders joined by "/".
std::string childPath(const std::string& folderPath, const std::string& name);

// The entry at a path, following folder names from the root (the first
// match of each name); nullopt when a part is missing.
std::optional<Entry> resolvePath(const BrowseModel& model, const std::string& path);

struct Visit {
  Entry entry;
  std::string path;
  bool folder = false;
};

// Calls `visit` for each child of `start` in the parser's order and, when
// recursive, for everything below, depth first. Folders are entered at most
// once and never deeper than kMaxDepth.
inline constexpr int kMaxDepth = 4096;
// A job, when given, is passed at every entry: its stop flag ends the walk.
void walk(const BrowseModel& model, Entry start, const std::string& startPath, bool recursive,
          const std::function<void(const Visit&)>& visit, Job* job = nullptr);

// The name search: an ECMAScript pattern, letter case ignored, found anywhere
// in a file's name. Throws std::regex_error for a pattern that is not valid.
std::regex compileSearchPattern(const std::string& pattern);
inline constexpr const char* kInvalidPattern =
    "such characters are not allowed for search.Try again with different pattern.";

// Every file whose name matches: below each top-level folder that has
// children, and each top-level entry without children by its own name.
void searchNames(const BrowseModel& model, const std::regex& pattern, const std::function<void(const Visit&)>& found,
                 Job* job = nullptr);

}  // namespace brindle
