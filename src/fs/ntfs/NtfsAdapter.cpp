#include "fs/ntfs/NtfsAdapter.h"

#include "base/Texts.h"

namespace brindle {

const NtfsEntry* NtfsAdapter::row(Entry e) const {
  return parser_.usable(e.id) ? &parser_.entries()[static_cast<size_t>(e.id)] : nullptr;
}

std::vector<Entry> NtfsAdapter::children(Entry folder) const {
  std::vector<Entry> out;
  const auto ids = folder.id == kRootId ? parser_.topLevel() : parser_.childrenOf(folder.id);
  for (int64_t id : ids)
    if (parser_.usable(id)) out.push_back({id});
  return out;
}

bool NtfsAdapter::isFolder(Entry e) const {
  if (e.id == kRootId) return true;
  const NtfsEntry* r = row(e);
  return r && r->kind == 'D';
}

bool NtfsAdapter::isDeleted(Entry e) const {
  const NtfsEntry* r = row(e);
  return r && r->deleted();
}

std::string NtfsAdapter::name(Entry e) const {
  if (e.id == kRootId) return rootName_;
  const NtfsEntry* r = row(e);
  return r ? r->name : std::string();
}

SaveOutcome NtfsAdapter::saveTo(Entry file, const SaveTarget& target) const {
  return parser_.saveEntryToFile(file.id, target);
}

bool NtfsAdapter::descend(Entry folder) const { return isFolder(folder) && name(folder) != "."; }

Description NtfsAdapter::describe(Entry e) const {
  Description d;
  const NtfsEntry* r = row(e);
  if (!r) return d;
  const FileTimes t = parser_.entryTimes(*r);
  const EntryTexts texts = NtfsParser::timeTexts(t);
  d.created = texts.created;
  d.accessed = texts.accessed;
  d.modified = texts.modified;
  d.attributes = texts.attributes;
  d.sizeBytes = parser_.entryDataSize(e.id);
  d.size = formatSizeText(d.sizeBytes);
  d.createdAt = fromFileTime(t.created);
  d.accessedAt = fromFileTime(t.accessed);
  d.modifiedAt = fromFileTime(t.modified);
  return d;
}

}  // namespace brindle
