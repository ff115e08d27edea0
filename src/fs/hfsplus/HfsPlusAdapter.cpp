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

Description HfsPlusAdapter::describe(Entry e) const {
  Description d;
  const HfsCatalogEntry* r = parser_.entry(e.id);
  if (!r) return d;
  const HfsTexts t = parser_.describeTimes(r->id);
  d.created = t.created;
  d.accessed = t.accessed;
  d.modified = t.modified;
  d.attributes = t.permissions;
  d.sizeBytes = r->isFolder() ? 0 : r->dataFork.logicalSize;
  d.size = parser_.describeSize(r->id);
  d.createdAt = HfsPlusParser::hfsTime(r->createDate);
  d.accessedAt = HfsPlusParser::hfsTime(r->accessDate);
  d.modifiedAt = HfsPlusParser::hfsTime(r->contentModDate);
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
