// What FAT12/16 and FAT32 do differently: the boot sector test, where the
// root directory is, and how the allocation table is read.
#include <algorithm>

#include "fs/common/ByteReader.h"
#include "fs/fat/FatClass.h"
#include "fs/fat/FatLayout.h"

namespace brindle {

using namespace fat_layout;

namespace {
uint64_t roundUp(uint64_t v, uint64_t unit) { return (v + unit - 1) / unit * unit; }
}  // namespace

// ------------------------------------------------------------- FAT12/16 ---

bool Fat16Class::checkBootSector() {
  std::vector<uint8_t> sector(kBootSectorSize);
  const auto b = readAt(0, sector) ? fat::decodeBootSector(sector) : std::nullopt;
  // A table size only in the 32-bit field is a FAT32 boot sector.
  if (!b || b->fatSize16 == 0) return false;
  takeBootGeometry(*b, b->fatSize16);
  FatGeometry& g = geometry;
  g.rootOffset = g.fatOffset + g.numberOfFats * g.fatBytes;
  g.rootBytes = uint64_t{b->rootEntryCount} * kEntrySize;
  g.dataStart = g.rootOffset + roundUp(g.rootBytes, g.bytesPerSector);
  // Fewer than 4085 clusters make a FAT12 volume, with 12-bit table entries.
  g.fatBits = b->kind() == fat::Kind::Fat12 ? 12 : 16;
  takeVolumeSize(b->totalSectors * b->bytesPerSector);
  computeClusterLimit();
  return true;
}

// Only the part of the first table that the volume's clusters use is read.
void Fat16Class::loadFat() {
  const uint64_t need = roundUp((uint64_t{geometry.clusterLimit} * static_cast<uint64_t>(geometry.fatBits) + 7) / 8, 512);
  table_.assign(std::min(geometry.fatBytes, need), 0);
  readAt(geometry.fatOffset, table_);
}

void Fat16Class::loadRootDirectory() {
  rootImage_.assign(std::min<uint64_t>(geometry.rootBytes, 65536 * kEntrySize), 0);
  readAt(geometry.rootOffset, rootImage_);
}

std::optional<uint32_t> Fat16Class::tableValue(uint32_t c) { return fat::tableEntry(table_, c, geometry.fatBits); }

uint32_t Fat16Class::tableSignature() const { return kFat16TableStart; }

void Fat16Class::walkRoot() { walkDirectoryImage(rootImage_, 0, 0); }

// Without a boot sector the root directory follows the last table: the first
// table candidate plus the number of tables (2 unless a surviving boot sector
// says otherwise) times the table size, the distance between the first two
// candidates. 512 root entries, as format tools write them.
bool Fat16Class::useFatCandidate(size_t index) {
  if (index >= fatCandidates.size() || geometry.clusterSize == 0) return false;
  FatGeometry& g = geometry;
  const uint64_t first = fatCandidates[0];
  g.numberOfFats = 2;
  g.rootBytes = 512 * kEntrySize;
  if (boot) {
    g.fatBytes = boot->fatSectors() * boot->bytesPerSector;
    g.numberOfFats = boot->numberOfFats;
    g.rootBytes = uint64_t{boot->rootEntryCount} * kEntrySize;
  } else if (fatCandidates.size() >= 2) {
    g.fatBytes = fatCandidates[1] - first;
  } else {
    g.fatBytes = roundUp(volumeBytes / g.clusterSize * 2, 512);
  }
  g.fatOffset = fatCandidates[index] / 512 * 512;
  g.rootOffset = first + g.numberOfFats * g.fatBytes;
  g.dataStart = g.rootOffset + roundUp(g.rootBytes, 512);
  g.fatBits = 16;
  computeClusterLimit();
  loadFat();
  loadRootDirectory();
  return g.clusterLimit > 2;
}

// ---------------------------------------------------------------- FAT32 ---

bool Fat32Class::checkBootSector() {
  std::vector<uint8_t> sector(kBootSectorSize);
  const auto b = readAt(0, sector) ? fat::decodeBootSector(sector) : std::nullopt;
  if (!b || b->fatSize16 != 0) return false;
  takeBootGeometry(*b, b->fatSize32);
  FatGeometry& g = geometry;
  g.dataStart = g.fatOffset + g.numberOfFats * g.fatBytes;
  g.rootCluster = b->rootCluster;  // offset 44: not always cluster 2
  g.fatBits = 32;
  takeVolumeSize(b->totalSectors * b->bytesPerSector);
  computeClusterLimit();
  return true;
}

// The table is read as lookups need it, a window at a time.
void Fat32Class::loadFat() { windowValid_ = false; }

// The root directory is a cluster chain, read when the walk reaches it.
void Fat32Class::loadRootDirectory() {}

std::optional<uint32_t> Fat32Class::tableValue(uint32_t c) {
  constexpr uint64_t kWindow = 65536;
  const uint64_t at = uint64_t{c} * 4;
  if (at + 4 > geometry.fatBytes) return std::nullopt;
  const uint64_t start = at / kWindow * kWindow;
  if (!windowValid_ || windowStart_ != start) {
    window_.assign(std::min(kWindow, roundUp(geometry.fatBytes - start, 512)), 0);
    readAt(geometry.fatOffset + start, window_);
    windowStart_ = start;
    windowValid_ = true;
  }
  return fat::tableEntry(window_, static_cast<uint32_t>((at - start) / 4), 32);
}

uint32_t Fat32Class::tableSignature() const { return kFat32TableStart; }

void Fat32Class::walkRoot() {
  const std::vector<uint8_t> image = readClusterChain(geometry.rootCluster, false);
  walkDirectoryImage(image, 0, 0);
}

// Data start likewise after the last table. The root cluster comes from a
// surviving boot sector or, failing that, from the sweep (the cluster whose
// first entry is the volume label).
bool Fat32Class::useFatCandidate(size_t index) {
  if (index >= fatCandidates.size() || geometry.clusterSize == 0) return false;
  FatGeometry& g = geometry;
  const uint64_t first = fatCandidates[0];
  g.numberOfFats = 2;
  g.rootCluster = 0;
  if (boot) {
    g.fatBytes = boot->fatSectors() * boot->bytesPerSector;
    g.numberOfFats = boot->numberOfFats;
    g.rootCluster = boot->rootCluster;
  } else if (fatCandidates.size() >= 2) {
    g.fatBytes = fatCandidates[1] - first;
  } else {
    g.fatBytes = roundUp(volumeBytes / g.clusterSize * 4, 512);
  }
  g.fatOffset = fatCandidates[index] / 512 * 512;
  g.dataStart = first + g.numberOfFats * g.fatBytes;
  g.fatBits = 32;
  computeClusterLimit();
  windowValid_ = false;
  return g.clusterLimit > 2;
}

}  // namespace brindle
