// Copying an entry's unnamed data out: resident, plain, sparse and
// LZNT1-compressed, from the base record or spread over extension records.
#include <algorithm>
#include <cstring>
#include <map>

#include "base/HostFile.h"
#include "fs/ntfs/Lznt1.h"
#include "fs/ntfs/NtfsLayout.h"
#include "fs/ntfs/NtfsParser.h"

namespace brindle {

using namespace ntfs_layout;
using namespace ntfsrec;

namespace {
constexpr uint64_t kReadPiece = 1048576;

bool isUnnamedData(const Attribute& a) { return a.type == kTypeData && a.unnamed(); }

// Takes the sizes and flags of the piece that starts at VCN 0.
void takeHead(const Attribute& a, DataStream& s) {
  s.realSize = a.realSize;
  s.initializedSize = a.initializedSize;
  s.flags = a.flags;
  s.compressionUnitShift = a.compressionUnit;
}

}  // namespace

// The unnamed $DATA: in the base record, or, for a record with an attribute
// list, its pieces from the base and extension records, each record once,
// ordered by their first VCN. Named streams are never mixed in.
DataStream NtfsParser::dataStreamOf(int64_t index, const MftRecordCopy& record) const {
  DataStream s;
  bool listed = false;
  forEachAttribute(record.bytes, [&](const Attribute& a) {
    listed = listed || a.type == kTypeAttributeList;
    return true;
  });
  auto takeResident = [&s](const Attribute& a) {
    s.found = s.resident = true;
    s.residentValue.assign(a.value.begin(), a.value.end());
    s.realSize = s.initializedSize = s.residentValue.size();
    s.flags = a.flags;
  };
  if (!listed) {
    forEachAttribute(record.bytes, [&](const Attribute& a) {
      if (!isUnnamedData(a)) return true;
      if (!a.nonResident) {
        takeResident(a);
        return true;  // the last resident one, unless a non-resident one follows
      }
      s = {};
      s.found = true;
      takeHead(a, s);
      s.runs = runsOf(a);
      return false;
    });
    return s;
  }
  std::vector<uint64_t> holders;
  for (const ListEntry& e : attributeListOf(record.bytes))
    if (e.type == kTypeData && e.nameLength == 0 && std::find(holders.begin(), holders.end(), e.record) == holders.end())
      holders.push_back(e.record);
  std::map<uint64_t, std::vector<DataRun>> pieces;  // by starting VCN
  for (uint64_t holder : holders) {
    std::vector<uint8_t> bytes;
    if (holder == static_cast<uint64_t>(index)) {
      bytes = record.bytes;
    } else {
      const auto at = recordOffsetOf(holder);
      if (!at || !readRecordAt(*at, bytes) || decodeHeader(bytes).baseRecord != static_cast<uint64_t>(index)) continue;
    }
    forEachAttribute(bytes, [&](const Attribute& a) {
      if (!isUnnamedData(a)) return true;
      if (!a.nonResident) {
        takeResident(a);
        return false;
      }
      if (a.startVcn == 0) takeHead(a, s);
      if (!pieces.count(a.startVcn)) pieces[a.startVcn] = runsOf(a);
      s.found = true;
      return true;
    });
    if (s.resident) return s;
  }
  for (auto& [vcn, runs] : pieces) s.runs.insert(s.runs.end(), runs.begin(), runs.end());
  return s;
}

// Streams the clusters of a run list into a host file.
class NtfsParser::DataWriter {
 public:
  DataWriter(const NtfsParser& parser, HostFile& out, const DataStream& s, SaveOutcome& outcome,
             const SaveTarget& target)
      : p_(parser), out_(out), s_(s), outcome_(outcome), target_(target), cluster_(parser.bytesPerCluster_) {}

  // The runs in order, each cluster read where it lies (one that cannot be
  // read becomes zeros, counted) and each sparse run written as a hole.
  // What the record claims beyond its runs is not data: the file stays
  // short of it rather than padded with invented zeros. Runs that add up to
  // more clusters than the volume has are damage: the file ends there.
  void plain() {
    const uint64_t volumeClusters = p_.view_.size() / cluster_;
    uint64_t vcnByte = 0, stored = 0;
    for (const DataRun& r : s_.runs) {
      if (vcnByte >= s_.realSize) break;
      if (!r.sparse()) {
        if (r.length > volumeClusters - std::min(stored, volumeClusters)) {
          damaged("its data runs add up to more clusters than the volume holds");
          return;
        }
        stored += r.length;
      }
      for (uint64_t done = 0; done < r.length && vcnByte < s_.realSize;) {
        if (vcnByte > 0 && target_.stopRequested()) return;  // the file stays short
        // A sparse run goes as one hole; clusters are read a piece at a time.
        const uint64_t piece = r.sparse() ? r.length : std::max<uint64_t>(1, kReadPiece / cluster_);
        const uint64_t n = std::min<uint64_t>(piece, r.length - done);
        const uint64_t bytes = n > (s_.realSize - vcnByte) / cluster_ ? s_.realSize - vcnByte : n * cluster_;
        if (!emit(r.sparse() ? std::nullopt : std::optional(static_cast<uint64_t>(r.startCluster) + done), vcnByte, bytes))
          return;
        vcnByte += bytes;
        done += n;
      }
    }
    if (vcnByte < s_.realSize) damaged("its data runs end before its size");
  }

