/*
 * Decodes recycle-bin index files and uses them to recover the names recycled files had. In each
 * bin folder, the "$I" files are read and decoded first. Then every entry whose upper-cased name
 * matches the "$R" counterpart of a decoded index is mapped, by ID, to that index's info.
 * RenamedModel answers name queries from that map and passes every other query to the model it
 * wraps.
 */
#include "browse/RecycleBin.h"

#include <algorithm>
#include <cctype>

#include "base/ByteReader.h"
#include "base/TextCodec.h"
#include "browse/EntryBytes.h"

namespace brindle {

namespace {

// 260 characters × 2 bytes; with the 24-byte header this makes kRecycleV1Size, 544.
constexpr size_t kV1NameBytes = 520;       // 260 UTF-16 characters
// Version 2 puts the path after the 24-byte header and the 4-byte character count read at 24.
constexpr size_t kV2NameAt = 28;
constexpr uint64_t kMaxPathChars = 32767;  // the longest path Windows writes
// What is read of an index file: the longest a version 2 file can be.
constexpr size_t kIndexReadLimit = kV2NameAt + 2 * kMaxPathChars;

std::string trimRight(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

bool isRecycleBinName(const std::string& name) { return name == "$RECYCLE.BIN" || name == "$RECYCLEBIN"; }

// The names of one folder of a bin: each "$I" file's data gives the name of
// its "$R" sibling.
void renameInFolder(const BrowseModel& model, Entry folder, std::map<int64_t, RecycleInfo>& out, Job* job) {
  const std::vector<Entry> entries = model.children(folder);
  std::map<std::string, RecycleInfo> byRecycledName;  // "$R..." upper-cased
  for (Entry e : entries) {
    if (job && job->stopRequested()) return;
    // Trailing whitespace is trimmed, so a padded name still matches.
    const std::string name = trimRight(model.name(e));
    // The "$I" prefix test is case-sensitive.
    if (model.isFolder(e) || name.size() < 2 || name.compare(0, 2, "$I") != 0) continue;
    // At most kIndexReadLimit bytes are read, that is 28 + 2 × 32767 = 65562.
    const auto bytes = readEntryHead(model, e, kIndexReadLimit);
    if (!bytes) continue;
    if (auto info = decodeRecycleInfo(*bytes)) {
      // For example, "$Iab12.jpg" gives the key "$RAB12.JPG".
      std::string recycled = "$R" + name.substr(2);
      std::transform(recycled.begin(), recycled.end(), recycled.begin(),
                     [](unsigned char c) { return std::toupper(c); });
      // When two index files map to the same upper-cased key, the later one wins.
      byRecycledName[recycled] = std::move(*info);
    }
  }
  if (byRecycledName.empty()) return;
  for (Entry e : entries) {
    std::string name = trimRight(model.name(e));
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
    // Info whose path ends in a separator has an empty name and is not applied.
    if (auto it = byRecycledName.find(name); it != byRecycledName.end() && !it->second.originalName().empty())
      out[e.id] = it->second;
  }
}

}  // namespace

std::string RecycleInfo::originalName() const {
  // Both backslash and slash count as separators.
  const size_t slash = originalPath.find_last_of("\\/");
  return slash == std::string::npos ? originalPath : originalPath.substr(slash + 1);
}

std::optional<RecycleInfo> decodeRecycleInfo(std::span<const uint8_t> bytes) {
  ByteReader r(bytes);
  if (bytes.size() < kRecycleHeader) return std::nullopt;
  RecycleInfo info;
  info.version = r.le64(0);
  info.originalSize = r.le64(8);
  std::span<const uint8_t> name;
  if (info.version == 1) {
    // Version 1 must be exactly 544 bytes.
    if (bytes.size() != kRecycleV1Size) return std::nullopt;
    name = bytes.subspan(kRecycleHeader, kV1NameBytes);
  } else if (info.version == 2) {
    if (bytes.size() < kV2NameAt) return std::nullopt;
    const uint64_t chars = r.le32(24);
    // The size must match the count exactly. For example, 10 characters need exactly 28 + 20 = 48
    // bytes, and a count of 0 is refused.
    if (chars == 0 || chars > kMaxPathChars || bytes.size() != kV2NameAt + 2 * chars) return std::nullopt;
    name = bytes.subspan(kV2NameAt, static_cast<size_t>(2 * chars));
  } else {
    return std::nullopt;
  }
  info.originalPath = text::toUtf8(text::utf16le(name, true));
  // A path that decodes to nothing is refused.
  if (info.originalPath.empty()) return std::nullopt;
  return info;
}

std::map<int64_t, RecycleInfo> findRecycledNames(const BrowseModel& model, Job* job) {
  std::map<int64_t, RecycleInfo> out;
  for (Entry top : model.children(model.root())) {
    if (!model.isFolder(top) || !isRecycleBinName(model.name(top))) continue;
    renameInFolder(model, top, out, job);
    // Only one level of user folders is visited, and only where the model allows descent.
    for (Entry user : model.children(top))
      if (model.isFolder(user) && model.descend(user)) renameInFolder(model, user, out, job);
  }
  return out;
}

std::string RenamedModel::name(Entry e) const {
  const auto it = names_.find(e.id);
  // Entries not in the map keep the wrapped model's name.
  return it == names_.end() ? inner_.name(e) : it->second.originalName();
}

std::string RenamedModel::originalPath(Entry e) const {
  const auto it = names_.find(e.id);
  return it == names_.end() ? std::string() : it->second.originalPath;
}

}  // namespace brindle
