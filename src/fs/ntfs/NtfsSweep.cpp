// Sweeping the whole volume for MFT records: to find the $MFT when the boot
// sector is gone, for deep mode, and for the advanced page's $MFT copies.
#include <bit>
#include <cstdio>
#include <unordered_map>

#include "base/ByteReader.h"
#include "base/TextCodec.h"
#include "fs/ntfs/NtfsLayout.h"
#include "disk/ChunkedSweep.h"
#include "fs/ntfs/NtfsParser.h"

namespace brindle {

using namespace ntfs_layout;
using namespace ntfsrec;

namespace {
constexpr uint64_t kSweepChunk = 0xA00000;  // 10 MiB
constexpr size_t kRecordLsn = 8;           // u64 $LogFile sequence number
constexpr uint16_t kNumberedUsaOffset = 0x30;  // NTFS 3.1 keeps the record number before its update sequence

bool plausible(std::span<const uint8_t> sector) {
  ByteReader r(sector);
  return r.le16(kRecUsaOffset) < 512 && r.le16(kRecUsaCount) < 512 && r.le16(kRecFirstAttribute) < 512;
}

std::string foundStatus(size_t n, const char* tail) {
  char text[80];
  std::snprintf(text, sizeof text, "MFT ENTRY %d Found.Parsing it %s", static_cast<int>(n), tail);
  return text;
}
}  // namespace

std::string NtfsParser::displayName(const Summary& s) const {
  std::string name;
  bool nonDos = false;
  for (const FileName& fn : s.names)
    if (!nonDos || fn.nameSpace != kNamespaceDos) {
      name = text::toUtf8(fn.name);
      nonDos = nonDos || fn.nameSpace != kNamespaceDos;
    }
  return name;
}

// The records are parsed from the chunk, whose lookahead holds a record that
// starts near its end; a record is looked for at every sector.
void NtfsParser::sweep(uint64_t end, bool plausibleOnly,
                       const std::function<bool(uint64_t, std::span<const uint8_t>)>& found) {
  SweepPlan plan;
  plan.end = end;
  plan.chunk = kSweepChunk;
  plan.lookahead = recordSize_;
  sweepVolume(view_, plan, *job_, [&](const SweepChunk& chunk) -> uint64_t {
    uint64_t position = chunk.offset;
    const uint64_t chunkEnd = chunk.offset + chunk.length;
    while (position < chunkEnd) {
      if ((position & 0xFFFFF) == 0 && stopping()) return kEndSweep;
      const uint64_t off = position - chunk.offset;
      if (off + 512 > chunk.bytes.size()) break;
      const auto sector = chunk.bytes.subspan(off, 512);
      const bool accepted = sector[0] == 'F' && sector[1] == 'I' && sector[2] == 'L' && sector[3] == 'E' &&
                            (!plausibleOnly || plausible(sector));
      if (!accepted || off + recordSize_ > chunk.bytes.size()) {
        position += 512;
        continue;
      }
      if (!found(position, chunk.bytes.subspan(off, recordSize_))) return kEndSweep;
      position += recordSize_;
    }
    return std::max(position, chunkEnd);
  });
}

// Without a boot sector or its backup, the cluster size follows from where
// the $MFT lies: with the right size, the $MFT's first cluster holds the
// $MFT record, the record after it is $MFTMirr, and $MFTMirr's first cluster
// holds the copy of record 0. (A copy found in the mirror alone would give a
// wrong size from its own position.)
void NtfsParser::deriveClusterSize(uint64_t mftRecordAt, const std::vector<DataRun>& runs) {
  if (geometrySource_ != GeometrySource::None || runs.empty() || runs[0].startCluster <= 0) return;
  const auto first = static_cast<uint64_t>(runs[0].startCluster);
  auto named = [&](uint64_t at, const char* name, std::vector<uint8_t>& record) {
    if (!readRecordAt(at, record) || !decodeHeader(record).fileSignature) return false;
    Summary s;
    Described d;
    summarize(record, s, d);
    return displayName(s) == name;
  };
  std::vector<uint8_t> record;
  for (uint64_t size = 512; size <= 2097152; size *= 2) {
    if (first > UINT64_MAX / size) break;
    const uint64_t mft = first * size;
    if (!named(mft, "$MFT", record) || !named(mft + recordSize_, "$MFTMirr", record)) continue;
    RunDecoder d;
    std::vector<DataRun> mirror;
    forEachAttribute(record, [&](const Attribute& a) {
      if (a.type == kTypeData && a.unnamed() && a.nonResident) d.decode(a.pairs, UINT64_MAX, mirror);
      return mirror.empty();
    });
    if (mirror.empty() || mirror[0].startCluster <= 0) continue;
    if (named(static_cast<uint64_t>(mirror[0].startCluster) * size, "$MFT", record)) {
      bytesPerCluster_ = size;
      return;
    }
  }
  if (mftRecordAt % first == 0) {
    const uint64_t size = mftRecordAt / first;
    if (size >= 512 && size <= 2097152 && std::has_single_bit(size)) bytesPerCluster_ = size;
  }
}

bool NtfsParser::mftSweep() {
  mftLocated_ = false;
  clearRows();
  sweep(volumeSize_, false, [&](uint64_t at, std::span<const uint8_t> record) {
    appendRecord(record, at);
    NtfsEntry& row = entries_.back();
    row.name = displayName(summaries_.back());
    // Record 0 only: $MFTMirr's runs are those of the mirror.
    if (row.name != "$MFT") return true;
    job_->setStatus("found mft entry.getting its run ...");
    if (geometrySource_ == GeometrySource::None) {
      // The record says how large it is (bytes allocated, header offset 0x1C).
      const uint32_t size = ByteReader(record).le32(0x1C);
      if (usableRecordSize(size)) recordSize_ = size;
      deriveClusterSize(at, attributeRuns(at, kTypeData));
    }
    std::vector<DataRun> runs = mftRunList(at);
    job_->setStatus("got run ...");
    if (runs.empty()) return true;
    mftRuns_ = std::move(runs);
    mftPosition_ = at;
    mftLocated_ = true;
    return false;
  });
  clearRows();
  if (!mftLocated_) return false;
  const std::string where = " at byte " + std::to_string(mftPosition_) + " of the volume";
  job_->diagnose(bootIsNtfs_ ? "neither the boot sector's $MFT position nor $MFTMirr gave the MFT's runs; the $MFT "
                               "record was found by a sweep of the volume for it," + where
                             : "the $MFT was found by a sweep of the volume for its record," + where);
  return true;
}

void NtfsParser::sweepGeometry() {
  const bool known = geometrySource_ != GeometrySource::None;
  bytesPerCluster_ = known && usableClusterSize(params_.bytesPerCluster) ? params_.bytesPerCluster : 4096;
  recordSize_ = known ? params_.recordSize : kDefaultRecordSize;
}

bool NtfsParser::sweepAllRecords() {
  mftLocated_ = false;
  sweepGeometry();
  clearRows();
  struct Found {
    uint64_t offset = 0, lsn = 0;
    std::array<char, 4> signature{};
    Summary summary;
    Described described;
  };
  // Records keyed by their own number; a second copy of a number (a stale
  // one elsewhere on the volume) gives way to the newer by its log sequence.
  std::unordered_map<uint64_t, Found> numbered;
  std::vector<Found> unnumbered;
  const uint64_t maxNumber = volumeSize_ / std::max<uint32_t>(recordSize_, 256);
  uint64_t highest = 0;
  size_t count = 0;
  std::vector<uint8_t> fixed;
  sweep(volumeSize_, true, [&](uint64_t at, std::span<const uint8_t> record) {
    fixed.assign(record.begin(), record.end());
    applyFixups(fixed);
    const RecordHeader h = decodeHeader(fixed);
    Found f;
    f.offset = at;
    f.lsn = ByteReader(fixed).le64(kRecordLsn);
    std::copy_n(fixed.begin(), 4, f.signature.begin());
    summarize(fixed, f.summary, f.described);
    ++count;
    job_->setDetail([&] { return foundStatus(count, ".."); });
    if (h.usaOffset >= kNumberedUsaOffset && h.recordNumber < maxNumber) {
      auto [it, fresh] = numbered.try_emplace(h.recordNumber, std::move(f));
      if (!fresh && f.lsn > it->second.lsn) it->second = std::move(f);
      highest = std::max<uint64_t>(highest, h.recordNumber);
    } else if (!f.summary.names.empty()) {
      unnumbered.push_back(std::move(f));
    }
    return true;
  });
  const size_t keyed = numbered.empty() ? 0 : static_cast<size_t>(highest) + 1;
  entries_.resize(keyed);
  summaries_.resize(keyed);
  described_.resize(keyed);
  for (size_t i = 0; i < keyed; ++i) entries_[i].selfIndex = static_cast<int64_t>(i);
  auto place = [&](size_t i, Found& f) {
    entries_[i].signature = f.signature;
    entries_[i].recordOffset = f.offset;
    entries_[i].selfIndex = static_cast<int64_t>(i);
    summaries_[i] = std::move(f.summary);
    described_[i] = f.described;
  };
  for (auto& [number, f] : numbered) place(static_cast<size_t>(number), f);
  unnumberedFrom_ = static_cast<int64_t>(keyed);
  for (Found& f : unnumbered) {
    entries_.emplace_back();
    summaries_.emplace_back();
    described_.emplace_back();
    place(entries_.size() - 1, f);
  }
  // No geometry: record 0, if found, tells the cluster size.
  if (!entries_.empty() && entries_[0].isFileRecord())
    deriveClusterSize(entries_[0].recordOffset, attributeRuns(entries_[0].recordOffset, kTypeData));
  return false;
}

int NtfsParser::findMftCopies(int maximum) {
  mftCopies_.clear();
  sweepGeometry();
  volumeSize_ = view_.size();
  if (volumeSize_ <= 1024) return 0;
  const auto limit = static_cast<size_t>(maximum < 1 ? 3 : maximum);
  clearRows();
  size_t seen = 0;
  std::vector<uint8_t> earlier;
  sweep(volumeSize_ - 1024, true, [&](uint64_t at, std::span<const uint8_t> record) {
    ++seen;
    Summary s;
    Described d;
    fixedRecord_.assign(record.begin(), record.end());
    applyFixups(fixedRecord_);
    summarize(fixedRecord_, s, d);
    // A $MFT record is known by $Boot seven records after it, counted in
    // bytes: a record between them that is damaged past recognition (the
    // root's, record 5) must not shift the count. ($MFTMirr's copy counts
    // too when its clusters hold eight records: it is a copy like the other.)
    const uint64_t back = uint64_t{7} * recordSize_;
    if (at < back || displayName(s) != "$Boot") return true;
    if (!readRecordAt(at - back, earlier) || !decodeHeader(earlier).fileSignature) return true;
    Summary first;
    summarize(earlier, first, d);
    if (displayName(first) != "$MFT") return true;
    NtfsEntry copy;
    std::copy_n(earlier.begin(), 4, copy.signature.begin());
    copy.recordOffset = at - back;
    copy.name = "$MFT";
    mftCopies_.push_back(std::move(copy));
    job_->setStatus(foundStatus(seen, "..."));
    return mftCopies_.size() < limit;
  });
  clearRows();
  return static_cast<int>(mftCopies_.size());
}

bool NtfsParser::useMftCopy(int index) {
  mftLocated_ = false;
  if (index < 0 || static_cast<size_t>(index) >= mftCopies_.size()) return false;
  const uint64_t at = mftCopies_[static_cast<size_t>(index)].recordOffset;
  if (geometrySource_ == GeometrySource::None) deriveClusterSize(at, attributeRuns(at, kTypeData));
  if (bytesPerCluster_ == 0) bytesPerCluster_ = geometrySource_ == GeometrySource::None ? 4096 : params_.bytesPerCluster;
  mftRuns_ = mftRunList(at);
  mftLocated_ = !mftRuns_.empty();
  return mftLocated_;
}

}  // namespace brindle