  void compressed() {
    const uint64_t unitClusters = s_.compressionUnitShift < 16 ? uint64_t{1} << s_.compressionUnitShift : 0;
    if (unitClusters == 0 || unitClusters * cluster_ > 64 * 1048576) return plain();
    std::vector<int64_t> lcns;  // one per cluster of the unit, 0 when sparse
    std::vector<uint8_t> in(unitClusters * cluster_), decoded(unitClusters * cluster_);
    size_t run = 0;
    uint64_t inRun = 0;
    for (uint64_t written = 0; written < s_.realSize;) {
      if (written > 0 && target_.stopRequested()) return;  // the file stays short
      lcns.clear();
      for (uint64_t i = 0; i < unitClusters; ++i) {
        while (run < s_.runs.size() && inRun >= s_.runs[run].length) {
          ++run;
          inRun = 0;
        }
        if (run >= s_.runs.size()) break;
        const DataRun& r = s_.runs[run];
        lcns.push_back(r.sparse() ? 0 : r.startCluster + static_cast<int64_t>(inRun));
        ++inRun;
      }
      if (lcns.empty()) break;
      size_t n = 0;  // position of the last allocated cluster of the unit
      for (size_t i = 0; i < lcns.size(); ++i)
        if (lcns[i] != 0) n = i + 1;
      std::span<const uint8_t> unit;
      if (n == 0) {
        std::fill(decoded.begin(), decoded.end(), 0);
        unit = std::span(decoded).first(lcns.size() * cluster_);
      } else {
        std::fill(in.begin(), in.end(), 0);
        // Clusters that follow each other on the volume are read at once.
        for (size_t i = 0; i < n;) {
          if (lcns[i] == 0) {
            ++i;
            continue;
          }
          size_t j = i + 1;
          while (j < n && lcns[j] == lcns[j - 1] + 1) ++j;
          readCluster(static_cast<uint64_t>(lcns[i]), std::span(in).subspan(i * cluster_, (j - i) * cluster_));
          i = j;
        }
        if (lcns.back() == 0) {
          // The unit's last cluster is sparse: its data is compressed. A unit
          // that ends in an error keeps its full size, zero-padded, so the
          // units after it stay in place.
          std::fill(decoded.begin(), decoded.end(), 0);
          size_t produced = 0;
          lznt1DecodeUnit(std::span(in).first(n * cluster_), decoded, produced);
          unit = decoded;
        } else {
          unit = std::span(in).first(lcns.size() * cluster_);
        }
      }
      const uint64_t take = std::min<uint64_t>(unit.size(), s_.realSize - written);
      if (!out_.write(unit.first(take))) {
        fail();
        return;
      }
      written += take;
    }
    if (out_.written() < s_.realSize) damaged("its data runs end before its size");
  }

 private:
  // Writes `bytes` of data that start at `lcn` (or are sparse) and lie at
  // byte `vcnByte` of the stream; bytes past the initialized size are zeros.
  bool emit(std::optional<uint64_t> lcn, uint64_t vcnByte, uint64_t bytes) {
    const uint64_t live = vcnByte >= s_.initializedSize ? 0 : std::min(bytes, s_.initializedSize - vcnByte);
    if (!lcn || live == 0) return out_.writeZeros(bytes) || fail();
    std::vector<uint8_t> buffer = out_.takeBuffer();
    buffer.resize(live);
    readCluster(*lcn, buffer);
    if (!out_.write(std::move(buffer))) return fail();
    return bytes == live || out_.writeZeros(bytes - live) || fail();
  }

  // Reads from a cluster on; what cannot be read stays zeros and is counted.
  // A piece of several clusters that fails is read again cluster by
  // cluster, so one bad cluster does not cost the good ones around it.
  void readCluster(uint64_t lcn, std::span<uint8_t> out) {
    if (lcn <= UINT64_MAX / cluster_ && p_.readBytes(lcn * cluster_, out)) return;
    if (out.size() <= cluster_ || lcn > UINT64_MAX / cluster_) {
      std::fill(out.begin(), out.end(), 0);
      outcome_.unreadable += out.size();
      return;
    }
    for (uint64_t at = 0; at < out.size(); at += cluster_)
      readCluster(lcn + at / cluster_, out.subspan(at, std::min<uint64_t>(cluster_, out.size() - at)));
  }

  bool fail() {
    outcome_.reason = out_.failureText();
    return false;
  }

  // Why the file is short of its size, when nothing else said so first.
  void damaged(const char* why) {
    if (outcome_.reason.empty())
      outcome_.reason = "saved " + std::to_string(out_.written()) + " of " + std::to_string(s_.realSize) +
                        " bytes: " + why;
  }

  const NtfsParser& p_;
  HostFile& out_;
  const DataStream& s_;
  SaveOutcome& outcome_;
  const SaveTarget& target_;
  uint64_t cluster_;
};

SaveOutcome NtfsParser::saveEntryToFile(int64_t index, const SaveTarget& target) const {
  SaveOutcome outcome;
  if (index < 0 || index >= static_cast<int64_t>(entries_.size())) {
    outcome.reason = "no such entry";
    return outcome;
  }
  auto out = HostFile::createFor(target, outcome);
  if (!out) return outcome;
  const NtfsEntry& row = entries_[static_cast<size_t>(index)];
  const MftRecordCopy copy = readEntryRecord(index);
  const bool fileRecord = copy.valid() && decodeHeader(copy.bytes).fileSignature;
  if (fileRecord && row.kind != 'D') {
    const DataStream s = dataStreamOf(index, copy);
    outcome.expected = s.realSize;
    if (s.resident) {
      out->write(s.residentValue);
    } else if (s.found) {
      DataWriter writer(*this, *out, s, outcome, target);
      if (s.flags & 0x0001)
        writer.compressed();
      else
        writer.plain();
    }
  }
  std::optional<Timestamp> accessed, modified;
  if (fileRecord) {
    const FileTimes t = entryTimes(row);  // kept from the MFT read; read again only when not
    accessed = fromFileTime(t.accessed);
    modified = fromFileTime(t.modified);
  }
  out->finishSave(outcome, accessed, modified);
  return outcome;
}

}  // namespace brindle
