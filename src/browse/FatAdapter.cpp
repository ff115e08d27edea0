/*
 * Answers BrowseModel queries for FAT by treating an Entry id as an index into parser_.records,
 * with id 0 as the root folder. Every lookup goes through row, which returns null for ids outside
 * the table, so an unknown id gives an empty result. The root takes the parser's rootFolderName
 * and an empty description.
 */
#include "browse/FatAdapter.h"

namespace brindle {

const FatEntryRecord* FatAdapter::row(Entry e) const {
  // Negative ids and ids at or past the table's size give null.
  if (e.id < 0 || static_cast<size_t>(e.id) >= parser_.records.size()) return nullptr;
  return &parser_.records[static_cast<size_t>(e.id)];
}

std::vector<Entry> FatAdapter::children(Entry folder) {
  std::vector<Entry> out;
  const FatEntryRecord* r = row(folder);
  if (!r || !isFolder(folder)) return out;
  // linkRecords only ever links forward, so the chain cannot loop; the bound
  // guards against a table changed behind our back.
  const size_t n = parser_.records.size();
  // c > 0 ends the chain at a zero or negative link, since index 0 is the root and never a child.
  for (int64_t c = r->firstChild; c > 0 && static_cast<size_t>(c) < n && out.size() < n;
       c = parser_.records[static_cast<size_t>(c)].nextSibling)
    out.push_back({c});
  return out;
}

bool FatAdapter::isFolder(Entry e) {
  // Id 0 counts as a folder even when the table is empty.
  if (e.id == 0) return true;
  const FatEntryRecord* r = row(e);
  return r && r->isFolder();
}

bool FatAdapter::isDeleted(Entry e) {
  const FatEntryRecord* r = row(e);
  if (!r || e.id == 0) return false;
  if (r->deleted) return true;
  const FatEntryRecord* parent = row({r->parentIndex});
  // A file is deleted only by its own flag; a folder is also deleted through a deleted parent,
  // unless that parent is the root.
  return r->isFolder() && parent && r->parentIndex != 0 && parent->deleted;
}

std::string FatAdapter::name(Entry e) {
  if (e.id == 0) return parser_.rootFolderName;
  const FatEntryRecord* r = row(e);
  return r ? r->name : std::string();
}

Description FatAdapter::describe(Entry e) {
  Description d;
  const FatEntryRecord* r = row(e);
  // The root and unknown ids get blank texts, a size of 0 and no instants.
  if (!r || e.id == 0) return d;
  const auto texts = FatParser::describeTimes(*r);
  d.created = texts[0];
  d.accessed = texts[1];
  d.modified = texts[2];
  d.attributes = texts[3];
  d.size = FatParser::describeSize(*r);
  d.sizeBytes = r->fileSize;
  d.createdAt = fat::dosInstant(r->createDate, r->createTime);
  // FAT keeps no access time of day, so time 0 is passed with the access date.
  d.accessedAt = fat::dosInstant(r->accessDate, 0);
  d.modifiedAt = fat::dosInstant(r->writeDate, r->writeTime);
  return d;
}

SaveOutcome FatAdapter::saveTo(Entry file, const std::filesystem::path& hostPath) {
  const FatEntryRecord* r = row(file);
  if (!r) {
    SaveOutcome o;
    o.reason = "no such entry";
    return o;
  }
  return parser_.saveFile(hostPath, *r);
}

}  // namespace brindle
