// Sweeping the whole volume for MFT records: to find the $MFT when the boot
// sector is gone, for deep mode, and for the advanced page's $MFT copies.
#include <bit>
#include <cstdio>
#include <unordered_map>

#include "fs/common/ByteReader.h"
#include "fs/common/TextCodec.h"
#include "fs/ntfs/NtfsLayout.h"
#include "fs/ntfs/ntfs.h"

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

std::string ntfs::displayName(const Summary& s) const {
  std::string name;
  bool nonDos = false;
  for (const FileName& fn : s.names)
    if (!nonDos || fn.nameSpace != kNamespaceDos) {
      name = text::toUtf8(fn.name);
      nonDos = nonDos || fn.nameSpace != kNamespaceDos;
    }
  return name;
}

void ntfs::sweep(uint64_t end, bool plausibleOnly, int progressEvery,
                 const std::function<bool(uint64_t, std::span<const uint8_t>)>& found,
                 const std::function<bool()>& beforeChunk) {
  if (!reader_) return;
  std::vector<uint8_t> chunk(kSweepChunk), straddling;
  progress_.setRange(0, static_cast<int64_t>(volumeSize / kSweepChunk));
  uint64_t position = 0;
  for (uint64_t number = 0; position < end; ++number) {
    if (stop_.load() || (beforeChunk && !beforeChunk())) return;
    if (progressEvery <= 1 || number % static_cast<uint64_t>(progressEvery) == 0)
      progress_.setPosition(static_cast<int64_t>(number));
    const uint64_t length = std::min<uint64_t>(kSweepChunk, (end - position + 511) / 512 * 512);
    if (position > static_cast<uint64_t>(INT64_MAX) || !reader_->seek(static_cast<int64_t>(position))) return;
    std::fill(chunk.begin(), chunk.end(), 0);
    reader_->read(chunk.data(), length);  // what lies past the disk reads as zeros
    const uint64_t chunkStart = position;
    while (position < chunkStart + length) {
      if (stop_.load()) return;
      const uint64_t off = position - chunkStart;
      const auto sector = std::span<const uint8_t>(chunk).subspan(off, 512);
      const bool accepted = sector[0] == 'F' && sector[1] == 'I' && sector[2] == 'L' && sector[3] == 'E' &&
                            (!plausibleOnly || plausible(sector));
      if (!accepted) {
        position += 512;
        continue;
      }
      // Parsed from the chunk; read again only when it runs past the chunk.
      std::span<const uint8_t> record;
      if (off + recordSize <= length) {
        record = std::span<const uint8_t>(chunk).subspan(off, recordSize);
      } else {
        straddling.assign(recordSize, 0);
        readBytes(position, straddling);
        record = straddling;
      }
      if (!found(position, record)) return;
      position += recordSize;
    }
  }
}

// Without a boot sector or its backup, the cluster size follows from where
// the $MFT lies: with the right size, the $MFT's first cluster holds the
// $MFT record, the record after it is $MFTMirr, and $MFTMirr's first cluster
// holds the copy of record 0. (A copy found in the mirror alone would give a
// wrong size from its own position.)
void ntfs::deriveClusterSize(uint64_t mftRecordAt, const std::vector<DataRun>& runs) {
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
    if (!named(mft, "$MFT", record) || !named(mft + recordSize, "$MFTMirr", record)) continue;
    RunDecoder d;
    std::vector<DataRun> mirror;
    forEachAttribute(record, [&](const Attribute& a) {
      if (a.type == kTypeData && a.unnamed() && a.nonResident) d.decode(a.pairs, UINT64_MAX, mirror);
      return mirror.empty();
    });
    if (mirror.empty() || mirror[0].startCluster <= 0) continue;
    if (named(static_cast<uint64_t>(mirror[0].startCluster) * size, "$MFT", record)) {
      bytesPerCluster = size;
      return;
    }
  }
  if (mftRecordAt % first == 0) {
    const uint64_t size = mftRecordAt / first;
    if (size >= 512 && size <= 2097152 && std::has_single_bit(size)) bytesPerCluster = size;
  }
}

bool ntfs::mftSweep() {
  mftLocated = false;
  if (candidatesSwept_) return false;
  entries.clear();
  summaries_.clear();
  described_.clear();
  sweep(volumeSize, false, 100, [&](uint64_t at, std::span<const uint8_t> record) {
    appendRecord(record, at);
    NtfsEntry& row = entries.back();
    row.name = displayName(summaries_.back());
    if (row.name.rfind("$MF", 0) != 0) return true;
    progress_.setStatus("found mft entry.getting its run ...");
    if (geometrySource_ == GeometrySource::None) {
      // The record says how large it is (bytes allocated, header offset 0x1C).
      const uint32_t size = ByteReader(record).le32(0x1C);
      if (usableRecordSize(size)) recordSize = size;
      deriveClusterSize(at, getRun2(at, kTypeData));
    }
    std::vector<DataRun> runs = mftRunList(at);
    progress_.setStatus("got run ...");
    if (runs.empty()) return true;
    mftRuns = std::move(runs);
    mftPosition = at;
    mftLocated = true;
    entries.clear();
    summaries_.clear();
    described_.clear();
    return false;
  });
  return mftLocated;
}

