/*
 * Answers the browse model's questions about exFAT entries from the parser's record table, where
 * an entry id is a record index and id 0 is the placeholder root. Each query resolves the id
 * through row(), which gives null for ids the parser does not call usable. Unknown ids therefore
 * give empty names, facts and descriptions, and a save of one reports "no such entry".
 */
#include "fs/exfat/ExfatAdapter.h"

#include "base/Texts.h"

namespace brindle {

const ExFatEntryRecord* ExfatAdapter::row(Entry e) const {
  return parser_.usable(e.id) ? &parser_.records()[static_cast<size_t>(e.id)] : nullptr;
}

std::vector<Entry> ExfatAdapter::children(Entry folder) const {
  std::vector<Entry> out;
  if (!isFolder(folder)) return out;
  // Placeholder records the parser marks as empty are left out of the listing.
  for (int64_t id : parser_.children(folder.id))
    if (!parser_.emptyPlaceholder(id)) out.push_back({id});
  return out;
}

bool ExfatAdapter::isFolder(Entry e) const {
  if (e.id == kRootId) return parser_.usable(kRootId);
  const ExFatEntryRecord* r = row(e);
  return r && r->isFolder();
}

// Red in the tree: a deleted set, or anything inside a deleted folder.
bool ExfatAdapter::isDeleted(Entry e) const {
  if (e.id == kRootId) return false;
  const ExFatEntryRecord* r = row(e);
  if (!r) return false;
  if (r->deleted()) return true;
  // The parent is looked at only when it is not the root record, which never counts as deleted.
  const ExFatEntryRecord* p = r->parentIndex != kRootId ? row({r->parentIndex}) : nullptr;
  return p && p->deleted();
}

std::string ExfatAdapter::name(Entry e) const {
  if (e.id == kRootId) return rootName_;
  const ExFatEntryRecord* r = row(e);
  return r ? r->name : std::string();
}

EntryFacts ExfatAdapter::facts(Entry e) const {
  EntryFacts f;
  const ExFatEntryRecord* r = row(e);
  if (!r || e.id == kRootId) return f;
  f.sizeBytes = r->validDataLength;
  f.attributes = dosAttributeLetters(r->fileAttributes);
  f.createdAt = exfatInstant(r->createTimestamp, r->create10ms, r->createUtcOffset);
  f.accessedAt = exfatInstant(r->accessTimestamp, 0, r->accessUtcOffset);
  f.modifiedAt = exfatInstant(r->modifyTimestamp, r->modify10ms, r->modifyUtcOffset);
  return f;
}

Description ExfatAdapter::describe(Entry e) const {
  const ExFatEntryRecord* r = row(e);
  if (!r || e.id == kRootId) return {};
  // Starts from the generic description of the facts, then replaces the times and size with the
  // parser's own texts.
  Description d = describedFacts(facts(e));
  const ExfatTexts t = parser_.describeTimes(*r);
  d.created = t.created;
  d.accessed = t.accessed;
  d.modified = t.modified;
  d.size = parser_.describeSize(*r);
  return d;
}

SaveOutcome ExfatAdapter::saveTo(Entry file, const SaveTarget& target) const {
  const ExFatEntryRecord* r = row(file);
  if (!r || file.id == kRootId) {
    SaveOutcome o;
    o.reason = "no such entry";
    return o;
  }
  return parser_.saveFile(*r, target);
}

}  // namespace brindle
