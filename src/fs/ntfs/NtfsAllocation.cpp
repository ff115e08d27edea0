// The volume's cluster bitmap: the unnamed data of $Bitmap, one bit per
// cluster from cluster 0, least significant bit first, as the map keeps it.
#include <algorithm>

#include "fs/ntfs/NtfsParser.h"

namespace brindle {

using namespace ntfsrec;

namespace {
constexpr int64_t kBitmapRecord = 6;
constexpr uint64_t kReadPiece = 1048576;
}  // namespace

std::optional<AllocationMap> NtfsParser::allocationMap(Job& job) const {
  if (mode_ == ParseMode::Deep || !mftLocated_ || !usableClusterSize(bytesPerCluster_)) return std::nullopt;
  if (entries_.size() <= static_cast<size_t>(kBitmapRecord)) return std::nullopt;
  const NtfsEntry& row = entries_[kBitmapRecord];
  if (!row.isFileRecord() || row.deleted()) return std::nullopt;
  const MftRecordCopy record = readEntryRecord(kBitmapRecord);
  if (!record.valid() || decodeHeader(record.bytes).baseRecord != 0) return std::nullopt;
  const DataStream stream = dataStreamOf(kBitmapRecord, record);
  if (!stream.found) return std::nullopt;

  // Clusters up to the boot sector's size, never past the end of the disk.
  const uint64_t clusterBytes = bytesPerCluster_;
  AllocationMap map;
  map.unitBytes = clusterBytes;
  map.firstUnit = 0;
  map.resize(std::min(volumeSize_, view_.size()) / clusterBytes);
  if (map.units == 0) return std::nullopt;
  // Every bit starts in use; only bytes read from the bitmap replace them.
  std::fill(map.used.begin(), map.used.end(), uint8_t{0xFF});
  // Bytes past the initialized size read as zeros on NTFS; an intact
  // $Bitmap has none, so they are not taken as free here.
  const uint64_t wanted = std::min<uint64_t>({map.used.size(), stream.realSize, stream.initializedSize});

  if (stream.resident) {
    const uint64_t n = std::min<uint64_t>(wanted, stream.residentValue.size());
    std::copy_n(stream.residentValue.begin(), n, map.used.begin());
    return map;
  }
  uint64_t done = 0;  // bitmap bytes placed so far, in stream order
  for (const DataRun& run : stream.runs) {
    if (done >= wanted) break;
    if (run.length == 0) continue;
    const uint64_t runBytes = run.length > UINT64_MAX / clusterBytes ? UINT64_MAX : run.length * clusterBytes;
    const uint64_t take = std::min(runBytes, wanted - done);
    // A sparse run or one starting before cluster 1 has nothing to read: its bits stay in use.
    const bool readable = run.startCluster > 0 && static_cast<uint64_t>(run.startCluster) <= UINT64_MAX / clusterBytes;
    for (uint64_t at = 0; readable && at < take; at += kReadPiece) {
      if (job.stopRequested()) return std::nullopt;
      const auto out = std::span(map.used).subspan(done + at, std::min(kReadPiece, take - at));
      const uint64_t from = static_cast<uint64_t>(run.startCluster) * clusterBytes;
      if (from > UINT64_MAX - at || !readBytes(from + at, out)) std::fill(out.begin(), out.end(), uint8_t{0xFF});
    }
    done += take;
  }
  return map;
}

}  // namespace brindle
