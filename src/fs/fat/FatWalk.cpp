// The walk both FAT parsers share: directory images into records, live
// folders before deleted ones, and the parent/child links.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/TextCodec.h"
#include "base/Texts.h"
#include "fs/fat/FatParser.h"
#include "fs/fat/FatLayout.h"

namespace brindle {

using namespace fat_layout;

namespace {
// A directory holds at most 65536 entries (fatgen103 section 6).
constexpr uint64_t kMaxDirectoryBytes = 65536 * kEntrySize;
// Folders nested deeper than this are not entered.
constexpr int kMaxFolderDepth = 256;

// Long-name slots gathered for the short entry that follows them.
struct LongNameRun {
  std::vector<std::u16string> pieces;  // in disk order (last part of the name first)
  uint8_t checksum = 0;
  bool tooLong = false;
  void clear() {
    pieces.clear();
    tooLong = false;
  }
  void add(std::span<const uint8_t> slot) {
    const uint8_t order = slot[kLfnOrder];
    const bool live = order != kDeletedMark;
    // A live slot flagged "last" begins a name; a deleted one has lost its
    // sequence number, so the checksum tells whether it belongs to this run.
    if (pieces.empty() || (live && (order & kLfnLast)) || slot[kLfnChecksum] != checksum) {
      clear();
      checksum = slot[kLfnChecksum];
    }
    if (pieces.size() == kLfnMaxSlots) {
      tooLong = true;
      return;
    }
    pieces.push_back(fat::longNamePiece(slot));
  }
  std::optional<std::string> nameFor(const fat::Slot& s) const {
    if (pieces.empty() || tooLong) return std::nullopt;
    // A deleted short entry has lost its first byte: its checksum cannot be checked.
    if (!s.deleted() && fat::shortNameChecksum(s.name) != checksum) return std::nullopt;
    std::u16string joined;
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) joined += *it;
    if (joined.empty()) return std::nullopt;
    return text::toUtf8(joined);
  }
};

// Name bytes below 0x20 (after the first) mean the slot is not an entry.
bool plausibleShortName(const fat::Slot& s) {
  for (size_t i = 1; i < s.name.size(); ++i)
    if (s.name[i] < 0x20) return false;
  return s.name[0] >= 0x20 || s.name[0] == 0x05;
}

FatEntryRecord recordFrom(const fat::Slot& s) {
  FatEntryRecord r;
  r.attribute = s.attribute;
  r.createTimeTenths = s.createTimeTenths;
  r.createTime = s.createTime;
  r.createDate = s.createDate;
  r.accessDate = s.accessDate;
  r.firstClusterHigh = s.firstClusterHigh;
  r.writeTime = s.writeTime;
  r.writeDate = s.writeDate;
  r.firstClusterLow = s.firstClusterLow;
  r.fileSize = s.fileSize;
  r.deleted = s.deleted();
  return r;
}
}  // namespace

FatParser::FatParser(VolumeView view) : view_(std::move(view)) {}

FatParser::~FatParser() = default;

std::unique_ptr<FatParser> FatParser::create(FileSystemKind kind, VolumeView view) {
  if (kind == FileSystemKind::Fat32) return std::make_unique<Fat32Parser>(std::move(view));
  return std::make_unique<Fat16Parser>(std::move(view));
}

bool FatParser::readBytes(uint64_t position, std::span<uint8_t> out) const { return view_.read(position, out); }

bool FatParser::stopping() { return job_ && job_->stopRequested(); }

void FatParser::takeBootSize(uint64_t bootBytes) {
  if (bootBytes > view_.size()) view_ = view_.resized(bootBytes);
}

void FatParser::takeBootGeometry(const fat::BootSector& b, uint32_t fatSectors) {
  boot_ = b;
  FatGeometry& g = geometry_;
  g.bytesPerSector = b.bytesPerSector;
  g.clusterSize = uint64_t{b.bytesPerSector} * b.sectorsPerCluster;
  g.fatOffset = uint64_t{b.reservedSectors} * b.bytesPerSector;
  g.fatBytes = uint64_t{fatSectors} * b.bytesPerSector;
  g.numberOfFats = b.numberOfFats;
}

void FatParser::computeClusterLimit() {
  FatGeometry& g = geometry_;
  const uint64_t volumeBytes = view_.size();
  const uint64_t maxCluster = g.fatBits == 12 ? 0xFF7 : g.fatBits == 16 ? 0xFFF7 : 0x0FFFFFF7;
  uint64_t limit = g.fatBytes * 8 / static_cast<uint64_t>(g.fatBits);
  if (volumeBytes > g.dataStart && g.clusterSize) limit = std::min(limit, (volumeBytes - g.dataStart) / g.clusterSize + 2);
  else if (volumeBytes) limit = 2;
  g.clusterLimit = static_cast<uint32_t>(std::min(limit, maxCluster));
}

std::optional<uint32_t> FatParser::nextCluster(uint32_t c) const {
  if (driveFormatted_ || !geometry_.validCluster(c)) return std::nullopt;
  const auto v = tableValue(c);
  if (!v || fat::endsChain(*v, geometry_.fatBits) || !geometry_.validCluster(*v)) return std::nullopt;
  return *v;
}

