// Finding and reading the MFT.
#include <algorithm>
#include <cstdio>

#include "fs/ntfs/NtfsLayout.h"
#include "fs/ntfs/ntfs.h"
#include "volumes/VolumeRecord.h"

namespace brindle {

using namespace ntfs_layout;
using namespace ntfsrec;

namespace {
constexpr uint64_t kReadChunk = 1048576;  // the MFT is read in pieces of up to 1 MiB

std::string runStatus(int64_t cluster) {
  char text[80];
  std::snprintf(text, sizeof text, "parsing %d cluster of MFT run.", static_cast<int>(cluster));
  return text;
}
}  // namespace

ntfs::ntfs(ProgressSink& progress, TreeSink& tree, StopFlag& stop) : progress_(progress), tree_(tree), stop_(stop) {}

bool ntfs::attachReader(readWriteInterface& reader) {
  reader_ = &reader;
  reader.baseOffset = static_cast<int64_t>(volume.startSector * 512);
  rootItem_ = tree_.insertItem(parentItem, rootFolderName, ItemIcon::Folder, -1);
  if (parentItem != kNoItem) tree_.expand(parentItem);
  return true;
}

bool ntfs::readBytes(uint64_t offset, std::span<uint8_t> out) { return reader_ && readAt(*reader_, offset, out); }

bool ntfs::readRecordAt(uint64_t offset, std::vector<uint8_t>& out) {
  out.assign(recordSize, 0);
  if (!readBytes(offset, out)) return false;
  applyFixups(out);
  return true;
}

bool ntfs::readBootSector() {
  boot_.assign(512, 0);
  readBytes(0, boot_);
  bootIsNtfs_ = hasNtfsOem(boot_);
  if (bootIsNtfs_) {
    params_ = decodeBoot(boot_);
    volumeSize = params_.totalSectors << 9;
    geometrySource_ = GeometrySource::Boot;
  } else {
    volumeSize = sizeTextMegabytes(volume.sizeText) << 20;
    geometrySource_ = findBackupBootSector() ? GeometrySource::Backup : GeometrySource::None;
  }
  return volumeSize != 0;
}

// A destroyed boot sector leaves its backup in the volume's last sector. The
// size text gives the volume in whole megabytes, so the backup lies in the
// megabyte after that: it is the sector whose total-sectors field names its
// own position.
bool ntfs::findBackupBootSector() {
  const uint64_t mb = sizeTextMegabytes(volume.sizeText);
  if (mb == 0) return false;
  std::vector<uint8_t> window(2049 * 512, 0);
  const uint64_t first = mb * 2048 - 1;
  readBytes(first * 512, window);  // a window past the disk's end reads as zeros
  for (uint64_t i = 0; i < 2049; ++i) {
    const auto sector = std::span<const uint8_t>(window).subspan(i * 512, 512);
    if (!hasNtfsOem(sector)) continue;
    const BootParameters p = decodeBoot(sector);
    if (p.totalSectors != first + i || p.bytesPerSector != 512 || !usableClusterSize(p.bytesPerCluster)) continue;
    params_ = p;
    volumeSize = p.totalSectors << 9;
    return true;
  }
  return false;
}

std::optional<uint64_t> ntfs::recordOffsetOf(uint64_t recordNumber) const {
  if (recordNumber >= entries.size()) return std::nullopt;
  return entries[recordNumber].recordOffset;
}

// The MFT's run list from its record 0 (at `recordOffset`), with the runs of
// the extension records its attribute list names when it is fragmented.
std::vector<DataRun> ntfs::mftRunList(uint64_t recordOffset) {
  std::vector<DataRun> runs = getRun2(recordOffset, kTypeData);
  std::vector<uint8_t> record;
  if (runs.empty() || !readRecordAt(recordOffset, record)) return runs;
  for (const ListEntry& e : attributeListOf(record)) {
    if (e.type != kTypeData || e.nameLength != 0 || e.startVcn == 0) continue;
    // Locate extension record e.record through the runs known so far.
    const uint64_t byte = e.record * recordSize;
    uint64_t vcn = byte / bytesPerCluster, base = 0;
    std::optional<uint64_t> at;
    for (const DataRun& r : runs) {
      if (vcn < base + r.length) {
        if (!r.sparse()) at = (static_cast<uint64_t>(r.startCluster) + (vcn - base)) * bytesPerCluster + byte % bytesPerCluster;
        break;
      }
      base += r.length;
    }
    if (!at) break;
    std::vector<DataRun> more = getRun2(*at, kTypeData);
    runs.insert(runs.end(), more.begin(), more.end());
  }
  return runs;
}

bool ntfs::locateMft() {
  mode = mode == 0 ? 1 : mode;
  bytesPerCluster = bootIsNtfs_ ? params_.bytesPerCluster : 4096;
  if (!bootIsNtfs_) {
    // The geometry of the backup boot sector, when there is one.
    if (geometrySource_ == GeometrySource::Backup) {
      bytesPerCluster = params_.bytesPerCluster;
      recordSize = params_.recordSize;
    }
    progress_.setStatus("boot sector corrupt.Scanning for first mft entry...");
    return mftSweep();
  }
  if (!usableClusterSize(bytesPerCluster)) bytesPerCluster = 4096;
  recordSize = params_.recordSize;
  if (params_.mftCluster > UINT64_MAX / bytesPerCluster) return false;
  mftPosition = params_.mftCluster * bytesPerCluster;
  if (!reader_ || !reader_->seek(static_cast<int64_t>(mftPosition))) return false;
  progress_.setStatus("boot sector is fine.Getting run of mft entry...");
  mftRuns = mftRunList(mftPosition);
  if (mftRuns.empty() && params_.mftMirrCluster <= UINT64_MAX / bytesPerCluster) {
    // Record 0 unreadable or without runs: its copy in $MFTMirr still knows them.
    mftRuns = mftRunList(params_.mftMirrCluster * bytesPerCluster);
  }
  mftLocated = !mftRuns.empty();
  progress_.setStatus(mftLocated ? "Got run..." : "no run list for the MFT was found");
  return mftLocated;
}

void ntfs::appendRecord(std::span<const uint8_t> bytes, uint64_t offset) {
  NtfsEntry row;
  std::copy_n(bytes.begin(), 4, reinterpret_cast<uint8_t*>(row.signature.data()));
  row.recordOffset = offset;
  row.selfIndex = static_cast<int64_t>(entries.size());
  entries.push_back(std::move(row));
  fixedRecord_.assign(bytes.begin(), bytes.end());  // kept between records: no allocation each
  applyFixups(fixedRecord_);
  summaries_.emplace_back();
  described_.emplace_back();
  summarize(fixedRecord_, summaries_.back(), described_.back());
}

void ntfs::readMftByRuns() {
  if (!mftLocated || stop_.load()) return;
  if (bytesPerCluster == 0) bytesPerCluster = 4096;
  recordsPerCluster = bytesPerCluster < recordSize ? 1 : static_cast<int32_t>(bytesPerCluster / recordSize);
  entries.clear();
  summaries_.clear();
  described_.clear();
  // Never more records than the volume can hold.
  const uint64_t maxRecords = volumeSize ? volumeSize / recordSize + 1 : UINT64_MAX;
  // The runs are one stream of records; a record may straddle two runs.
  std::vector<uint8_t> chunk, pending;
  uint64_t pendingOffset = 0;
  for (const DataRun& run : mftRuns) {
    progress_.setStatus(runStatus(run.startCluster));
    if (stop_.load()) return;
    const uint64_t clustersPerChunk = std::max<uint64_t>(1, kReadChunk / bytesPerCluster);
    for (uint64_t done = 0; done < run.length; done += clustersPerChunk) {
      if (stop_.load() || entries.size() >= maxRecords) return;
      const uint64_t n = std::min(clustersPerChunk, run.length - done);
      chunk.assign(n * bytesPerCluster, 0);
      const uint64_t at = run.sparse() ? 0 : (static_cast<uint64_t>(run.startCluster) + done) * bytesPerCluster;
      if (!run.sparse()) readBytes(at, chunk);  // a failed read leaves nameless rows
      for (uint64_t i = 0; i < chunk.size();) {
        if (pending.empty() && chunk.size() - i >= recordSize) {
          // Wholly inside the chunk: taken from it, without gathering a copy.
          appendRecord(std::span<const uint8_t>(chunk).subspan(i, recordSize), at + i);
          i += recordSize;
          if (entries.size() >= maxRecords) return;
          continue;
        }
        if (pending.empty()) pendingOffset = at + i;
        const uint64_t take = std::min<uint64_t>(recordSize - pending.size(), chunk.size() - i);
        pending.insert(pending.end(), chunk.begin() + static_cast<long>(i), chunk.begin() + static_cast<long>(i + take));
        i += take;
        if (pending.size() == recordSize) {
          appendRecord(pending, pendingOffset);
          pending.clear();
          if (entries.size() >= maxRecords) return;
        }
      }
    }
  }
}

}  // namespace brindle
