// A recycle bin's index files ("$I...") name the files ("$R...") that were
// moved into it. Windows Vista to 8.1 write version 1 (the path in a fixed
// 520-byte field at 24, 544 bytes in all); Windows 10 and later version 2
// (the path's length in characters at 24, the path from 28). Each is told
// by its version field, never by the file's size alone.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "base/Job.h"
#include "browse/BrowseModel.h"

namespace brindle {

struct RecycleInfo {
  uint64_t version = 0;
  uint64_t originalSize = 0;
  std::string originalPath;  // as the index gives it: "C:\Users\me\Pictures\cat.jpg"
  // The last component of the path: the name the file had.
  std::string originalName() const;
};

inline constexpr size_t kRecycleV1Size = 544;
inline constexpr size_t kRecycleHeader = 24;

// Decodes an index file; nullopt for one that is neither version or does not
// fit its version's layout.
std::optional<RecycleInfo> decodeRecycleInfo(std::span<const uint8_t> bytes);

// The recycle bins of a volume: each top-level folder "$RECYCLE.BIN" or
// "$RECYCLEBIN", with the files in it and in the folders directly inside it
// (one per user). Gives, for each "$R" file whose "$I" file decodes, the name
// and path it had; a "$R" without a readable "$I" keeps its name.
std::map<int64_t, RecycleInfo> findRecycledNames(const BrowseModel& model, Job* job = nullptr);

// A model that shows the names recycled files had, and is otherwise the
// model it wraps (saves and searches then use those names too).
class RenamedModel final : public BrowseModel {
 public:
  RenamedModel(const BrowseModel& inner, std::map<int64_t, RecycleInfo> names)
      : inner_(inner), names_(std::move(names)) {}
  Entry root() const override { return inner_.root(); }
  std::vector<Entry> children(Entry folder) const override { return inner_.children(folder); }
  bool isFolder(Entry e) const override { return inner_.isFolder(e); }
  bool isDeleted(Entry e) const override { return inner_.isDeleted(e); }
  std::string name(Entry e) const override;
  Description describe(Entry e) const override { return inner_.describe(e); }
  EntryFacts facts(Entry e) const override { return inner_.facts(e); }
  bool descend(Entry folder) const override { return inner_.descend(folder); }
  SaveOutcome saveTo(Entry file, const SaveTarget& target) const override { return inner_.saveTo(file, target); }
  bool skipOnSave(Entry e) const override { return inner_.skipOnSave(e); }
  // The path a renamed file had before it was deleted; empty for the rest.
  std::string originalPath(Entry e) const;
  const std::map<int64_t, RecycleInfo>& names() const { return names_; }

 private:
  const BrowseModel& inner_;
  std::map<int64_t, RecycleInfo> names_;
};

}  // namespace brindle