void FatParser::addRootPlaceholder() {
  records_.clear();
  visitedClusters_.clear();
  deletedFolders_.clear();
  FatEntryRecord root;
  root.attribute = kDirectory;
  root.name = "DUMMY ENTRY";
  records_.push_back(root);
}

// The clusters of a directory, read in chain order. Each cluster is read once
// in the whole walk; a subdirectory's first cluster must begin with its "."
// entry, or it is no longer a directory.
std::vector<uint8_t> FatParser::readClusterChain(uint32_t first, bool requireDot) {
  std::vector<uint8_t> image;
  const uint64_t cs = geometry_.clusterSize;
  if (cs == 0 || !geometry_.validCluster(first) || stopping() || visitedClusters_.count(first)) return image;
  image.resize(cs);
  if (!readBytes(geometry_.clusterOffset(first), image) && job_)
    job_->diagnose("a directory cluster could not be read whole (" + std::to_string(first) + ")");
  if (requireDot && image[0] != '.') return {};
  // The chain first (table lookups only), then its data a run of
  // consecutive clusters at a time.
  const uint64_t maxClusters = std::max<uint64_t>(1, kMaxDirectoryBytes / cs);
  std::vector<uint32_t> chain;
  for (std::optional<uint32_t> c = first; chain.size() < maxClusters && c && geometry_.validCluster(*c);) {
    if (!visitedClusters_.insert(*c).second) {
      if (job_) job_->diagnose("a directory's cluster chain loops back on itself");
      break;
    }
    chain.push_back(*c);
    c = nextCluster(*c);
  }
  image.resize(chain.size() * cs);
  for (size_t i = 1; i < chain.size();) {  // the first cluster is in already
    size_t j = i + 1;
    while (j < chain.size() && chain[j] == chain[j - 1] + 1) ++j;
    readBytes(geometry_.clusterOffset(chain[i]), std::span(image).subspan(i * cs, (j - i) * cs));
    i = j;
  }
  return image;
}

void FatParser::walkFolderRecord(uint32_t index, int depth) {
  if (depth > kMaxFolderDepth) return;
  const uint32_t first = records_[index].firstCluster();
  if (!geometry_.validCluster(first)) return;
  const std::vector<uint8_t> image = readClusterChain(first, true);
  walkDirectoryImage(image, index, depth);
}

// Deleted folders are walked after every live one, so that a deleted entry
// that names a live folder's cluster (a renamed or moved folder) never takes
// its children: the live walk has marked those clusters visited.
void FatParser::walkPending() {
  for (size_t i = 0; i < deletedFolders_.size() && !stopping(); ++i) walkFolderRecord(deletedFolders_[i], 1);
  deletedFolders_.clear();
}

void FatParser::walkDirectoryImage(std::span<const uint8_t> image, uint32_t parent, int depth) {
  LongNameRun run;
  for (size_t off = 0; off + kEntrySize <= image.size(); off += kEntrySize) {
    if ((off & 0xFFFF) == 0 && stopping()) return;
    const auto bytes = image.subspan(off, kEntrySize);
    const fat::Slot s = fat::decodeSlot(bytes);
    if (s.unused()) {  // the rest may hold old entries: go on
      run.clear();
      continue;
    }
    if (s.isLongName()) {
      run.add(bytes);
      continue;
    }
    // "." and "..", and the volume label, are not entries.
    if (s.isVolumeLabel() || s.dotEntry() || !plausibleShortName(s)) {
      run.clear();
      continue;
    }
    FatEntryRecord r = recordFrom(s);
    r.name = run.nameFor(s).value_or(fat::shortName(s.name, s.caseFlags));
    run.clear();
    r.parentIndex = parent;
    r.selfIndex = static_cast<uint32_t>(records_.size());
    records_.push_back(std::move(r));
    const FatEntryRecord& added = records_.back();
    if (!added.isFolder()) continue;
    if (added.deleted)
      deletedFolders_.push_back(added.selfIndex);
    else
      walkFolderRecord(added.selfIndex, depth + 1);
  }
}

void FatParser::scanRoot() {
  addRootPlaceholder();
  walkRoot();
  walkPending();
}

// Each record is appended after its parent's last child so far: one pass,
// in the order the walk found them.
void FatParser::linkRecords() {
  const size_t n = records_.size();
  links_.reset(n);
  for (size_t i = 0; i < n; ++i) links_.append(records_[i].parentIndex, static_cast<int64_t>(i));
}

std::array<std::string, 4> FatParser::describeTimes(const FatEntryRecord& r) {
  std::array<std::string, 4> t;
  t[0] = formatTimeText(fat::dosFields(r.createDate, r.createTime));
  char access[32];
  std::snprintf(access, sizeof access, "%02d/%02d/%d ", (r.accessDate >> 5) & 0x0F, r.accessDate & 0x1F,
                1980 + (r.accessDate >> 9));
  t[1] = access;
  t[2] = formatTimeText(fat::dosFields(r.writeDate, r.writeTime));
  t[3] = dosAttributeLetters(r.attribute);
  return t;
}

std::string FatParser::describeSize(const FatEntryRecord& r) { return formatSizeText(r.fileSize); }

}  // namespace brindle
