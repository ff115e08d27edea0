// The allocation map of an exFAT volume, from its allocation bitmap: one
// bit per cluster of the heap from cluster 2, least significant bit first.
#include <algorithm>

#include "base/ByteReader.h"
#include "fs/exfat/ExfatLayout.h"
#include "fs/exfat/ExfatParser.h"

namespace brindle {

using namespace exfat_layout;

namespace {
constexpr uint64_t kReadPiece = 1048576;
}  // namespace

// The root directory is read a cluster at a time up to its end-of-directory
// entry; the bitmap entry is usually among its first entries.
std::optional<std::pair<uint32_t, uint64_t>> ExfatParser::bitmapEntry(Job& job) const {
  std::vector<uint8_t> cluster(static_cast<size_t>(clusterSize_));
  for (const Run& run : directoryRuns(nullptr, rootCluster_)) {
    for (uint64_t i = 0; i < run.count; ++i) {
      if (job.stopRequested()) return std::nullopt;
      const auto at = clusterPosition(run.first + i);
      if (!at || !readBytes(*at, cluster)) return std::nullopt;
      ByteReader r(cluster);
      for (size_t off = 0; off + kEntrySize <= cluster.size(); off += kEntrySize) {
        const uint8_t type = r.u8(off);
        if (type == kTypeEndOfDirectory) return std::nullopt;
        if (type == kTypeAllocationBitmap && (r.u8(off + kBitmapFlags) & 1) == 0)
          return std::make_pair(r.le32(off + kBitmapFirstCluster), r.le64(off + kBitmapDataLength));
      }
    }
  }
  return std::nullopt;
}

std::optional<AllocationMap> ExfatParser::allocationMap(Job& job) const {
  if (!boot_ || clusterSize_ == 0) return std::nullopt;
  // The clusters the boot sector counts, as far as the volume holds them.
  const uint64_t end = std::min(boot_->sizeBytes(), view_.size());
  if (end <= heapOffset_) return std::nullopt;
  AllocationMap map;
  map.unitBytes = clusterSize_;
  map.firstUnit = heapOffset_;
  map.resize(std::min<uint64_t>(boot_->clusterCount, (end - heapOffset_) / clusterSize_));
  if (map.units == 0) return std::nullopt;
  const auto entry = bitmapEntry(job);
  if (!entry) return std::nullopt;
  std::fill(map.used.begin(), map.used.end(), uint8_t{0xFF});

  // The bitmap's clusters follow its chain; one whose table entry reads 0
  // (written without a chain) is taken as contiguous.
  const uint64_t wanted = std::min<uint64_t>(map.used.size(), entry->second);
  std::vector<Run> runs;
  chainRuns(entry->first, (wanted + clusterSize_ - 1) / clusterSize_, true, runs);
  if (runs.empty()) return std::nullopt;  // its first cluster is not on the volume
  uint64_t done = 0;
  for (const Run& run : runs) {
    if (done >= wanted) break;
    const auto at = clusterPosition(run.first);
    const uint64_t take = std::min(run.count * clusterSize_, wanted - done);
    for (uint64_t off = 0; at && off < take; off += kReadPiece) {
      if (job.stopRequested()) return std::nullopt;
      const auto out = std::span(map.used).subspan(done + off, std::min(kReadPiece, take - off));
      if (!readBytes(*at + off, out)) std::fill(out.begin(), out.end(), uint8_t{0xFF});
    }
    done += take;
  }
  return map;
}

}  // namespace brindle
