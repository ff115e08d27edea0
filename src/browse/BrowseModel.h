// One walk over any parsed volume. Each file system implements this once, as
// a small adapter beside its parser; the listing, the search, the recursive
// save and the browse page are written against it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/HostFile.h"
#include "base/SaveOutcome.h"
#include "base/Times.h"

namespace brindle {

// A small value handle: whatever identifies an entry in its parser's tables.
struct Entry {
  int64_t id = -1;
  bool operator==(const Entry&) const = default;
};

struct Description {
  std::string created, accessed, modified;  // the list's time texts
  std::string size;                         // the list's size text
  std::string attributes;                   // attribute letters or permissions
  uint64_t sizeBytes = 0;                   // what the size text describes
  std::optional<Timestamp> createdAt, accessedAt, modifiedAt;  // none where the volume keeps none
};

// What a listing for scripts needs of an entry: numbers, no texts.
struct EntryFacts {
  uint64_t sizeBytes = 0;
  std::string attributes;
  std::optional<Timestamp> createdAt, accessedAt, modifiedAt;
};

// A description whose numbers are those facts; the texts are still to fill.
inline Description describedFacts(EntryFacts f) {
  Description d;
  d.sizeBytes = f.sizeBytes;
  d.attributes = std::move(f.attributes);
  d.createdAt = f.createdAt;
  d.accessedAt = f.accessedAt;
  d.modifiedAt = f.modifiedAt;
  return d;
}

// Every query is const and safe to make from one thread while a save or a
// search runs on another.
class BrowseModel {
 public:
  virtual ~BrowseModel() = default;
  virtual Entry root() const = 0;
  virtual std::vector<Entry> children(Entry folder) const = 0;
  virtual bool isFolder(Entry e) const = 0;
  virtual bool isDeleted(Entry e) const = 0;
  virtual std::string name(Entry e) const = 0;
  virtual Description describe(Entry e) const = 0;
  // The same without the texts; a file system whose texts cost time gives
  // it for less.
  virtual EntryFacts facts(Entry e) const {
    Description d = describe(e);
    return {d.sizeBytes, std::move(d.attributes), d.createdAt, d.accessedAt, d.modifiedAt};
  }
  // Whether a recursive walk descends into this folder (NTFS never enters ".").
  virtual bool descend(Entry folder) const { return isFolder(folder); }
  // Writes a file's data and times to the target's host path.
  virtual SaveOutcome saveTo(Entry file, const SaveTarget& target) const = 0;
  // Files counted and shown by a save but never written (NTFS "$BadClus").
  virtual bool skipOnSave(Entry) const { return false; }
};

}  // namespace brindle
