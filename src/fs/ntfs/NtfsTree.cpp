// The entry tree: names, parents, the ORPHAN_ENTRY folder and the root.
#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "fs/common/TextCodec.h"
#include "fs/ntfs/NtfsLayout.h"
#include "fs/ntfs/ntfs.h"

namespace brindle {

using namespace ntfs_layout;
using namespace ntfsrec;

namespace {
constexpr const char* kOrphanName = "ORPHAN_ENTRY";

std::string entryStatus(size_t i) {
  char text[64];
  std::snprintf(text, sizeof text, "parsing MFT entry %d...", static_cast<int>(i));
  return text;
}
}  // namespace

void ntfs::summarize(std::span<const uint8_t> record, Summary& summary, Described& described) const {
  const RecordHeader h = decodeHeader(record);
  summary.baseRecord = h.baseRecord;
  summary.flags = h.flags;
  described.known = true;
  forEachAttribute(record, [&](const Attribute& a) {
    if (a.type == kTypeFileName && !a.nonResident) {
      if (auto fn = decodeFileName(a.value)) {
        described.nameFlags = fn->flags;
        summary.names.push_back(std::move(*fn));
      }
    } else if (a.type == kTypeStandardInformation && !a.nonResident) {
      if (auto si = decodeStandardInformation(a.value)) {
        described.created = si->created;
        described.modified = si->modified;
        described.accessed = si->accessed;
      }
    } else if (a.type == kTypeAttributeList) {
      summary.attributeList = true;
    } else if (a.type == kTypeData && a.unnamed()) {
      if (!a.nonResident)
        described.dataSize = a.valueLength;
      else if (a.startVcn == 0)
        described.dataSize = a.realSize;
    }
    return true;
  });
  // No data here and no list naming more records (a folder): the size is 0,
  // known without reading the record again for every listing.
  if (!described.dataSize && !summary.attributeList) described.dataSize = 0;
}

// The $FILE_NAMEs of a row: its own, or for a base record that keeps them in
// extension records, those its attribute list points to.
std::vector<FileName> ntfs::namesOf(int64_t index) {
  const auto i = static_cast<size_t>(index);
  Summary& s = summaries_[i];
  if (!s.names.empty() || !s.attributeList) return std::move(s.names);
  std::vector<uint8_t> record;
  if (!readRecordAt(entries[i].recordOffset, record)) return {};
  std::vector<FileName> names;
  for (const ListEntry& e : attributeListOf(record)) {
    if (e.type != kTypeFileName || e.record == i || e.record >= summaries_.size()) continue;
    Summary& ext = summaries_[e.record];
    if (ext.baseRecord != i) continue;  // not an extension of this record
    for (FileName& fn : ext.names) names.push_back(fn);
  }
  return names;
}

void ntfs::parseRecord(int64_t index, bool link) {
  const auto i = static_cast<size_t>(index);
  if (i >= summaries_.size()) return;
  // Extension records hold attributes of their base record: not entries.
  if (summaries_[i].baseRecord != 0) return;
  NtfsEntry& row = entries[i];
  bool stored = false, nonDos = false, first = true;
  for (FileName& fn : namesOf(index)) {
    if (fn.directory()) row.kind = 'D';
    // A DOS 8.3 name never replaces a Win32 or POSIX one, whatever their order.
    if (!nonDos || fn.nameSpace != kNamespaceDos) {
      row.name = text::toUtf8(fn.name);
      row.recordFlags = summaries_[i].flags;
      nonDos = nonDos || fn.nameSpace != kNamespaceDos;
      row.size = fn.allocatedSize;
      stored = true;
    }
    if (first) row.parent = fn.parent;
    first = false;
  }
  if (stored && link) hangIntoTree(index);
}

void ntfs::hangIntoTree(int64_t index) {
  NtfsEntry& row = entries[static_cast<size_t>(index)];
  const int64_t p = row.parent;
  const auto n = static_cast<int64_t>(entries.size());
  if (p >= 0 && p < index) {
    NtfsEntry& parent = entries[static_cast<size_t>(p)];
    if (parent.kind == 'D') {
      if (parent.firstChild == 0 && !row.name.empty()) {
        parent.firstChild = row.selfIndex;
        lastChild_[static_cast<size_t>(p)] = row.selfIndex;
        inChain_[static_cast<size_t>(index)] = 1;
      }
      linkToParent(index);
    } else {
      row.orphan = 1;
    }
    return;
  }
  row.nextSibling = 0;
  if (p >= 0 && p < n) {
    NtfsEntry& parent = entries[static_cast<size_t>(p)];
    if (parent.firstChild == 0 && p != index) {  // the root names itself as its parent
      parent.firstChild = row.selfIndex;
      lastChild_[static_cast<size_t>(p)] = row.selfIndex;
      inChain_[static_cast<size_t>(index)] = 1;
    }
    linkToParent(index);
  } else {
    row.orphan = 1;
  }
}

// Appends a row at the end of its parent's child chain, never twice and never
// under itself. The parent's last child is kept, so this is constant time.
void ntfs::linkToParent(int64_t index) {
  const auto n = static_cast<int64_t>(entries.size());
  NtfsEntry& row = entries[static_cast<size_t>(index)];
  if (row.selfIndex <= 0 || row.selfIndex >= n) return;
  const int64_t p = row.parent;
  if (p < 0 || p >= n || p == index) return;  // a row is never its own child
  NtfsEntry& parent = entries[static_cast<size_t>(p)];
  const int64_t a = p != 0 ? parent.firstChild : 0;
  if (a == 0) {
    parent.firstChild = index;
    lastChild_[static_cast<size_t>(p)] = index;
    inChain_[static_cast<size_t>(index)] = 1;
    return;
  }
  if (!entries[static_cast<size_t>(a)].isFileRecord() || entries[static_cast<size_t>(a)].selfIndex == index ||
      row.parent == index || inChain_[static_cast<size_t>(index)])
    return;
  int64_t& last = lastChild_[static_cast<size_t>(p)];
  if (last <= 0) last = a;  // a chain begun without us: its first child is its end so far
  entries[static_cast<size_t>(last)].nextSibling = index;
  last = index;
  inChain_[static_cast<size_t>(index)] = 1;
}

void ntfs::buildEntryTree() {
  lastChild_.assign(entries.size() + 1, 0);
  inChain_.assign(entries.size() + 1, 0);
  // Deep mode keys the records it found by their own numbers, so they link
  // like the MFT's; only records without a number are placed by scan order.
  const bool parse = (mftLocated && mode != 3) || mode == 3;
  const size_t linked = mode == 3 && unnumberedFrom_ >= 0 ? static_cast<size_t>(unnumberedFrom_) : entries.size();
  if (parse && !stop_.load()) {
    progress_.setRange(0, static_cast<int64_t>(entries.size()));
    for (size_t i = 0; i < entries.size() && !stop_.load(); ++i) {
      progress_.setStatus(entryStatus(i));
      progress_.setPosition(static_cast<int64_t>(i));
      parseRecord(static_cast<int64_t>(i), i < linked);
    }
  }
  summaries_.clear();
  summaries_.shrink_to_fit();

  NtfsEntry orphan;
  orphan.signature = {'F', 'I', 'L', 'E'};
  orphan.name = kOrphanName;
  orphan.kind = 'D';
  entries.push_back(orphan);
  orphanIndex = static_cast<int64_t>(entries.size()) - 1;

  rootIndex = static_cast<int64_t>(entries.size());
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i].name == ".") {
      rootIndex = static_cast<int64_t>(i);
      break;
    }
  if (rootIndex > 0 && rootIndex < static_cast<int64_t>(entries.size())) {
    NtfsEntry& o = entries[static_cast<size_t>(orphanIndex)];
    o.parent = rootIndex;
    o.nextSibling = 0;
    o.selfIndex = orphanIndex;
    o.recordFlags = 1;
    const int64_t last = lastChild_[static_cast<size_t>(rootIndex)];
    // The end of the root's chain (row 0 when the root has no children).
    entries[static_cast<size_t>(last > 0 ? last : 0)].nextSibling = orphanIndex;
    if (last > 0) lastChild_[static_cast<size_t>(rootIndex)] = orphanIndex;
  }
  linkLooseRows();
  if (mode == 3) placeUnnumbered();
  fillTopLevel();
}