void ntfs::sweepGeometry() {
  const bool known = geometrySource_ != GeometrySource::None;
  bytesPerCluster = known && usableClusterSize(params_.bytesPerCluster) ? params_.bytesPerCluster : 4096;
  recordSize = known ? params_.recordSize : kDefaultRecordSize;
}

bool ntfs::sweepAllRecords() {
  mode = 3;
  mftLocated = false;
  sweepGeometry();
  entries.clear();
  summaries_.clear();
  described_.clear();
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
  const uint64_t maxNumber = volumeSize / std::max<uint32_t>(recordSize, 256);
  uint64_t highest = 0;
  size_t count = 0;
  std::vector<uint8_t> fixed;
  sweep(volumeSize, true, 1, [&](uint64_t at, std::span<const uint8_t> record) {
    fixed.assign(record.begin(), record.end());
    applyFixups(fixed);
    const RecordHeader h = decodeHeader(fixed);
    Found f;
    f.offset = at;
    f.lsn = ByteReader(fixed).le64(kRecordLsn);
    std::copy_n(fixed.begin(), 4, reinterpret_cast<uint8_t*>(f.signature.data()));
    summarize(fixed, f.summary, f.described);
    progress_.setStatus(foundStatus(++count, ".."));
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
  entries.resize(keyed);
  summaries_.resize(keyed);
  described_.resize(keyed);
  for (size_t i = 0; i < keyed; ++i) entries[i].selfIndex = static_cast<int64_t>(i);
  auto place = [&](size_t i, Found& f) {
    entries[i].signature = f.signature;
    entries[i].recordOffset = f.offset;
    entries[i].selfIndex = static_cast<int64_t>(i);
    summaries_[i] = std::move(f.summary);
    described_[i] = f.described;
  };
  for (auto& [number, f] : numbered) place(static_cast<size_t>(number), f);
  unnumberedFrom_ = static_cast<int64_t>(keyed);
  for (Found& f : unnumbered) {
    entries.emplace_back();
    summaries_.emplace_back();
    described_.emplace_back();
    place(entries.size() - 1, f);
  }
  // No geometry: record 0, if found, tells the cluster size.
  if (!entries.empty() && entries[0].isFileRecord())
    deriveClusterSize(entries[0].recordOffset, getRun2(entries[0].recordOffset, kTypeData));
  progress_.setPosition(static_cast<int64_t>(volumeSize / kSweepChunk));
  return false;
}

int ntfs::sweepMftCandidates(int maximum) {
  mftCandidates.clear();
  sweepGeometry();
  volumeSize = sizeTextMegabytes(volume.sizeText) << 20;
  if (volumeSize == 0) return 0;
  const auto limit = static_cast<size_t>(maximum < 1 ? 3 : maximum);
  sweep(
      volumeSize - 1024, true, 1,
      [&](uint64_t at, std::span<const uint8_t> record) {
        appendRecord(record, at);
        const size_t k = entries.size() - 1;
        entries[k].name = displayName(summaries_[k]);
        // A $MFT record is known by $Boot seven records after it ($MFTMirr
        // holds only records 0 to 3, so no $Boot follows its copy).
        if (k >= 7 && entries[k].name.rfind("$Boot", 0) == 0 && entries[k - 7].name.rfind("$MFT", 0) == 0 &&
            (entries[k - 7].name.size() < 5 || entries[k - 7].name[4] != 'M')) {
          mftCandidates.push_back(entries[k - 7]);
          progress_.setStatus(foundStatus(k, "..."));
        }
        return true;
      },
      [&] {
        if (!mftCandidates.empty() && mftCandidates.size() >= limit) return false;
        if (stop_.load()) {
          stop_ = false;  // obeyed: the page can go on
          return false;
        }
        return true;
      });
  stop_ = false;  // a Stop obeyed here is cleared, so the page can go on
  candidatesSwept_ = true;
  progress_.setPosition(static_cast<int64_t>(volumeSize / kSweepChunk));
  return static_cast<int>(mftCandidates.size());
}

bool ntfs::useMftCandidate(int index) {
  mftLocated = false;
  if (index < 0 || static_cast<size_t>(index) >= mftCandidates.size()) return false;
  const uint64_t at = mftCandidates[static_cast<size_t>(index)].recordOffset;
  if (geometrySource_ == GeometrySource::None) deriveClusterSize(at, getRun2(at, kTypeData));
  if (bytesPerCluster == 0) bytesPerCluster = geometrySource_ == GeometrySource::None ? 4096 : params_.bytesPerCluster;
  mftRuns = mftRunList(at);
  mftLocated = !mftRuns.empty();
  return mftLocated;
}

}  // namespace brindle
