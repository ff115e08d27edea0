/*
 * Maps the browse model onto the FAT parser's record list: an entry's id is its index into the
 * parser's records, and id 0 stands for the root folder. Each query looks its record up through
 * row, which returns null for ids outside the list.
 */
#include "fs/fat/FatAdapter.h"

#include "base/Texts.h"

namespace brindle {

const FatEntryRecord* FatAdapter::row(Entry e) const {
  const auto& records = parser_.records();
  // Negative or past-the-end ids give null rather than reading outside the records.
  if (e.id < 0 || static_cast<size_t>(e.id) >= records.size()) return nullptr;
  return &records[static_cast<size_t>(e.id)];
}

std::vector<Entry> FatAdapter::children(Entry folder) const {
  std::vector<Entry> out;
  if (!isFolder(folder)) return out;
  for (int64_t c : parser_.children(folder.id)) out.push_back({c});
  return out;
}

bool FatAdapter::isFolder(Entry e) const {
  // The root is a folder whatever record 0 holds.
  if (e.id == 0) return true;
  const FatEntryRecord* r = row(e);
  return r && r->isFolder();
}

bool FatAdapter::isDeleted(Entry e) const {
  const FatEntryRecord* r = row(e);
  // The root is never reported deleted.
  if (!r || e.id == 0) return false;
  if (r->deleted) return true;
  const FatEntryRecord* parent = row({r->parentIndex});
  // Only the direct parent is checked, and only for folders; a parent at index 0 (the root) never
  // marks its children deleted.
  return r->isFolder() && parent && r->parentIndex != 0 && parent->deleted;
}

std::string FatAdapter::name(Entry e) const {
  if (e.id == 0) return rootName_;
  const FatEntryRecord* r = row(e);
  return r ? r->name : std::string();
}

EntryFacts FatAdapter::facts(Entry e) const {
  EntryFacts f;
  const FatEntryRecord* r = row(e);
  if (!r || e.id == 0) return f;
  f.sizeBytes = r->fileSize;
  f.attributes = dosAttributeLetters(r->attribute);
  f.createdAt = fat::dosInstant(r->createDate, r->createTime);
  // FAT stores no access time, so midnight of the access date is used.
  f.accessedAt = fat::dosInstant(r->accessDate, 0);
  f.modifiedAt = fat::dosInstant(r->writeDate, r->writeTime);
  return f;
}

Description FatAdapter::describe(Entry e) const {
  const FatEntryRecord* r = row(e);
  if (!r || e.id == 0) return {};
  Description d = describedFacts(facts(e));
  const auto texts = FatParser::describeTimes(*r);
  d.created = texts[0];
  d.accessed = texts[1];
  d.modified = texts[2];
  d.size = FatParser::describeSize(*r);
  return d;
}

SaveOutcome FatAdapter::saveTo(Entry file, const SaveTarget& target) const {
  const FatEntryRecord* r = row(file);
  // An unknown id returns an outcome carrying only this reason.
  if (!r) {
    SaveOutcome o;
    o.reason = "no such entry";
    return o;
  }
  return parser_.saveFile(*r, target);
}

}  // namespace brindle