// Records without a number of their own (NTFS 3.0) go by scan order: each
// folder under ORPHAN_ENTRY (the first 100,001 of them) becomes the current
// folder, and each file goes into the current folder.
void ntfs::placeUnnumbered() {
  if (unnumberedFrom_ < 0) return;
  NtfsEntry& o = entries[static_cast<size_t>(orphanIndex)];
  int64_t current = orphanIndex;
  size_t folders = 0;
  for (auto i = static_cast<size_t>(unnumberedFrom_); i < static_cast<size_t>(orphanIndex); ++i) {
    NtfsEntry& row = entries[i];
    if (row.name.empty() || static_cast<int64_t>(i) == rootIndex) continue;
    row.firstChild = row.parent = row.nextSibling = 0;
    if (row.kind == 'D' && folders <= 100000) {
      ++folders;
      row.parent = orphanIndex;
      row.nextSibling = o.firstChild;
      o.firstChild = static_cast<int64_t>(i);
      current = static_cast<int64_t>(i);
      continue;
    }
    NtfsEntry& into = entries[static_cast<size_t>(current)];
    if (row.kind == 'D') row.parent = current;
    row.nextSibling = into.firstChild;
    into.firstChild = static_cast<int64_t>(i);
  }
}

void ntfs::linkLooseRows() {
  progress_.setRange(0, static_cast<int64_t>(entries.size()));
  NtfsEntry& o = entries[static_cast<size_t>(orphanIndex)];
  for (size_t i = 0; i < entries.size(); ++i) {
    NtfsEntry& row = entries[i];
    if (row.name.empty() || !row.orphan || static_cast<int64_t>(i) == orphanIndex) continue;
    row.parent = orphanIndex;
    row.nextSibling = o.firstChild == 0 ? -1 : o.firstChild;  // in front: orphans show in reverse order
    o.firstChild = static_cast<int64_t>(i);
  }
}

