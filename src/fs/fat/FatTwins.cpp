// What FAT12/16 and FAT32 do differently: the boot sector test, where the
// root directory is, and how the allocation table is read.
#include <algorithm>

#include "base/ByteReader.h"
#include "fs/fat/FatParser.h"
#include "fs/fat/FatLayout.h"

namespace brindle {

using namespace fat_layout;

namespace {
uint64_t roundUp(uint64_t v, uint64_t unit) { return (v + unit - 1) / unit * unit; }
}  // namespace

// ------------------------------------------------------------- FAT12/16 ---

bool Fat16Parser::readBootSector() {
  std::vector<uint8_t> sector(kBootSectorSize);
  const auto b = readBytes(0, sector) ? boot::fatBootSector(sector) : std::nullopt;
  // A table size only in the 32-bit field is a FAT32 boot sector.
  if (!b || b->fatSize16 == 0) return false;
  takeBootGeometry(*b, b->fatSize16);
  FatGeometry& g = geometry_;
  g.rootOffset = g.fatOffset + g.numberOfFats * g.fatBytes;
  g.rootBytes = uint64_t{b->rootEntryCount} * kEntrySize;
  g.dataStart = g.rootOffset + roundUp(g.rootBytes, g.bytesPerSector);
  // Fewer than 4085 clusters make a FAT12 volume, with 12-bit table entries.
  g.fatBits = b->kind() == boot::FatKind::Fat12 ? 12 : 16;
  takeBootSize(b->sizeBytes());
  computeClusterLimit();
  return true;
}

// Only the part of the first table that the volume's clusters use is read.
void Fat16Parser::loadFat() {
  const uint64_t need = roundUp((uint64_t{geometry_.clusterLimit} * static_cast<uint64_t>(geometry_.fatBits) + 7) / 8, 512);
  table_.assign(std::min(geometry_.fatBytes, need), 0);
  if (!readBytes(geometry_.fatOffset, table_) && job_) job_->diagnose("the allocation table could not be read whole");
}

void Fat16Parser::loadRootDirectory() {
  rootImage_.assign(std::min<uint64_t>(geometry_.rootBytes, 65536 * kEntrySize), 0);
  if (!readBytes(geometry_.rootOffset, rootImage_) && job_) job_->diagnose("the root directory could not be read whole");
}

std::optional<uint32_t> Fat16Parser::tableValue(uint32_t c) const { return fat::tableEntry(table_, c, geometry_.fatBits); }

uint32_t Fat16Parser::tableSignature() const { return kFat16TableStart; }

void Fat16Parser::walkRoot() { walkDirectoryImage(rootImage_, 0, 0); }

// Without a boot sector the root directory follows the last table: the first
// table candidate plus the number of tables (2 unless a surviving boot sector
// says otherwise) times the table size, the distance between the first two
// candidates. 512 root entries, as format tools write them.
bool Fat16Parser::useFatCandidate(size_t index) {
  if (index >= fatCandidates_.size() || geometry_.clusterSize == 0) return false;
  FatGeometry& g = geometry_;
  const uint64_t first = fatCandidates_[0];
  g.numberOfFats = 2;
  g.rootBytes = 512 * kEntrySize;
  if (boot_) {
    g.fatBytes = boot_->fatSectors() * boot_->bytesPerSector;
    g.numberOfFats = boot_->numberOfFats;
    g.rootBytes = uint64_t{boot_->rootEntryCount} * kEntrySize;
  } else if (fatCandidates_.size() >= 2) {
    g.fatBytes = fatCandidates_[1] - first;
  } else {
    g.fatBytes = roundUp(view_.size() / g.clusterSize * 2, 512);
  }
  g.fatOffset = fatCandidates_[index] / 512 * 512;
  g.rootOffset = first + g.numberOfFats * g.fatBytes;
  g.dataStart = g.rootOffset + roundUp(g.rootBytes, 512);
  g.fatBits = 16;
  computeClusterLimit();
  loadFat();
  loadRootDirectory();
  return g.clusterLimit > 2;
}

// ---------------------------------------------------------------- FAT32 ---

bool Fat32Parser::readBootSector() {
  std::vector<uint8_t> sector(kBootSectorSize);
  const auto b = readBytes(0, sector) ? boot::fatBootSector(sector) : std::nullopt;
  if (!b || b->fatSize16 != 0) return false;
  takeBootGeometry(*b, b->fatSize32);
  FatGeometry& g = geometry_;
  g.dataStart = g.fatOffset + g.numberOfFats * g.fatBytes;
  g.rootCluster = b->rootCluster;  // offset 44: not always cluster 2
  g.fatBits = 32;
  takeBootSize(b->sizeBytes());
  computeClusterLimit();
  return true;
}

// The table is read as lookups need it, a window at a time.
void Fat32Parser::loadFat() {
  std::lock_guard lock(windowMutex_);
  windowValid_ = false;
}

std::optional<uint32_t> Fat32Parser::tableValue(uint32_t c) const {
  constexpr uint64_t kWindow = 65536;
  const uint64_t at = uint64_t{c} * 4;
  if (at + 4 > geometry_.fatBytes) return std::nullopt;
  const uint64_t start = at / kWindow * kWindow;
  std::lock_guard lock(windowMutex_);
  if (!windowValid_ || windowStart_ != start) {
    window_.assign(std::min(kWindow, roundUp(geometry_.fatBytes - start, 512)), 0);
    readBytes(geometry_.fatOffset + start, window_);
    windowStart_ = start;
    windowValid_ = true;
  }
  return fat::tableEntry(window_, static_cast<uint32_t>((at - start) / 4), 32);
}

uint32_t Fat32Parser::tableSignature() const { return kFat32TableStart; }

void Fat32Parser::walkRoot() {
  const std::vector<uint8_t> image = readClusterChain(geometry_.rootCluster, false);
  walkDirectoryImage(image, 0, 0);
}

// Data start likewise after the last table. The root cluster comes from a
// surviving boot sector or, failing that, from the sweep (the cluster whose
// first entry is the volume label).
bool Fat32Parser::useFatCandidate(size_t index) {
  if (index >= fatCandidates_.size() || geometry_.clusterSize == 0) return false;
  FatGeometry& g = geometry_;
  const uint64_t first = fatCandidates_[0];
  g.numberOfFats = 2;
  g.rootCluster = 0;
  if (boot_) {
    g.fatBytes = boot_->fatSectors() * boot_->bytesPerSector;
    g.numberOfFats = boot_->numberOfFats;
    g.rootCluster = boot_->rootCluster;
  } else if (fatCandidates_.size() >= 2) {
    g.fatBytes = fatCandidates_[1] - first;
  } else {
    g.fatBytes = roundUp(view_.size() / g.clusterSize * 4, 512);
  }
  g.fatOffset = fatCandidates_[index] / 512 * 512;
  g.dataStart = first + g.numberOfFats * g.fatBytes;
  g.fatBits = 32;
  computeClusterLimit();
  loadFat();
  return g.clusterLimit > 2;
}

}  // namespace brindle
