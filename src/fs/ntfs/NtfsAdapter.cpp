/*
 * Exposes NtfsParser's entry table as a BrowseModel. An Entry id is an index into
 * parser.entries(), apart from the synthetic root kRootId, whose name is given at construction and
 * whose children come from topLevel(). Every per-entry query goes through row(), so an id the
 * parser does not mark usable answers as empty, false or zero. facts and describe join the
 * parser's times with its data size.
 */
#include "fs/ntfs/NtfsAdapter.h"

#include "base/Texts.h"

namespace brindle {

// The usable check comes before indexing, so a negative or out-of-range id never reaches
// entries().
const NtfsEntry* NtfsAdapter::row(Entry e) const {
  return parser_.usable(e.id) ? &parser_.entries()[static_cast<size_t>(e.id)] : nullptr;
}

std::vector<Entry> NtfsAdapter::children(Entry folder) const {
  std::vector<Entry> out;
  // The children lists can hold ids the parser does not mark usable; those are filtered out here.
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

// Folders named "." are listed but never walked into.
bool NtfsAdapter::descend(Entry folder) const { return isFolder(folder) && name(folder) != "."; }

namespace {
EntryFacts factsOf(const FileTimes& t, uint64_t sizeBytes) {
  return {sizeBytes, t.attributes, fromFileTime(t.created), fromFileTime(t.accessed), fromFileTime(t.modified)};
}
}  // namespace

EntryFacts NtfsAdapter::facts(Entry e) const {
  const NtfsEntry* r = row(e);
  if (!r) return {};
  return factsOf(parser_.entryTimes(*r), parser_.entryDataSize(e.id));
}

Description NtfsAdapter::describe(Entry e) const {
  const NtfsEntry* r = row(e);
  if (!r) return {};
  const FileTimes t = parser_.entryTimes(*r);
  Description d = describedFacts(factsOf(t, parser_.entryDataSize(e.id)));
  // The generic time texts are replaced by the parser's, which show a missing time as the
  // file-time epoch rather than leaving it blank.
  const EntryTexts texts = NtfsParser::timeTexts(t);
  d.created = texts.created;
  d.accessed = texts.accessed;
  d.modified = texts.modified;
  d.size = formatSizeText(d.sizeBytes);
  return d;
}

}  // namespace brindle