std::vector<int64_t> ntfs::childrenOf(int64_t index) const {
  std::vector<int64_t> out;
  const auto n = static_cast<int64_t>(entries.size());
  if (index < 0 || index >= n) return out;
  std::unordered_set<int64_t> seen;
  for (int64_t c = entries[static_cast<size_t>(index)].firstChild; c > 0 && c < n && seen.insert(c).second;
       c = entries[static_cast<size_t>(c)].nextSibling)
    out.push_back(c);
  return out;
}

std::vector<int64_t> ntfs::topLevel() const {
  if (rootIndex >= static_cast<int64_t>(entries.size())) return {};
  std::vector<int64_t> out = childrenOf(rootIndex);
  if (std::find(out.begin(), out.end(), orphanIndex) == out.end()) out.push_back(orphanIndex);
  return out;
}

bool ntfs::usable(int64_t index) const {
  return index >= 0 && index < static_cast<int64_t>(entries.size()) &&
         entries[static_cast<size_t>(index)].isFileRecord();
}

void ntfs::fillTopLevel() {
  for (int64_t i : topLevel()) {
    const NtfsEntry& row = entries[static_cast<size_t>(i)];
    const ItemId item = tree_.insertItem(rootItem_, row.name, row.kind == 'D' ? ItemIcon::Folder : ItemIcon::File, i);
    if (row.deleted()) tree_.setItemColor(item, kDeletedColor);
  }
  tree_.expand(rootItem_);
}

bool ntfs::freeEntryNames() {
  for (NtfsEntry& row : entries) {
    row.name.clear();
    row.name.shrink_to_fit();
  }
  return true;
}

}  // namespace brindle
