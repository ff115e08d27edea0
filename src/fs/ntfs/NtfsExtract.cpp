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

// Clusters in one compression unit, or 0 for a unit this cannot decode: the
// attribute gives 2^shift clusters (16 wherever NTFS compresses); a shift of
// 0 names no unit at all, and one of more than 64 MiB is a damaged field.
uint64_t compressionUnitClusters(const DataStream& s, uint64_t cluster) {
  if (s.compressionUnitShift == 0 || s.compressionUnitShift >= 16) return 0;
  const uint64_t clusters = uint64_t{1} << s.compressionUnitShift;
  return clusters * cluster <= 64 * 1048576 ? clusters : 0;
}

// NTFS keeps the compression method in the low byte of the attribute's
// flags; 1 is LZNT1, the only one it has defined.
constexpr uint16_t kCompressionMask = 0x00FF;
constexpr uint16_t kLznt1 = 0x0001;
constexpr uint16_t kEncryptedData = 0x4000;

}  // namespace

// The unnamed $DATA: in the base record, or, for a record with an attribute
// list, its pieces from the base and extension records, each record once,
// ordered by their first VCN. Named streams are never mixed in. A piece whose
// record cannot be read leaves a missing run in its place, so the pieces
// after it keep their positions, and `damage` says which record it was.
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
    if (a.value.empty() && a.valueLength > 0) {
      s.realSize = a.valueLength;  // what it should have been
      s.damage = "its resident data runs past the end of its attribute";
    }
  };
  auto fromBase = [&] {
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
  };
  if (!listed) {
    fromBase();
    return s;
  }
  bool wholeList = true;
  std::vector<ListEntry> listedData;
  for (const ListEntry& e : attributeListOf(record.bytes, &wholeList))
    if (e.type == kTypeData && e.nameLength == 0) listedData.push_back(e);
  if (listedData.empty()) {
    // A list without data entries: the record's own attributes are all there is.
    fromBase();
    if (!wholeList) s.damage = "its attribute list could not be read";
    return s;
  }
  std::vector<uint64_t> holders;
  for (const ListEntry& e : listedData)
    if (std::find(holders.begin(), holders.end(), e.record) == holders.end()) holders.push_back(e.record);
  struct Piece {
    std::vector<DataRun> runs;
  };
  std::map<uint64_t, Piece> pieces;  // by starting VCN
  std::vector<uint64_t> lost;        // records that should hold a piece and cannot be read
  bool head = false;                 // the piece at VCN 0, with the stream's sizes and flags
  for (uint64_t holder : holders) {
    std::vector<uint8_t> bytes;
    if (holder == static_cast<uint64_t>(index)) {
      bytes = record.bytes;
    } else {
      const auto at = recordOffsetOf(holder);
      if (!at || !readRecordAt(*at, bytes) || !decodeHeader(bytes).fileSignature ||
          decodeHeader(bytes).baseRecord != static_cast<uint64_t>(index)) {
        lost.push_back(holder);
        continue;
      }
    }
    bool held = false;
    forEachAttribute(bytes, [&](const Attribute& a) {
      if (!isUnnamedData(a)) return true;
      held = true;
      if (!a.nonResident) {
        takeResident(a);
        return false;
      }
      if (a.startVcn == 0) {
        takeHead(a, s);
        head = true;
      }
      if (!pieces.count(a.startVcn)) pieces[a.startVcn].runs = runsOf(a);
      s.found = true;
      return true;
    });
    if (s.resident) return s;
    if (!held) lost.push_back(holder);
  }
  if (!lost.empty()) {
    s.found = true;
    s.damage = "MFT record " + std::to_string(lost.front()) + ", which should hold part of its data, " +
               (lost.size() > 1 ? "and " + std::to_string(lost.size() - 1) + " more cannot" : std::string("cannot")) +
               " be read";
    // A piece known only from the list keeps its place as a missing stretch.
    for (const ListEntry& e : listedData)
      if (std::find(lost.begin(), lost.end(), e.record) != lost.end() && !pieces.count(e.startVcn)) pieces[e.startVcn];
  }
  uint64_t next = 0;  // the VCN the runs so far reach
  for (auto& [vcn, piece] : pieces) {
    if (vcn < next) continue;  // overlaps what came before: a stale piece
    if (vcn > next) {
      s.runs.push_back({0, vcn - next, true});
      next = vcn;
    }
    for (const DataRun& r : piece.runs) {
      s.runs.push_back(r);
      next += r.length;
    }
  }
  // Without the piece at VCN 0 the size is unknown: as far as the runs reach.
  if (!head && next > 0) {
    s.realSize = s.initializedSize = next <= UINT64_MAX / bytesPerCluster_ ? next * bytesPerCluster_ : UINT64_MAX;
  }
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
      if (!r.sparse() || r.missing) {  // a missing stretch stood for clusters on the volume too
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
        if (r.missing) {
          // Where these clusters lie is unknown: zeros, counted like a read that failed.
          if (!out_.writeZeros(bytes)) return void(fail());
          outcome_.unreadable += bytes;
        } else if (!emit(r.sparse() ? std::nullopt : std::optional(static_cast<uint64_t>(r.startCluster) + done),
                         vcnByte, bytes)) {
          return;
        }
        vcnByte += bytes;
        done += n;
      }
    }
    if (vcnByte < s_.realSize) damaged("its data runs end before its size");
  }

  // LZNT1 compression units of unitClusters(); the caller has checked that
  // the unit is one this can decode.
  void compressed() {
    const uint64_t unitClusters = compressionUnitClusters(s_, cluster_);
    const uint64_t volumeClusters = p_.view_.size() / cluster_;
    uint64_t stored = 0;
    for (const DataRun& r : s_.runs) {
      if (r.sparse() && !r.missing) continue;
      if (r.length > volumeClusters - std::min(stored, volumeClusters)) {
        damaged("its data runs add up to more clusters than the volume holds");
        return;
      }
      stored += r.length;
    }
    std::vector<int64_t> lcns;  // one per cluster of the unit, 0 when sparse, -1 when missing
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
        lcns.push_back(r.missing ? -1 : r.sparse() ? 0 : r.startCluster + static_cast<int64_t>(inRun));
        ++inRun;
      }
      if (lcns.empty()) break;
      size_t n = 0;  // position of the last allocated cluster of the unit
      for (size_t i = 0; i < lcns.size(); ++i)
        if (lcns[i] != 0) n = i + 1;
      const uint64_t unitStart = written;
      const uint64_t unitBytes = std::min<uint64_t>(lcns.size() * cluster_, s_.realSize - written);
      std::span<const uint8_t> unit;
      if (std::find(lcns.begin(), lcns.end(), -1) != lcns.end()) {
        // Part of the unit's mapping is lost: it cannot be decoded.
        std::fill(decoded.begin(), decoded.end(), 0);
        unit = std::span(decoded).first(lcns.size() * cluster_);
        outcome_.unreadable += unitBytes;
      } else if (n == 0) {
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
          if (!lznt1DecodeUnit(std::span(in).first(n * cluster_), decoded, produced)) {
            // What follows the error is not the file's: counted like bytes that could not be read.
            outcome_.unreadable += unitBytes - std::min<uint64_t>(produced, unitBytes);
            if (outcome_.reason.empty())
              outcome_.reason = "the compression unit at byte " + std::to_string(unitStart) +
                                " could not be decoded after " + std::to_string(produced) + " bytes";
          }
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
  if (!fileRecord && row.kind != 'D') {
    // The record was read once, while the MFT was; without it there is no data.
    outcome.reason = copy.valid() ? "its MFT record no longer holds a file record" : "its MFT record cannot be read";
  } else if (row.kind != 'D') {
    const DataStream s = dataStreamOf(index, copy);
    outcome.expected = s.realSize;
    outcome.reason = s.damage;  // said first: what the writer finds short follows from it
    const uint16_t method = s.flags & kCompressionMask;
    if (s.resident) {
      out->write(s.residentValue);
    } else if (s.found && method != 0 && (method != kLznt1 || compressionUnitClusters(s, bytesPerCluster_) == 0)) {
      // Writing the stored clusters would pass compressed bytes off as the file's.
      outcome.reason = method != kLznt1 ? "its data is compressed by an unknown method (" + std::to_string(method) + ")"
                                        : "its data is compressed in units of 2^" +
                                              std::to_string(s.compressionUnitShift) + " clusters, which cannot be read";
    } else if (s.found) {
      DataWriter writer(*this, *out, s, outcome, target);
      if (method == kLznt1)
        writer.compressed();
      else
        writer.plain();
    }
    // An encrypted file's clusters hold ciphertext: they are kept, as the
    // only copy there is, but never passed off as the file.
    if (s.found && (s.flags & kEncryptedData) && outcome.reason.empty())
      outcome.reason = "its data is encrypted; the stored, encrypted bytes were saved";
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
