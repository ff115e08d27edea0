#include "fs/hfsplus/HfsPlusAdapter.h"

#include "base/Texts.h"
#include "fs/hfsplus/HfsLayout.h"

namespace brindle {

namespace {
// An entry is a catalog ID in the low 32 bits and, above them, the folder
// link it was reached through (0 for none): the same folder shown under two
// links is two entries, so a walk that enters each entry once still enters
// both, while a link that leads back to itself ends the walk.
uint32_t catalogId(Entry e) { return static_cast<uint32_t>(static_cast<uint64_t>(e.id) & 0xFFFFFFFFu); }
uint32_t throughLink(Entry e) { return static_cast<uint32_t>(static_cast<uint64_t>(e.id) >> 32); }
Entry entryOf(uint32_t id, uint32_t link) {
  // IDs from 2^31 on would not fit: such a link's entries keep the plain ID.
  const uint64_t high = link < 0x80000000u ? uint64_t{link} << 32 : 0;
  return {static_cast<int64_t>(high | id)};
}
}  // namespace

Entry HfsPlusAdapter::root() const { return {hfs_layout::kRootFolderId}; }

std::vector<Entry> HfsPlusAdapter::children(Entry folder) const {
  std::vector<Entry> out;
  if (folder.id < 0 || !isFolder(folder)) return out;
  const uint32_t id = catalogId(folder);
  // A folder link lists the folder it names; what is below carries the link.
  const uint32_t linked = parser_.linkedFolder(id);
  const uint32_t link = linked ? id : throughLink(folder);
  for (uint32_t child : parser_.children(linked ? linked : id)) {
    // The folders that keep the targets of hard links are the system's own:
    // their contents are shown under the links.
    if (parser_.isLinkStore(child)) continue;
    if (parser_.entry(child)) out.push_back(entryOf(child, link));
  }
  return out;
}

bool HfsPlusAdapter::isFolder(Entry e) const {
  if (e.id < 0) return false;
  const HfsCatalogEntry* r = parser_.entry(catalogId(e));
  return r && (r->recordType == hfs_layout::kFolderRecord || parser_.linkedFolder(r->id) != 0);
}

std::string HfsPlusAdapter::name(Entry e) const {
  if (e == root()) return rootName_;
  const HfsCatalogEntry* r = e.id < 0 ? nullptr : parser_.entry(catalogId(e));
  return r ? r->name : std::string();
}

EntryFacts HfsPlusAdapter::facts(Entry e) const {
  EntryFacts f;
  const HfsCatalogEntry* r = e.id < 0 ? nullptr : parser_.entry(catalogId(e));
  if (!r) return f;
  f.sizeBytes = parser_.fileSize(r->id);
  // A link has the times and permissions of what it names.
  if (const HfsCatalogEntry* folder = parser_.entry(parser_.linkedFolder(r->id))) r = folder;
  if (const HfsCatalogEntry* source = parser_.dataSource(*r)) r = source;
  f.attributes = HfsPlusParser::permissionText(r->fileMode);
  f.createdAt = HfsPlusParser::hfsTime(r->createDate);
  f.accessedAt = HfsPlusParser::hfsTime(r->accessDate);
  f.modifiedAt = HfsPlusParser::hfsTime(r->contentModDate);
  return f;
}

Description HfsPlusAdapter::describe(Entry e) const {
  const HfsCatalogEntry* r = e.id < 0 ? nullptr : parser_.entry(catalogId(e));
  if (!r) return {};
  Description d = describedFacts(facts(e));
  const HfsTexts t = parser_.describeTimes(r->id);
  d.created = t.created;
  d.accessed = t.accessed;
  d.modified = t.modified;
  d.size = parser_.describeSize(r->id);
  return d;
}

SaveOutcome HfsPlusAdapter::saveTo(Entry file, const SaveTarget& target) const {
  if (file.id < 0) {
    SaveOutcome none;
    none.reason = "no such file";
    return none;
  }
  return parser_.saveFile(catalogId(file), target);
}

}  // namespace brindle
