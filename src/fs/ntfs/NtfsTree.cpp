// The entry tree: names, parents, the ORPHAN_ENTRY folder and the root.
#include <algorithm>
#include <cstdio>

#include "base/TextCodec.h"
#include "fs/ntfs/NtfsLayout.h"
#include "fs/common/LinkedRows.h"
#include "fs/ntfs/NtfsParser.h"

namespace brindle {

using namespace ntfs_layout;
using namespace ntfsrec;

namespace {
std::string entryStatus(size_t i) {
  char text[64];
  std::snprintf(text, sizeof text, "parsing MFT entry %d...", static_cast<int>(i));
  return text;
}
}  // namespace

void NtfsParser::summarize(std::span<const uint8_t> record, Summary& summary, Described& described) const {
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
std::vector<FileName> NtfsParser::namesOf(int64_t index) {
  const auto i = static_cast<size_t>(index);
  Summary& s = summaries_[i];
  if (!s.names.empty() || !s.attributeList) return std::move(s.names);
  std::vector<uint8_t> record;
  if (!readRecordAt(entries_[i].recordOffset, record)) return {};
  std::vector<FileName> names;
  for (const ListEntry& e : attributeListOf(record)) {
    if (e.type != kTypeFileName || e.record == i || e.record >= summaries_.size()) continue;
    Summary& ext = summaries_[e.record];
    if (ext.baseRecord != i) continue;  // not an extension of this record
    for (FileName& fn : ext.names) names.push_back(fn);
  }
  return names;
}

void NtfsParser::parseRecord(int64_t index, bool link) {
  const auto i = static_cast<size_t>(index);
  if (i >= summaries_.size()) return;
  // Extension records hold attributes of their base record: not entries_.
  if (summaries_[i].baseRecord != 0) return;
  NtfsEntry& row = entries_[i];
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

void NtfsParser::hangIntoTree(int64_t index) {
  NtfsEntry& row = entries_[static_cast<size_t>(index)];
  const int64_t p = row.parent;
  const auto n = static_cast<int64_t>(entries_.size());
  if (p >= 0 && p < index) {
    NtfsEntry& parent = entries_[static_cast<size_t>(p)];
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
    NtfsEntry& parent = entries_[static_cast<size_t>(p)];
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
void NtfsParser::linkToParent(int64_t index) {
  const auto n = static_cast<int64_t>(entries_.size());
  NtfsEntry& row = entries_[static_cast<size_t>(index)];
  if (row.selfIndex <= 0 || row.selfIndex >= n) return;
  const int64_t p = row.parent;
  if (p < 0 || p >= n || p == index) return;  // a row is never its own child
  NtfsEntry& parent = entries_[static_cast<size_t>(p)];
  const int64_t a = p != 0 ? parent.firstChild : 0;
  if (a == 0) {
    parent.firstChild = index;
    lastChild_[static_cast<size_t>(p)] = index;
    inChain_[static_cast<size_t>(index)] = 1;
    return;
  }
  if (!entries_[static_cast<size_t>(a)].isFileRecord() || entries_[static_cast<size_t>(a)].selfIndex == index ||
      row.parent == index || inChain_[static_cast<size_t>(index)])
    return;
  int64_t& last = lastChild_[static_cast<size_t>(p)];
  if (last <= 0) last = a;  // a chain begun without us: its first child is its end so far
  entries_[static_cast<size_t>(last)].nextSibling = index;
  last = index;
  inChain_[static_cast<size_t>(index)] = 1;
}

void NtfsParser::buildTree() {
  lastChild_.assign(entries_.size() + 1, 0);
  inChain_.assign(entries_.size() + 1, 0);
  // Deep mode keys the records it found by their own numbers, so they link
  // like the MFT's; only records without a number are placed by scan order.
  const bool deep = mode_ == ParseMode::Deep;
  const bool parse = mftLocated_ || deep;
  const size_t linked = deep && unnumberedFrom_ >= 0 ? static_cast<size_t>(unnumberedFrom_) : entries_.size();
  // Records already read are placed even after a stop: the tree holds what was found.
  if (parse) {
    job_->setRange(0, static_cast<int64_t>(entries_.size()), ProgressUnit::Entries);
    for (size_t i = 0; i < entries_.size(); ++i) {
      job_->advance(static_cast<int64_t>(i), [i] { return entryStatus(i); });
      parseRecord(static_cast<int64_t>(i), i < linked);
    }
  }
  summaries_.clear();
  summaries_.shrink_to_fit();

  NtfsEntry orphan;
  orphan.signature = {'F', 'I', 'L', 'E'};
  orphan.name = kOrphanName;
  orphan.kind = 'D';
  entries_.push_back(orphan);
  orphanIndex_ = static_cast<int64_t>(entries_.size()) - 1;

  rootIndex_ = static_cast<int64_t>(entries_.size());
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].name == ".") {
      rootIndex_ = static_cast<int64_t>(i);
      break;
    }
  if (rootIndex_ > 0 && rootIndex_ < static_cast<int64_t>(entries_.size())) {
    NtfsEntry& o = entries_[static_cast<size_t>(orphanIndex_)];
    o.parent = rootIndex_;
    o.nextSibling = 0;
    o.selfIndex = orphanIndex_;
    o.recordFlags = 1;
    const int64_t last = lastChild_[static_cast<size_t>(rootIndex_)];
    // The end of the root's chain (row 0 when the root has no children).
    entries_[static_cast<size_t>(last > 0 ? last : 0)].nextSibling = orphanIndex_;
    if (last > 0) lastChild_[static_cast<size_t>(rootIndex_)] = orphanIndex_;
  }
  linkLooseRows();
  if (deep) placeUnnumbered();
}

// Records without a number of their own (NTFS 3.0) go by scan order: each
// folder under ORPHAN_ENTRY (the first 100,001 of them) becomes the current
// folder, and each file goes into the current folder.
void NtfsParser::placeUnnumbered() {
  if (unnumberedFrom_ < 0) return;
  NtfsEntry& o = entries_[static_cast<size_t>(orphanIndex_)];
  int64_t current = orphanIndex_;
  size_t folders = 0;
  for (auto i = static_cast<size_t>(unnumberedFrom_); i < static_cast<size_t>(orphanIndex_); ++i) {
    NtfsEntry& row = entries_[i];
    if (row.name.empty() || static_cast<int64_t>(i) == rootIndex_) continue;
    row.firstChild = row.parent = row.nextSibling = 0;
    if (row.kind == 'D' && folders <= 100000) {
      ++folders;
      row.parent = orphanIndex_;
      row.nextSibling = o.firstChild;
      o.firstChild = static_cast<int64_t>(i);
      current = static_cast<int64_t>(i);
      continue;
    }
    NtfsEntry& into = entries_[static_cast<size_t>(current)];
    if (row.kind == 'D') row.parent = current;
    row.nextSibling = into.firstChild;
    into.firstChild = static_cast<int64_t>(i);
  }
}

void NtfsParser::linkLooseRows() {
  NtfsEntry& o = entries_[static_cast<size_t>(orphanIndex_)];
  for (size_t i = 0; i < entries_.size(); ++i) {
    NtfsEntry& row = entries_[i];
    if (row.name.empty() || !row.orphan || static_cast<int64_t>(i) == orphanIndex_) continue;
    row.parent = orphanIndex_;
    row.nextSibling = o.firstChild == 0 ? -1 : o.firstChild;  // in front: orphans show in reverse order
    o.firstChild = static_cast<int64_t>(i);
  }
}

// A chain ends at 0 or below: row 0 is $MFT, never anyone's child.
std::vector<int64_t> NtfsParser::childrenOf(int64_t index) const {
  if (index < 0 || index >= static_cast<int64_t>(entries_.size())) return {};
  auto next = [this](int64_t c) {
    const int64_t n = entries_[static_cast<size_t>(c)].nextSibling;
    return n > 0 ? n : kNoRow;
  };
  const int64_t first = entries_[static_cast<size_t>(index)].firstChild;
  return followChain(first > 0 ? first : kNoRow, entries_.size(), next);
}

std::vector<int64_t> NtfsParser::topLevel() const {
  if (rootIndex_ >= static_cast<int64_t>(entries_.size())) return {};
  std::vector<int64_t> out = childrenOf(rootIndex_);
  if (std::find(out.begin(), out.end(), orphanIndex_) == out.end()) out.push_back(orphanIndex_);
  return out;
}

bool NtfsParser::usable(int64_t index) const {
  return index >= 0 && index < static_cast<int64_t>(entries_.size()) &&
         entries_[static_cast<size_t>(index)].isFileRecord();
}

}  // namespace brindle
