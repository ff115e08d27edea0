// Where a record's data lies: run lists, the $DATA descriptor, attribute lists.
#include <algorithm>

#include "base/Texts.h"
#include "base/Times.h"
#include "fs/ntfs/NtfsLayout.h"
#include "fs/ntfs/NtfsParser.h"

namespace brindle {

using namespace ntfs_layout;
using namespace ntfsrec;

namespace {
// This cap bounds the bytes read for a non-resident list whatever realSize a damaged record gives.
constexpr uint64_t kMaxAttributeList = 16 * 1048576;  // far above what any record can list

// The attribute letters of a $FILE_NAME's flags, in the list's order.
std::string attributeLetters(uint32_t flags) {
  // Letters are appended in table order, not bit order: flags 0x0021 give "-R-A".
  static const std::pair<uint32_t, const char*> kLetters[] = {{0x0001, "-R"}, {0x0002, "-H"}, {0x0200, "-S"},
                                                              {0x0020, "-A"}, {0x0800, "-C"}, {0x4000, "-E"}};
  std::string text;
  for (const auto& [bit, letters] : kLetters)
    if (flags & bit) text += letters;
  return text;
}

// Only the unnamed $DATA is a file's data; other types have no names that matter here.
bool wanted(const Attribute& a, uint32_t type) { return a.type == type && (type != kTypeData || a.unnamed()); }
}  // namespace

// An index out of range, or a failed read, leaves bytes empty.
MftRecordCopy NtfsParser::readEntryRecord(int64_t index) const {
  MftRecordCopy copy;
  if (index < 0 || index >= static_cast<int64_t>(entries_.size())) return copy;
  copy.offset = entries_[static_cast<size_t>(index)].recordOffset;
  if (!readRecordAt(copy.offset, copy.bytes)) copy.bytes.clear();
  return copy;
}

// The record is read again from disk. One decoder serves all matching attributes, so cluster
// positions carry on from one attribute's pairs to the next, and the walk stops at the first list
// that ends.
std::vector<DataRun> NtfsParser::attributeRuns(uint64_t recordOffset, uint32_t type) const {
  std::vector<DataRun> runs;
  std::vector<uint8_t> record;
  if (!readRecordAt(recordOffset, record)) return runs;
  RunDecoder decoder;
  bool ended = false;
  forEachAttribute(record, [&](const Attribute& a) {
    if (!wanted(a, type) || !a.nonResident) return true;
    // A list that runs out without its 0 byte goes on in the next such attribute.
    ended = decoder.decode(a.pairs, a.clusterCount(), runs);
    return !ended;
  });
  return runs;
}

// The last resident unnamed $DATA, unless a non-resident one comes first
// after it: the first non-resident one describes the file.
std::optional<DataAttributeInfo> NtfsParser::dataAttributeInfo(const MftRecordCopy& record) const {
  // A resident match keeps the walk going, so a later resident attribute replaces it. A
  // non-resident match ends the walk.
  std::optional<DataAttributeInfo> found;
  forEachAttribute(record.bytes, [&](const Attribute& a) {
    if (!wanted(a, kTypeData)) return true;
    auto label = [](uint16_t flags, uint16_t compressed) -> std::string {
      // The compressed flag is 0x0800 for a resident attribute and 0x0001 for a non-resident one.
      // Any other combination gives an empty label.
      return flags == compressed ? "Compressed" : flags == 0x4000 ? "Encrypted" : flags == 0 ? "Normal" : "";
    };
    DataAttributeInfo info;
    if (!a.nonResident) {
      info.contentOffset = a.valueOffset;
      // The length is 0 when the value does not fit inside the attribute.
      info.contentLength = a.value.empty() ? 0 : a.valueLength;
      info.residency = 'R';
      info.kindLabel = label(a.flags, 0x0800);
      found = info;
      return true;
    }
    info.contentOffset = a.pairsOffset;
    // This is the bytes from the pairs to the attribute's end: length 72 with pairsOffset 64 gives
    // 8. It is 0 if the pairs would start past the end.
    info.contentLength = a.length - std::min<uint32_t>(a.length, a.pairsOffset);
    info.compressionUnitShift = a.compressionUnit;
    info.startVcn = a.startVcn;
    info.lastVcn = a.lastVcn;
    info.residency = 'N';
    info.kindLabel = label(a.flags, 0x0001);
    info.allocatedSize = a.allocatedSize;
    info.realSize = a.realSize;
    found = info;
    return false;
  });
  return found;
}

// Only the first $ATTRIBUTE_LIST is used. *whole turns false when a run failed to read or the runs
// covered less than the real size.
std::vector<ListEntry> NtfsParser::attributeListOf(std::span<const uint8_t> record, bool* whole) const {
  std::vector<ListEntry> entriesOut;
  if (whole) *whole = true;
  forEachAttribute(record, [&](const Attribute& a) {
    if (a.type != kTypeAttributeList) return true;
    if (!a.nonResident) {
      entriesOut = decodeAttributeList(a.value);
      return false;
    }
    // A non-resident list: its value is its clusters, up to its real size.
    const std::vector<DataRun> runs = runsOf(a);
    const uint64_t size = std::min(a.realSize, kMaxAttributeList);
    std::vector<uint8_t> value;
    bool read = true;
    for (const DataRun& r : runs) {
      if (value.size() >= size) break;
      const uint64_t left = size - value.size();
      // Each run adds at most what is still needed. With a size of 5000, 4096-byte clusters and a
      // first run of 2 clusters, left / 4096 is 1, so 5000 bytes are taken, not 8192.
      const uint64_t bytes = r.length > left / bytesPerCluster_ ? left : r.length * bytesPerCluster_;
      const size_t at = value.size();
      value.resize(at + bytes, 0);
      if (!r.sparse())
        read = readBytes(static_cast<uint64_t>(r.startCluster) * bytesPerCluster_, std::span(value).subspan(at)) && read;
    }
    if (whole) *whole = read && value.size() >= size;
    entriesOut = decodeAttributeList(value);
    return false;
  });
  return entriesOut;
}

// Only resident attributes count. The last $FILE_NAME that decodes supplies the flags, and the
// attribute text stays empty when none decodes.
FileTimes NtfsParser::readRecordTimes(uint64_t recordOffset) const {
  FileTimes t;
  std::vector<uint8_t> record;
  if (!readRecordAt(recordOffset, record)) return t;
  uint32_t flags = 0;
  bool named = false;
  forEachAttribute(record, [&](const Attribute& a) {
    if (a.nonResident) return true;
    if (a.type == kTypeFileName) {
      if (auto fn = decodeFileName(a.value)) {
        flags = fn->flags;
        named = true;
      }
    } else if (a.type == kTypeStandardInformation) {
      if (auto si = decodeStandardInformation(a.value)) {
        t.created = si->created;
        t.modified = si->modified;
        t.accessed = si->accessed;
      }
    }
    return true;
  });
  if (named) t.attributes = attributeLetters(flags);
  return t;
}

uint64_t NtfsParser::entryDataSize(int64_t index) const {
  if (index < 0 || index >= static_cast<int64_t>(entries_.size())) return 0;
  const auto i = static_cast<size_t>(index);
  // Cached descriptions are used first. Otherwise the record is read again and its own unnamed
  // $DATA decides the size.
  if (i < described_.size() && described_[i].known && described_[i].dataSize) return *described_[i].dataSize;
  const MftRecordCopy copy = readEntryRecord(index);
  if (const auto info = dataAttributeInfo(copy)) return info->residency == 'R' ? info->contentLength : info->realSize;
  // The data lies in extension records: the size is that of the part at VCN 0.
  for (const ListEntry& e : attributeListOf(copy.bytes)) {
    if (e.type != kTypeData || e.nameLength != 0 || e.startVcn != 0) continue;
    // If the extension record cannot be located or read, the search ends and the size is 0.
    const auto at = recordOffsetOf(e.record);
    std::vector<uint8_t> ext;
    if (!at || !readRecordAt(*at, ext)) break;
    std::optional<uint64_t> size;
    forEachAttribute(ext, [&](const Attribute& a) {
      if (!wanted(a, kTypeData)) return true;
      size = a.nonResident ? a.realSize : a.valueLength;
      return false;
    });
    return size.value_or(0);
  }
  return 0;
}

std::string NtfsParser::sizeText(int64_t index) const { return formatSizeText(entryDataSize(index)); }

FileTimes NtfsParser::entryTimes(const NtfsEntry& entry) const {
  const auto i = static_cast<size_t>(entry.selfIndex);
  // A known cached description avoids a disk read; otherwise the times are read from the record
  // itself.
  if (entry.selfIndex >= 0 && i < described_.size() && described_[i].known) {
    const Described& d = described_[i];
    return FileTimes{d.created, d.modified, d.accessed, attributeLetters(d.nameFlags)};
  }
  return readRecordTimes(entry.recordOffset);
}

EntryTexts NtfsParser::timeTexts(const FileTimes& t) {
  auto text = [](uint64_t ft) {
    // A file time of 0 is 1601-01-01, as the list has always shown it.
    const Timestamp ts = fromFileTime(ft).value_or(Timestamp{-11644473600LL, 0});
    return timeText(ts);
  };
  return {text(t.created), text(t.accessed), text(t.modified), t.attributes};
}

}  // namespace brindle
