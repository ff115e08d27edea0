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
  summary.sequence = h.sequence;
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

void NtfsParser::parseRecord(int64_t index) {
  const auto i = static_cast<size_t>(index);
  if (i >= summaries_.size()) return;
  // Extension records hold attributes of their base record: not entries_.
  if (summaries_[i].baseRecord != 0) return;
  NtfsEntry& row = entries_[i];
  row.sequence = summaries_[i].sequence;
  bool nonDos = false, first = true;
  for (FileName& fn : namesOf(index)) {
    if (fn.directory()) row.kind = 'D';
    // A DOS 8.3 name never replaces a Win32 or POSIX one, whatever their order.
    if (!nonDos || fn.nameSpace != kNamespaceDos) {
      row.name = text::toUtf8(fn.name);
      row.recordFlags = summaries_[i].flags;
      nonDos = nonDos || fn.nameSpace != kNamespaceDos;
      row.size = fn.allocatedSize;
    }
    if (first) {
      row.parent = fn.parent;
      row.parentSequence = fn.parentSequence;
    }
    first = false;
  }
}

// Record 5 is the root when it holds a folder; else the first folder named
// "." (a deep sweep of records without numbers finds it anywhere); else a
// row made for it past the records, so that a volume whose root record is
// lost still shows everything under it.
void NtfsParser::chooseRoot(size_t linked) {
  rootMade_ = false;
  auto folder = [](const NtfsEntry& r) { return r.isFileRecord() && r.kind == 'D'; };
  if (static_cast<size_t>(kRootRecord) < linked && folder(entries_[kRootRecord])) {
    rootIndex_ = kRootRecord;
    return;
  }
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].name == "." && folder(entries_[i])) {
      rootIndex_ = static_cast<int64_t>(i);
      return;
    }
  NtfsEntry root;
  root.signature = {'F', 'I', 'L', 'E'};
  root.name = ".";
  root.kind = 'D';
  root.recordFlags = 3;
  root.selfIndex = static_cast<int64_t>(entries_.size());
  rootIndex_ = root.selfIndex;
  rootMade_ = true;
  entries_.push_back(std::move(root));
  if (job_ && linked > static_cast<size_t>(kRootRecord))
    job_->diagnose("the root folder's record (5) is unreadable or not a folder; the folders are shown under a root made "
                   "in its place");
}

// The row an entry hangs under, or -1 for ORPHAN_ENTRY. A reference to record
// 5 is the root, whatever became of its record. Any other parent must be a
// folder whose record still answers to the reference's sequence number: the
// same one while it is in use; one more once it is freed, as freeing a record
// raises the number (past 0xFFFF to 1; a 0 stays 0), so the files deleted
// with a folder stay in it. Any other number means the record was freed and
// taken again by something else: the entry's own folder is gone.
int64_t NtfsParser::parentRow(size_t index, size_t linked) const {
  const NtfsEntry& row = entries_[index];
  const int64_t p = row.parent;
  if (p == kRootRecord) return rootIndex_;
  if (p < 0 || static_cast<uint64_t>(p) >= linked || static_cast<size_t>(p) == index) return -1;
  const NtfsEntry& parent = entries_[static_cast<size_t>(p)];
  if (!parent.isFileRecord() || parent.kind != 'D' || parent.name.empty()) return -1;
  if (!parent.deleted()) return parent.sequence == row.parentSequence ? p : -1;
  if (parent.sequence == 0) return row.parentSequence == 0 ? p : -1;
  const uint16_t freed = row.parentSequence == 0xFFFF ? 1 : static_cast<uint16_t>(row.parentSequence + 1);
  return parent.sequence == freed ? p : -1;
}

// Hangs every named row of the first `linked` (those whose row index is
// their record number) under its parent, in record order, and ORPHAN_ENTRY
// last under the root. Rows whose parents name each other in a loop would
// reach neither: the loop is cut where it closes, that row going to
// ORPHAN_ENTRY with the rest of the loop under it.
void NtfsParser::linkRows(size_t linked) {
  constexpr int64_t kNotAnEntry = -2;
  std::vector<int64_t> under(linked, kNotAnEntry);
  // Row 0 ($MFT) ends every chain and is never listed; the root is the top.
  for (size_t i = 1; i < linked; ++i) {
    const NtfsEntry& row = entries_[i];
    if (row.name.empty() || !row.isFileRecord() || static_cast<int64_t>(i) == rootIndex_ ||
        static_cast<int64_t>(i) == kRootRecord)
      continue;
    under[i] = parentRow(i, linked);
  }
  std::vector<uint8_t> state(linked, 0);  // 1 on the path being followed, 2 settled
  std::vector<size_t> path;
  for (size_t i = 1; i < linked; ++i) {
    if (under[i] < 0 || state[i]) continue;
    path.clear();
    for (size_t j = i;;) {
      state[j] = 1;
      path.push_back(j);
      const int64_t up = under[j];
      if (up < 0 || static_cast<uint64_t>(up) >= linked || under[static_cast<size_t>(up)] == kNotAnEntry ||
          state[static_cast<size_t>(up)] == 2)
        break;
      if (state[static_cast<size_t>(up)] == 1) {
        under[static_cast<size_t>(up)] = -1;
        break;
      }
      j = static_cast<size_t>(up);
    }
    for (size_t k : path) state[k] = 2;
  }
  std::vector<int64_t> last(entries_.size(), 0);
  auto append = [&](int64_t p, int64_t child) {
    NtfsEntry& parent = entries_[static_cast<size_t>(p)];
    if (parent.firstChild <= 0)
      parent.firstChild = child;
    else
      entries_[static_cast<size_t>(last[static_cast<size_t>(p)])].nextSibling = child;
    last[static_cast<size_t>(p)] = child;
    entries_[static_cast<size_t>(child)].parent = p;
    entries_[static_cast<size_t>(child)].nextSibling = 0;
  };
  for (size_t i = 1; i < linked; ++i) {
    if (under[i] >= 0)
      append(under[i], static_cast<int64_t>(i));
    else if (under[i] == -1)
      entries_[i].orphan = 1;
  }
  append(rootIndex_, orphanIndex_);
}

void NtfsParser::buildTree() {
  // Deep mode keys the records it found by their own numbers, so they link
  // like the MFT's; only records without a number are placed by scan order.
  const bool deep = mode_ == ParseMode::Deep;
  const bool parse = mftLocated_ || deep;
  const size_t linked = !parse                         ? 0
                        : deep && unnumberedFrom_ >= 0 ? static_cast<size_t>(unnumberedFrom_)
                                                       : entries_.size();
  // Records already read are placed even after a stop: the tree holds what was found.
  if (parse) {
    job_->setRange(0, static_cast<int64_t>(entries_.size()), ProgressUnit::Entries);
    for (size_t i = 0; i < entries_.size(); ++i) {
      job_->advance(static_cast<int64_t>(i), [i] { return entryStatus(i); });
      parseRecord(static_cast<int64_t>(i));
    }
  }
  summaries_.clear();
  summaries_.shrink_to_fit();

  NtfsEntry orphan;
  orphan.signature = {'F', 'I', 'L', 'E'};
  orphan.name = kOrphanName;
  orphan.kind = 'D';
  orphan.recordFlags = 1;
  orphan.selfIndex = static_cast<int64_t>(entries_.size());
  orphanIndex_ = orphan.selfIndex;
  entries_.push_back(std::move(orphan));
  chooseRoot(linked);
  linkRows(linked);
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
