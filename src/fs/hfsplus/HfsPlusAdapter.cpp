#include "fs/hfsplus/HfsPlusAdapter.h"

#include "base/Texts.h"
#include "fs/hfsplus/HfsLayout.h"

namespace brindle {

Entry HfsPlusAdapter::root() const { return {hfs_layout::kRootFolderId}; }

std::vector<Entry> HfsPlusAdapter::children(Entry folder) const {
  std::vector<Entry> out;
  if (!isFolder(folder)) return out;
  for (uint32_t id : parser_.children(static_cast<uint32_t>(folder.id))) {
    const HfsCatalogEntry* e = parser_.entry(id);
    if (e && (e->recordType == hfs_layout::kFolderRecord || e->recordType == hfs_layout::kFileRecord))
      out.push_back({id});
  }
  return out;
}

bool HfsPlusAdapter::isFolder(Entry e) const {
  const HfsCatalogEntry* r = parser_.entry(e.id);
  return r && r->recordType == hfs_layout::kFolderRecord;
}

std::string HfsPlusAdapter::name(Entry e) const {
  if (e == root()) return rootName_;
  const HfsCatalogEntry* r = parser_.entry(e.id);
  return r ? r->name : std::string();
}

EntryFacts HfsPlusAdapter::facts(Entry e) const {
  EntryFacts f;
  const HfsCatalogEntry* r = parser_.entry(e.id);
  if (!r) return f;
  f.sizeBytes = r->isFolder() ? 0 : r->dataFork.logicalSize;
  f.attributes = HfsPlusParser::permissionText(r->fileMode);
  f.createdAt = HfsPlusParser::hfsTime(r->createDate);
  f.accessedAt = HfsPlusParser::hfsTime(r->accessDate);
  f.modifiedAt = HfsPlusParser::hfsTime(r->contentModDate);
  return f;
}

Description HfsPlusAdapter::describe(Entry e) const {
  const HfsCatalogEntry* r = parser_.entry(e.id);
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
  if (file.id < 0 || file.id > UINT32_MAX) {
    SaveOutcome none;
    none.reason = "no such file";
    return none;
  }
  return parser_.saveFile(static_cast<uint32_t>(file.id), target);
}

}  // namespace brindle
