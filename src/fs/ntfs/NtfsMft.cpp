// Finding and reading the MFT.
#include <algorithm>
#include <cstdio>

#include "fs/ntfs/NtfsLayout.h"
#include "fs/ntfs/NtfsParser.h"
#include "volumes/BootRecords.h"

namespace brindle {

using namespace ntfs_layout;
using namespace ntfsrec;

namespace {
constexpr uint64_t kReadChunk = 1048576;  // the MFT is read in pieces of up to 1 MiB
constexpr uint64_t kMiB = 1048576;

std::string runStatus(int64_t cluster) {
  char text[80];
  std::snprintf(text, sizeof text, "parsing %d cluster of MFT run.", static_cast<int>(cluster));
  return text;
}
}  // namespace

// A volume of size 0 is one whose size is not known (a custom volume whose
// boot sector cannot be read): it runs to the disk's end, so the sweeps of
// every mode have something to sweep.
NtfsParser::NtfsParser(VolumeView view) : view_(std::move(view)) {
  if (view_.valid() && view_.size() == 0) view_ = view_.toDiskEnd();
}

bool NtfsParser::readBytes(uint64_t offset, std::span<uint8_t> out) const { return view_.read(offset, out); }

bool NtfsParser::readRecordAt(uint64_t offset, std::vector<uint8_t>& out) const {
  out.assign(recordSize_, 0);
  if (!readBytes(offset, out)) return false;
  applyFixups(out);
  return true;
}

// The geometry of the boot sector, else of its backup; the volume reaches
// as far as either says (the backup sector included, never past the disk).
bool NtfsParser::readBootSector() {
  boot_.assign(512, 0);
  readBytes(0, boot_);
  bootIsNtfs_ = boot::ntfsBootSector(boot_).has_value();
  if (bootIsNtfs_) {
    params_ = decodeBoot(boot_);
    // A size of 0 (or one too large to count) says nothing: the volume runs as far as the view.
    volumeSize_ = params_.totalSectors != 0 && params_.totalSectors <= UINT64_MAX / 8192
                      ? params_.totalSectors * params_.bytesPerSector
                      : view_.size();
    geometrySource_ = GeometrySource::Boot;
  } else {
    volumeSize_ = view_.size();
    geometrySource_ = findBackupBootSector() ? GeometrySource::Backup : GeometrySource::None;
    if (job_)
      job_->diagnose(geometrySource_ == GeometrySource::Backup
                         ? "the boot sector is damaged; the backup boot sector at the volume's end was used"
                         : "the boot sector is damaged and no backup was found; the geometry is guessed");
  }
  const uint64_t withBackup = volumeSize_ + params_.bytesPerSector;
  if (geometrySource_ != GeometrySource::None && withBackup > view_.size()) view_ = view_.resized(withBackup);
  return volumeSize_ != 0;
}

// A destroyed boot sector leaves its backup in the volume's last sector. A
// volume's size is often known only in whole megabytes, so the backup is
// looked for in the megabyte after that: it is the sector whose
// total-sectors field names its own position.
bool NtfsParser::findBackupBootSector() {
  const uint64_t mb = view_.size() / kMiB;
  if (mb == 0) return false;
  const VolumeView wider = view_.resized(view_.size() + 2 * kMiB);
  std::vector<uint8_t> window(2049 * 512, 0);
  const uint64_t first = mb * 2048 - 1;
  wider.read(first * 512, window);  // a window past the disk's end reads as zeros
  for (uint64_t i = 0; i < 2049; ++i) {
    const auto sector = std::span<const uint8_t>(window).subspan(i * 512, 512);
    if (!boot::ntfsBootSector(sector)) continue;
    const BootParameters p = decodeBoot(sector);
    if (p.totalSectors != first + i || p.bytesPerSector != 512 || !usableClusterSize(p.bytesPerCluster)) continue;
    params_ = p;
    volumeSize_ = p.totalSectors << 9;
    return true;
  }
  return false;
}

std::optional<uint64_t> NtfsParser::recordOffsetOf(uint64_t recordNumber) const {
  if (recordNumber >= entries_.size()) return std::nullopt;
  return entries_[recordNumber].recordOffset;
}

// The MFT's run list from its record 0 (at `recordOffset`), with the runs of
// the extension records its attribute list names when it is fragmented.
std::vector<DataRun> NtfsParser::mftRunList(uint64_t recordOffset) const {
  std::vector<uint8_t> record;
  // What a damaged boot sector points at need not be a record at all.
  if (!readRecordAt(recordOffset, record) || !decodeHeader(record).fileSignature) return {};
  std::vector<DataRun> runs = attributeRuns(recordOffset, kTypeData);
  if (runs.empty()) return runs;
  for (const ListEntry& e : attributeListOf(record)) {
    if (e.type != kTypeData || e.nameLength != 0 || e.startVcn == 0) continue;
    // Locate extension record e.record through the runs known so far.
    const uint64_t byte = e.record * recordSize_;
    uint64_t vcn = byte / bytesPerCluster_, base = 0;
    std::optional<uint64_t> at;
    for (const DataRun& r : runs) {
      if (vcn < base + r.length) {
        if (!r.sparse())
          at = (static_cast<uint64_t>(r.startCluster) + (vcn - base)) * bytesPerCluster_ + byte % bytesPerCluster_;
        break;
      }
      base += r.length;
    }
    if (!at) break;
    std::vector<DataRun> more = attributeRuns(*at, kTypeData);
    runs.insert(runs.end(), more.begin(), more.end());
  }
  return runs;
}

// The MFT's runs from the boot sector's $MFT record, else from its copy in
// $MFTMirr, else from a $MFT record found by a sweep of the volume; a
// diagnostic says which way it was found when it was not the first.
bool NtfsParser::locateMft() {
  bytesPerCluster_ = bootIsNtfs_ ? params_.bytesPerCluster : 4096;
  if (!bootIsNtfs_) {
    // The geometry of the backup boot sector, when there is one.
    if (geometrySource_ == GeometrySource::Backup) {
      bytesPerCluster_ = params_.bytesPerCluster;
      recordSize_ = params_.recordSize;
    }
    job_->setStatus("boot sector corrupt.Scanning for first mft entry...");
    return mftSweep();
  }
  if (!usableClusterSize(bytesPerCluster_)) bytesPerCluster_ = 4096;
  recordSize_ = params_.recordSize;
  job_->setStatus("boot sector is fine.Getting run of mft entry...");
  mftRuns_.clear();
  if (params_.mftCluster <= UINT64_MAX / bytesPerCluster_) {
    mftPosition_ = params_.mftCluster * bytesPerCluster_;
    mftRuns_ = mftRunList(mftPosition_);
  }
  if (mftRuns_.empty() && params_.mftMirrCluster <= UINT64_MAX / bytesPerCluster_) {
    // Record 0 unreadable or without runs: its copy in $MFTMirr still knows them.
    mftRuns_ = mftRunList(params_.mftMirrCluster * bytesPerCluster_);
    if (!mftRuns_.empty()) job_->diagnose("the $MFT record is damaged; its copy in $MFTMirr gave the MFT's runs");
  }
  mftLocated_ = !mftRuns_.empty();
  if (mftLocated_) {
    job_->setStatus("Got run...");
    return true;
  }
  // Neither copy the boot sector points at: the record is looked for on the
  // whole volume, with the boot sector's geometry.
  job_->setStatus("no run list for the MFT at the boot sector's positions. Scanning for the mft entry...");
  return mftSweep();
}

void NtfsParser::appendRecord(std::span<const uint8_t> bytes, uint64_t offset) {
  NtfsEntry row;
  std::copy_n(bytes.begin(), 4, row.signature.begin());
  row.recordOffset = offset;
  row.selfIndex = static_cast<int64_t>(entries_.size());
  entries_.push_back(std::move(row));
  fixedRecord_.assign(bytes.begin(), bytes.end());  // kept between records: no allocation each
  applyFixups(fixedRecord_);
  summaries_.emplace_back();
  described_.emplace_back();
  summarize(fixedRecord_, summaries_.back(), described_.back());
}

void NtfsParser::clearRows() {
  entries_.clear();
  summaries_.clear();
  described_.clear();
}

void NtfsParser::readMft() {
  if (!mftLocated_ || stopping()) return;
  if (bytesPerCluster_ == 0) bytesPerCluster_ = 4096;
  clearRows();
  // Never more records than the volume can hold.
  const uint64_t maxRecords = volumeSize_ ? volumeSize_ / recordSize_ + 1 : UINT64_MAX;
  uint64_t total = 0;
  for (const DataRun& run : mftRuns_) total += run.length;
  job_->setRange(0, static_cast<int64_t>(std::min(total * bytesPerCluster_, UINT64_MAX / 2)), ProgressUnit::Bytes);
  // The runs are one stream of records; a record may straddle two runs.
  std::vector<uint8_t> chunk, pending;
  uint64_t pendingOffset = 0, done = 0;
  for (const DataRun& run : mftRuns_) {
    job_->setStatus(runStatus(run.startCluster));
    const uint64_t clustersPerChunk = std::max<uint64_t>(1, kReadChunk / bytesPerCluster_);
    for (uint64_t inRun = 0; inRun < run.length; inRun += clustersPerChunk) {
      if (stopping() || entries_.size() >= maxRecords) return;
      const uint64_t n = std::min(clustersPerChunk, run.length - inRun);
      chunk.assign(n * bytesPerCluster_, 0);
      const uint64_t at = run.sparse() ? 0 : (static_cast<uint64_t>(run.startCluster) + inRun) * bytesPerCluster_;
      if (!run.sparse() && !readBytes(at, chunk))  // a failed read leaves nameless rows
        job_->diagnose("part of the MFT could not be read; the records there are missing");
      done += chunk.size();
      job_->setPosition(static_cast<int64_t>(done));
      for (uint64_t i = 0; i < chunk.size();) {
        if (pending.empty() && chunk.size() - i >= recordSize_) {
          // Wholly inside the chunk: taken from it, without gathering a copy.
          appendRecord(std::span<const uint8_t>(chunk).subspan(i, recordSize_), at + i);
          i += recordSize_;
          if (entries_.size() >= maxRecords) return;
          continue;
        }
        if (pending.empty()) pendingOffset = at + i;
        const uint64_t take = std::min<uint64_t>(recordSize_ - pending.size(), chunk.size() - i);
        pending.insert(pending.end(), chunk.begin() + static_cast<long>(i), chunk.begin() + static_cast<long>(i + take));
        i += take;
        if (pending.size() == recordSize_) {
          appendRecord(pending, pendingOffset);
          pending.clear();
          if (entries_.size() >= maxRecords) return;
        }
      }
    }
  }
}

}  // namespace brindle
