// The advanced scan, for volumes whose boot sector is gone: allocation-table
// candidates found by their first bytes, the layout derived from them, a
// sweep for directory clusters, and the records built from the root and from
// the directories the root no longer reaches.
#include <algorithm>
#include <cstdio>
#include <map>

#include "fs/common/ByteReader.h"
#include "fs/fat/FatClass.h"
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

std::vector<uint64_t> FatParser::findFatCandidates(int maximum) {
  fatCandidates.clear();
  const size_t wanted = static_cast<size_t>(maximum < 1 ? 3 : maximum);
  const uint32_t signature = tableSignature();
  const bool fat32 = signature == kFat32TableStart;
  progress_.setRange(0, 1000);
  std::vector<uint8_t> chunk(kChunk);
  char status[160];
  for (uint64_t pos = 0; volumeBytes == 0 || pos < volumeBytes; pos += kChunk) {
    if (stop_.load()) {
      stop_ = false;
      break;
    }
    const uint64_t n = volumeBytes ? std::min(kChunk, volumeBytes - pos) : kChunk;
    std::fill(chunk.begin(), chunk.end(), 0);
    const bool ok = readAt(pos, std::span(chunk).first(n));
    ByteReader r(std::span<const uint8_t>(chunk).first(n));
    for (uint64_t s = 0; s + 4 <= n && fatCandidates.size() < wanted; s += 512) {
      if (r.le32(s) != signature) continue;
      fatCandidates.push_back(pos + s);
      std::snprintf(status, sizeof status, "found fat entry  %d ", static_cast<int>(fatCandidates.size()));
      progress_.setStatus(status);
    }
    if (volumeBytes) progress_.setPosition(static_cast<int64_t>(pos * 1000 / volumeBytes));
    if (fat32) {
      std::snprintf(status, sizeof status, "Parsing Disk Currently at position %f of the disk of size %f",
                    static_cast<double>(pos), static_cast<double>(volumeBytes));
      progress_.setStatus(status);
    }
    if (fatCandidates.size() >= wanted || (!ok && volumeBytes == 0)) break;
  }
  progress_.setPosition(1000);
  return fatCandidates;
}

std::optional<fat::BootSector> FatParser::survivingBoot() {
  std::vector<uint8_t> sector(kBootSectorSize);
  for (uint64_t at : {uint64_t{0}, kBackupSector * 512}) {
    if (!readAt(at, sector)) continue;
    if (auto b = fat::decodeBootSector(sector)) return b;
  }
  return std::nullopt;
}

bool FatParser::adoptSurvivingBoot() {
  auto b = survivingBoot();
  if (!b || !ownKind(*b)) return false;
  boot = b;
  takeVolumeSize(b->totalSectors * b->bytesPerSector);
  return true;
}

// Every cluster of the data area whose first two entries are "." and "..";
// for FAT32 without a known root, the first cluster that starts with the
// volume label is taken as the root directory.
void FatParser::sweepForEntries() {
  entryCandidates.clear();
  candidateParents_.clear();
  const FatGeometry& g = geometry;
  if (g.clusterSize == 0 || g.clusterLimit <= 2) return;
  const bool fat32 = g.fatBits == 32;
  const uint64_t perChunk = std::max<uint64_t>(1, kSweepChunk / g.clusterSize);
  const uint64_t total = g.clusterLimit - 2;
  std::vector<uint8_t> chunk;
  char status[128];
  progress_.setRange(0, fat32 ? 1000 : 100000);
  for (uint64_t i = 0; i < total; i += perChunk) {
    if (stop_.load()) {
      stop_ = false;
      break;
    }
    const uint64_t count = std::min(perChunk, total - i);
    chunk.assign(count * g.clusterSize, 0);
    const uint32_t first = static_cast<uint32_t>(i + 2);
    readAt(g.clusterOffset(first), chunk);
    for (uint64_t k = 0; k < count; ++k) {
      const auto cluster = std::span<const uint8_t>(chunk).subspan(k * g.clusterSize, g.clusterSize);
      const uint64_t position = g.clusterOffset(static_cast<uint32_t>(first + k));
      if (isDirectoryStart(cluster)) {
        entryCandidates.push_back(position);
        candidateParents_.push_back(fat::decodeSlot(cluster.subspan(kEntrySize, kEntrySize)).firstCluster());
        if (fat32) {
          std::snprintf(status, sizeof status, "found file or directory =  %d ", static_cast<int>(entryCandidates.size()));
          progress_.setStatus(status);
        }
      } else if (fat32 && geometry.rootCluster == 0 && isLabelSlot(cluster.first(kEntrySize))) {
        geometry.rootCluster = static_cast<uint32_t>(first + k);
      }
    }
    const uint64_t done = i + count;
    if (fat32) {
      progress_.setPosition(static_cast<int64_t>(done * 1000 / total));
    } else {
      const uint64_t at = g.clusterOffset(static_cast<uint32_t>(first + count - 1));
      std::snprintf(status, sizeof status, "currently at sector %lld of %lld", static_cast<long long>(at / 512),
                    static_cast<long long>(volumeBytes / 512));
      progress_.setStatus(status);
      progress_.setPosition(static_cast<int64_t>(done * 100000 / total));
    }
  }
}

// The root directory is walked as in the standard scan. Directories the
// sweep found that no walk reached go under "ORPHAN ENTRY": first those
// whose ".." names no found directory (the tops of lost trees), then the rest.
size_t FatParser::buildFromCandidates() {
  addRootPlaceholder();
  walkRoot();
  walkPending();
  std::map<uint32_t, uint32_t> parentOf;  // directory cluster -> its ".." cluster, as the sweep read it
  for (size_t i = 0; i < entryCandidates.size() && i < candidateParents_.size(); ++i) {
    const uint32_t c = static_cast<uint32_t>((entryCandidates[i] - geometry.dataStart) / geometry.clusterSize + 2);
    parentOf[c] = candidateParents_[i];
  }
  int64_t orphanFolder = -1;
  auto adopt = [&](uint32_t cluster) {
    if (visitedClusters_.count(cluster)) return;
    if (orphanFolder < 0) {
      FatEntryRecord f;
      f.attribute = kDirectory;
      f.name = "ORPHAN ENTRY";
      f.selfIndex = static_cast<uint32_t>(records.size());
      orphanFolder = f.selfIndex;
      records.push_back(f);
    }
    FatEntryRecord d;
    d.attribute = kDirectory;
    d.firstClusterHigh = static_cast<uint16_t>(cluster >> 16);
    d.firstClusterLow = static_cast<uint16_t>(cluster & 0xFFFF);
    d.name = "DIR" + std::to_string(cluster);
    d.parentIndex = static_cast<uint32_t>(orphanFolder);
    d.selfIndex = static_cast<uint32_t>(records.size());
    records.push_back(d);
    walkFolderRecord(d.selfIndex, 1);
    walkPending();
  };
  for (const auto& [cluster, parent] : parentOf)
    if (!parentOf.count(parent)) adopt(cluster);
  for (const auto& [cluster, parent] : parentOf) adopt(cluster);
  return records.size();
}

}  // namespace brindle
