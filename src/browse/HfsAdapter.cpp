/*
 * Maps the browse interface onto the HFS+ parser's catalog. Entries carry catalog node IDs, the
 * root is the fixed root folder ID, and each query looks up the record by ID, answering empty or
 * false when none is found.
 */
#include "browse/HfsAdapter.h"

#include "fs/common/Texts.h"
#include "fs/hfsplus/HfsLayout.h"

namespace brindle {

Entry HfsAdapter::root() { return {hfs_layout::kRootFolderId}; }

std::vector<Entry> HfsAdapter::children(Entry folder) {
  std::vector<Entry> out;
  if (!isFolder(folder)) return out;
  for (uint32_t id : parser_.childrenOf(static_cast<uint32_t>(folder.id))) {
    const HfsCatalogEntry* e = parser_.entry(id);
    // Only folder and file records become children; any other record type found under the ID is
    // dropped.
    if (e && (e->recordType == hfs_layout::kFolderRecord || e->recordType == hfs_layout::kFileRecord))
      out.push_back({id});
  }
  return out;
}

bool HfsAdapter::isFolder(Entry e) {
  const HfsCatalogEntry* r = parser_.entry(e.id);
  return r && r->recordType == hfs_layout::kFolderRecord;
}

std::string HfsAdapter::name(Entry e) {
  // The root takes its name from the parse setting, not from a catalog record.
  if (e == root()) return parser_.rootFolderName;
  const HfsCatalogEntry* r = parser_.entry(e.id);
  return r ? r->name : std::string();
}

Description HfsAdapter::describe(Entry e) {
  Description d;
  const HfsCatalogEntry* r = parser_.entry(e.id);
  if (!r) return d;
  const HfsTexts t = parser_.describeTimes(r->id);
  d.created = t.created;
  d.accessed = t.accessed;
  d.modified = t.modified;
  d.attributes = t.permissions;
  // Folders report size 0, and files report their data fork's logical size.
  d.sizeBytes = r->isFolder() ? 0 : r->dataFork.logicalSize;
  d.size = parser_.describeSize(r->id);
  d.createdAt = HFSP::hfsTime(r->createDate);
  d.accessedAt = HFSP::hfsTime(r->accessDate);
  d.modifiedAt = HFSP::hfsTime(r->contentModDate);
  return d;
}

SaveOutcome HfsAdapter::saveTo(Entry file, const std::filesystem::path& hostPath) {
  // IDs outside the 32-bit range are refused before the narrowing cast, since the parser takes
  // 32-bit catalog IDs.
  if (file.id < 0 || file.id > UINT32_MAX) {
    SaveOutcome none;
    none.reason = "no such file";
    return none;
  }
  return parser_.saveFile(hostPath, static_cast<uint32_t>(file.id));
}

}  // namespace brindle
