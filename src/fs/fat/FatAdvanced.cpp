// The advanced scan, for volumes whose boot sector is gone: allocation-table
// candidates found by their first bytes, the layout derived from them, a
// sweep for directory clusters, and the records built from the root and from
// the directories the root no longer reaches.
#include <algorithm>
#include <cstdio>
#include <map>

#include "base/ByteReader.h"
#include "disk/ChunkedSweep.h"
#include "fs/fat/FatParser.h"
#include "fs/fat/FatLayout.h"

namespace brindle {

using namespace fat_layout;

namespace {
constexpr uint64_t kChunk = 10485760;  // the candidate search reads 10 MiB at a time
constexpr uint64_t kSweepChunk = 1048576;
constexpr uint64_t kBackupSector = 6;  // where format tools put the FAT32 backup

bool isDirectoryStart(std::span<const uint8_t> cluster) {
  if (cluster.size() < 2 * kEntrySize) return false;
  const fat::Slot dot = fat::decodeSlot(cluster.first(kEntrySize));
  const fat::Slot dotdot = fat::decodeSlot(cluster.subspan(kEntrySize, kEntrySize));
  auto named = [](const fat::Slot& s, size_t dots) {
    for (size_t i = 0; i < 11; ++i)
      if (s.name[i] != (i < dots ? '.' : ' ')) return false;
    return true;
  };
  return named(dot, 1) && named(dotdot, 2) && dot.isFolder() && dotdot.isFolder();
}

bool isLabelSlot(std::span<const uint8_t> slot) {
  const fat::Slot s = fat::decodeSlot(slot);
  if (s.attribute != kVolumeId || s.fileSize != 0) return false;
  for (uint8_t b : s.name)
    if (b < 0x20 || b == 0xE5) return false;
  return true;
}
}  // namespace

// Sectors whose first four bytes are a table's first entries (the media
// byte and the end-of-chain mark), at most `maximum` of them.
std::vector<uint64_t> FatParser::findFatCandidates(int maximum) {
  fatCandidates_.clear();
  const size_t wanted = static_cast<size_t>(maximum < 1 ? 3 : maximum);
  const uint32_t signature = tableSignature();
  const bool fat32 = isFat32();
  char status[160];
  SweepPlan plan;
  plan.end = view_.size();
  plan.chunk = kChunk;
  sweepVolume(view_, plan, *job_, [&](const SweepChunk& chunk) -> uint64_t {
    ByteReader r(chunk.bytes.first(chunk.length));
    for (uint64_t s = 0; s + 4 <= chunk.length && fatCandidates_.size() < wanted; s += 512) {
      if (r.le32(s) != signature) continue;
      fatCandidates_.push_back(chunk.offset + s);
      std::snprintf(status, sizeof status, "found fat entry  %d ", static_cast<int>(fatCandidates_.size()));
      job_->setStatus(status);
    }
    if (fat32) {
      std::snprintf(status, sizeof status, "Parsing Disk Currently at position %f of the disk of size %f",
                    static_cast<double>(chunk.offset), static_cast<double>(view_.size()));
      job_->setStatus(status);
    }
    return fatCandidates_.size() >= wanted ? kEndSweep : chunk.offset + chunk.length;
  });
  return fatCandidates_;
}

std::optional<fat::BootSector> FatParser::survivingBoot() const {
  std::vector<uint8_t> sector(kBootSectorSize);
  for (uint64_t at : {uint64_t{0}, kBackupSector * 512}) {
    if (!readBytes(at, sector)) continue;
    if (auto b = boot::fatBootSector(sector)) return b;
  }
  return std::nullopt;
}

bool FatParser::adoptSurvivingBoot() {
  auto b = survivingBoot();
  if (!b || !ownKind(*b)) return false;
  boot_ = b;
  takeBootSize(b->sizeBytes());
  return true;
}

void FatParser::setClusterSectors(uint32_t sectors) {
  geometry_.bytesPerSector = 512;
  geometry_.clusterSize = uint64_t{sectors} * 512;
}

// Every cluster of the data area whose first two entries are "." and "..";
// for FAT32 without a known root, the first cluster that starts with the
// volume label is taken as the root directory.
void FatParser::sweepForEntries() {
  entryCandidates_.clear();
  candidateParents_.clear();
  const FatGeometry& g = geometry_;
  if (g.clusterSize == 0 || g.clusterLimit <= 2) return;
  const bool fat32 = isFat32();
  const uint64_t perChunk = std::max<uint64_t>(1, kSweepChunk / g.clusterSize);
  char status[128];
  SweepPlan plan;
  plan.begin = g.dataStart;
  plan.end = g.clusterOffset(g.clusterLimit);
  plan.chunk = perChunk * g.clusterSize;
  sweepVolume(view_, plan, *job_, [&](const SweepChunk& chunk) -> uint64_t {
    const uint64_t count = chunk.length / g.clusterSize;
    const auto first = static_cast<uint32_t>((chunk.offset - g.dataStart) / g.clusterSize + 2);
    for (uint64_t k = 0; k < count; ++k) {
      const auto cluster = chunk.bytes.subspan(k * g.clusterSize, g.clusterSize);
      if (isDirectoryStart(cluster)) {
        entryCandidates_.push_back(chunk.offset + k * g.clusterSize);
        candidateParents_.push_back(fat::decodeSlot(cluster.subspan(kEntrySize, kEntrySize)).firstCluster());
        if (fat32)
          job_->setDetail([&] {
            std::snprintf(status, sizeof status, "found file or directory =  %d ",
                          static_cast<int>(entryCandidates_.size()));
            return std::string(status);
          });
      } else if (fat32 && geometry_.rootCluster == 0 && isLabelSlot(cluster.first(kEntrySize))) {
        geometry_.rootCluster = static_cast<uint32_t>(first + k);
      }
    }
    if (!fat32 && count > 0) {
      const uint64_t at = chunk.offset + (count - 1) * g.clusterSize;
      std::snprintf(status, sizeof status, "currently at sector %lld of %lld", static_cast<long long>(at / 512),
                    static_cast<long long>(view_.size() / 512));
      job_->setStatus(status);
    }
    return chunk.offset + chunk.length;
  });
}

// The root directory is walked as in the standard scan. Directories the
// sweep found that no walk reached go under "ORPHAN ENTRY": first those
// whose ".." names no found directory (the tops of lost trees), then the rest.
void FatParser::buildFromCandidates() {
  addRootPlaceholder();
  walkRoot();
  walkPending();
  std::map<uint32_t, uint32_t> parentOf;  // directory cluster -> its ".." cluster, as the sweep read it
  for (size_t i = 0; i < entryCandidates_.size() && i < candidateParents_.size(); ++i) {
    const auto c = static_cast<uint32_t>((entryCandidates_[i] - geometry_.dataStart) / geometry_.clusterSize + 2);
    parentOf[c] = candidateParents_[i];
  }
  int64_t orphanFolder = -1;
  auto adopt = [&](uint32_t cluster) {
    if (visitedClusters_.count(cluster) || stopping()) return;
    if (orphanFolder < 0) {
      FatEntryRecord f;
      f.attribute = kDirectory;
      f.name = kOrphanFolderName;
      f.selfIndex = static_cast<uint32_t>(records_.size());
      orphanFolder = f.selfIndex;
      records_.push_back(f);
    }
    FatEntryRecord d;
    d.attribute = kDirectory;
    d.firstClusterHigh = static_cast<uint16_t>(cluster >> 16);
    d.firstClusterLow = static_cast<uint16_t>(cluster & 0xFFFF);
    d.name = "DIR" + std::to_string(cluster);
    d.parentIndex = static_cast<uint32_t>(orphanFolder);
    d.selfIndex = static_cast<uint32_t>(records_.size());
    records_.push_back(d);
    walkFolderRecord(d.selfIndex, 1);
    walkPending();
  };
  for (const auto& [cluster, parent] : parentOf)
    if (!parentOf.count(parent)) adopt(cluster);
  for (const auto& [cluster, parent] : parentOf) adopt(cluster);
}

}  // namespace brindle
