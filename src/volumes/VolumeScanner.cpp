#include "volumes/VolumeScanner.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "base/TextCodec.h"
#include "disk/ChunkedSweep.h"
#include "volumes/BootRecords.h"

namespace brindle {

namespace {

constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kSweepPiece = 1048576;  // the sweep reads 1 MiB at a time
constexpr int kMaxExtendedRecords = 50;

std::string ntfsStatus(int count) {
  char text[64];
  std::snprintf(text, sizeof text, "found NTFS %d...", count);
  return text;
}

const char* fatStatus(boot::FatKind kind) {
  switch (kind) {
    case boot::FatKind::Fat12: return "found FAT 12...";
    case boot::FatKind::Fat16: return "found FAT 16...";
    case boot::FatKind::Fat32: return "found FAT 32...";
  }
  return "";
}

FileSystemKind fatKind(boot::FatKind kind) {
  switch (kind) {
    case boot::FatKind::Fat12: return FileSystemKind::Fat12;
    case boot::FatKind::Fat16: return FileSystemKind::Fat16;
    case boot::FatKind::Fat32: return FileSystemKind::Fat32;
  }
  return FileSystemKind::Fat16;
}

}  // namespace

struct VolumeScanner::Found {
  FileSystemKind kind = FileSystemKind::Unknown;
  uint64_t sizeBytes = 0;
  SizeStyle style = SizeStyle::Narrow;
  std::string status;
  bool statusAlways = false;  // FAT family: shown as soon as classified
  bool keep() const { return sizeBytes >= kMiB; }
};

VolumeScanner::VolumeScanner(VolumeView disk, Job& job, FoundCallback onFound)
    : disk_(std::move(disk)), unit_(disk_.sectorSize()), job_(job), onFound_(std::move(onFound)) {}

void VolumeScanner::add(FileSystemKind kind, uint64_t startSector, uint64_t sizeBytes, SizeStyle style,
                        std::string label) {
  Volume v;
  v.kind = kind;
  v.label = std::move(label);
  v.startByte = startSector * unit_;
  v.sizeBytes = sizeBytes;
  v.sizeStyle = style;
  v.sectorSize = static_cast<uint32_t>(unit_);
  v.index = static_cast<int>(volumes.size());
  volumes.push_back(v);
  if (onFound_) onFound_(v);
}

bool VolumeScanner::readSectors(uint64_t sector, std::span<uint8_t> out) const {
  if (sector > UINT64_MAX / unit_) {
    std::fill(out.begin(), out.end(), 0);
    return false;
  }
  return disk_.read(sector * unit_, out);
}

bool VolumeScanner::isExfatAt(uint64_t sector) {
  uint8_t buf[boot::kSector];
  return readSectors(sector, buf) && boot::exfatBootSector(buf).has_value();
}

std::optional<VolumeScanner::Found> VolumeScanner::classifyVolumeHead(std::span<const uint8_t> head) {
  const auto sector0 = head.first(boot::kSector);
  Found f;
  if (auto n = boot::ntfsBootSector(sector0)) {
    f.kind = FileSystemKind::Ntfs;
    f.sizeBytes = n->sizeBytes();
    f.style = SizeStyle::WideInt;
  } else if (auto fat = boot::fatBootSector(sector0)) {
    f.kind = fatKind(fat->kind());
    f.sizeBytes = fat->sizeBytes();
    f.status = fatStatus(fat->kind());
    f.statusAlways = true;
  } else if (auto ex = boot::exfatBootSector(sector0)) {
    f.kind = FileSystemKind::Exfat;
    f.sizeBytes = ex->sizeBytes();
    f.status = "found FAT 64...";
    f.statusAlways = true;
  } else if (auto ext = head.size() >= 3 * boot::kSector ? boot::extSuperblock(head.subspan(1024, boot::kSector))
                                                         : std::nullopt) {
    f.kind = FileSystemKind::Ext;
    f.sizeBytes = ext->sizeBytes();
    f.status = "found extx...";
  } else {
    return std::nullopt;
  }
  return f;
}

void VolumeScanner::scanTables(bool gpt) {
  // The MBR is the first 512 bytes of sector 0 and the GPT header the first
  // 512 of sector 1, whatever the sector's size.
  uint8_t head[2 * boot::kSector] = {};
  const bool read = readSectors(0, std::span(head, boot::kSector)) &&
                    readSectors(1, std::span(head + boot::kSector, boot::kSector));
  const std::span<const uint8_t> sector0(head, boot::kSector), sector1(head + boot::kSector, boot::kSector);
  // A protective MBR in front of a signed GPT header is a GPT disk, box or not.
  bool protective = false;
  for (const auto& e : boot::mbrEntries(sector0)) protective = protective || e.type == 0xEE;
  if (read && (gpt || (protective && boot::hasGptSignature(sector1))))
    gptScan(sector1);
  else
    mbrScan(sector0);
}

// A disk that is one volume from sector 0, without a partition table.
bool VolumeScanner::bareVolume(std::span<const uint8_t> head) {
  auto found = classifyVolumeHead(head);
  if (!found) {
    const auto h = boot::hfsPlusHeader(head.subspan(1024, boot::kSector));
    if (!h) return false;
    found = Found{FileSystemKind::HfsPlus, h->sizeBytes, SizeStyle::Narrow, "found HFS+..."};
  }
  if (found->kind == FileSystemKind::Ntfs) found->status = ntfsStatus(++ntfsCount_);
  if (!found->status.empty()) job_.setStatus(found->status);
  add(found->kind, 0, found->sizeBytes, SizeStyle::Narrow);
  return true;
}

void VolumeScanner::mbrScan(std::span<const uint8_t> sector0) {
  uint8_t head[3 * boot::kSector] = {};
  if (!readSectors(0, head)) return;
  if (bareVolume(head)) return;
  // Every slot is looked at: an empty one is skipped, and primaries after the
  // extended partition are taken after its chain.
  std::set<uint64_t> followed;
  for (const auto& e : boot::mbrEntries(sector0)) {
    if (e.type == 0) continue;
    if (boot::isExtendedType(e.type)) {
      if (followed.insert(e.startLba).second) extendedChain(e.startLba);
      continue;
    }
    mbrEntry(e.type, e.startLba, e.sectors, /*primary=*/true);
  }
}

// The chain of extended boot records: each names a logical volume relative
// to itself and the next record relative to the extended partition's start.
void VolumeScanner::extendedChain(uint64_t extendedBase) {
  std::set<uint64_t> visited;
  uint64_t current = extendedBase;  // this extended boot record's sector
  for (int n = 0; n < kMaxExtendedRecords && visited.insert(current).second; ++n) {
    uint8_t ebr[boot::kSector];
    if (!readSectors(current, ebr)) return;
    std::optional<uint64_t> next;
    for (const auto& e : boot::mbrEntries(ebr)) {
      if (e.type == 0) continue;
      if (boot::isExtendedType(e.type)) {
        if (!next) next = extendedBase + e.startLba;
        continue;
      }
      mbrEntry(e.type, current + e.startLba, e.sectors, /*primary=*/false);
    }
    if (!next) return;
    current = *next;
  }
}

// Names a partition table entry's file system from its type byte.
void VolumeScanner::mbrEntry(uint8_t type, uint64_t start, uint64_t sectors, bool primary) {
  FileSystemKind kind = FileSystemKind::Unknown;
  std::string status = "found UNKNOWN...";
  switch (type) {
    case 0x01: kind = FileSystemKind::Fat12; status.clear(); break;
    case 0x04: case 0x06: case 0x0E: kind = FileSystemKind::Fat16; status = "found FAT 16..."; break;
    case 0x0B: case 0x0C: kind = FileSystemKind::Fat32; status = "found FAT 32..."; break;
    case 0x07:
      if (isExfatAt(start)) {
        kind = FileSystemKind::Exfat;
        status = "found FAT64...";
      } else {
        kind = FileSystemKind::Ntfs;
        status = primary ? ntfsStatus(++ntfsCount_) : "found NTFS...";
      }
      break;
    case 0x42:
      if (primary) {
        kind = FileSystemKind::Ntfs;
        status = "NTFS...";
      }
      break;
    case 0x83: kind = FileSystemKind::Ext; status = primary ? "found ext2..." : "found extx..."; break;
    default: break;
  }
  if (!status.empty()) job_.setStatus(status);
  add(kind, start, sectors * unit_, primary ? SizeStyle::Wide : SizeStyle::WideInt);
}

void VolumeScanner::gptScan(std::span<const uint8_t> sector1) {
  const auto header = boot::gptHeader(sector1);
  // Refuse what no GPT holds: at most 1024 entries of 128 to 1024 bytes.
  if (!header || header->entryCount == 0 || header->entryCount > boot::kMaxGptEntries ||
      header->entrySize < 128 || header->entrySize > 1024 || header->entrySize % 8 != 0)
    return;
  const uint64_t bytes = uint64_t{header->entryCount} * header->entrySize;
  if (header->entriesLba > UINT64_MAX / unit_) return;
  const uint64_t at = header->entriesLba * unit_;
  if (at > disk_.size() || bytes > disk_.size() - at) return;
  std::vector<uint8_t> table(bytes);
  // An unreadable stretch of the table reads as zeros: those entries are unused.
  disk_.read(at, table);

  for (uint32_t i = 0; i < header->entryCount; ++i) {
    if (job_.stopRequested()) return;
    const auto entry = boot::gptEntry(std::span(table).subspan(size_t{i} * header->entrySize, header->entrySize));
    if (entry.unused || entry.startLba <= 2) continue;  // unused or invalid: the rest may still hold volumes
    const std::string name = text::toUtf8(text::throughWindows1252(entry.name));
    if (name == "Microsoft reserved partition") continue;
    if (entry.startLba > UINT64_MAX / unit_ - 3) continue;
    uint8_t head[3 * boot::kSector] = {};
    // An unreadable head reads as zeros: the entry is still listed, by its name.
    readSectors(entry.startLba, head);

    if (auto found = classifyVolumeHead(head)) {
      if (found->statusAlways) job_.setStatus(found->status);
      if (found->keep()) {
        if (found->kind == FileSystemKind::Ntfs) found->status = ntfsStatus(++ntfsCount_);
        if (!found->statusAlways && !found->status.empty()) job_.setStatus(found->status);
        add(found->kind, entry.startLba, found->sizeBytes, found->style);
      }
      continue;
    }
    // The entry's own extent; its last sector is part of it.
    const uint64_t sectors = entry.endLba >= entry.startLba ? entry.endLba - entry.startLba + 1 : 0;
    const bool hfs = boot::hfsPlusHeader(std::span(head).subspan(1024, boot::kSector)).has_value();
    add(hfs ? FileSystemKind::HfsPlus : FileSystemKind::Unknown, entry.startLba, sectors * unit_,
        SizeStyle::Bare, hfs ? std::string() : name);
  }
}

void VolumeScanner::sweep(bool skip, uint64_t fromSector, uint64_t toSector) {
  job_.setStatus("Scanning partition.....");
  SweepPlan plan;
  plan.begin = fromSector <= UINT64_MAX / unit_ ? fromSector * unit_ : UINT64_MAX;
  plan.end = disk_.size();
  plan.chunk = kSweepPiece;  // a whole number of sectors of either size
  const uint64_t lastPieceStart = toSector > 0 && toSector <= UINT64_MAX / unit_ ? toSector * unit_ : UINT64_MAX;
  // A stretch that cannot be read (a damaged block) comes back as zeros; the
  // volumes after it are still looked for. The last piece is cut at the
  // disk's end, so a volume in the disk's last MiB is still seen after a
  // skip has shifted the pieces.
  const Outcome outcome = sweepVolume(disk_, plan, job_, [&](const SweepChunk& chunk) -> uint64_t {
    if (chunk.offset > lastPieceStart) return kEndSweep;
    const uint64_t first = chunk.offset / unit_;
    const uint64_t sectors = chunk.length / unit_;
    uint64_t s = 0;
    for (; s < sectors; ++s) {
      if (job_.stopRequested()) return kEndSweep;
      sweepSector(chunk.bytes.first(sectors * unit_), first, skip, s);
    }
    return chunk.offset + std::max<uint64_t>(s, 1) * unit_;
  });
  if (outcome == Outcome::Stopped) job_.setStatus("Scanned Partitions");
}

bool VolumeScanner::sweepSector(std::span<const uint8_t> piece, uint64_t pieceSector, bool skip, uint64_t& s) {
  // The recognisers look at the first 512 bytes of the sector; the HFS+ and
  // ext headers lie 1024 bytes into their volume: in the sector two before
  // on a disk of 512-byte sectors, inside the volume's first sector on one
  // of 4096-byte sectors.
  const auto whole = piece.subspan(s * unit_, unit_);
  const auto sector = whole.first(boot::kSector);
  const uint64_t headerInside = unit_ > 1024 ? 1024 : 0;
  const auto header = whole.subspan(headerInside, boot::kSector);
  // Most sectors start with nothing any of the recognisers could accept.
  const uint8_t b0 = sector[0];
  if (b0 != 0xEB && b0 != 0xE9 && header[0] != 'H' && !(header[56] == 0x53 && header[57] == 0xEF)) return false;
  const uint64_t at = pieceSector + s;  // absolute sector
  // With skipping on, s moves to the volume's last sector (an NTFS size
  // leaves out that sector, its backup boot sector), so the next volume's
  // first sector is the next one looked at: a volume right behind another
  // is never stepped over.
  auto record = [&](FileSystemKind kind, uint64_t sizeBytes, SizeStyle style, uint64_t start) {
    add(kind, start, sizeBytes, style);
    if (!skip) return;
    const uint64_t sectors = sizeBytes / unit_;
    s += kind != FileSystemKind::Ntfs && sectors > 0 ? sectors - 1 : sectors;
  };

  if (auto fat = boot::fatBootSector(sector)) {
    job_.setStatus(fatStatus(fat->kind()));
    if (fat->sizeBytes() >= kMiB) record(fatKind(fat->kind()), fat->sizeBytes(), SizeStyle::Narrow, at);
    return true;
  }
  if (auto ex = boot::exfatBootSector(sector)) {
    job_.setStatus("found FAT 64...");
    if (ex->sizeBytes() >= kMiB) record(FileSystemKind::Exfat, ex->sizeBytes(), SizeStyle::Narrow, at);
    return true;
  }
  if (auto ntfs = boot::ntfsBootSector(sector)) {
    const uint64_t size = ntfs->sizeBytes();
    if (size < kMiB) return true;
    const uint64_t t = size / unit_;
    // A backup boot sector (the volume's last sector) whose volume has lost
    // its primary one: record the volume where it starts, and sweep on.
    if (at >= t) {
      uint8_t primary[boot::kSector];
      const uint64_t start = at - t;
      std::span<const uint8_t> candidate;
      if (start >= pieceSector)
        candidate = piece.subspan((start - pieceSector) * unit_, boot::kSector);
      else if (readSectors(start, primary))
        candidate = primary;
      if (!candidate.empty() && !boot::anyBootSector(candidate)) {
        job_.setStatus(ntfsStatus(++ntfsCount_));
        add(FileSystemKind::Ntfs, start, size, SizeStyle::WideInt);
        return true;
      }
    }
    job_.setStatus(ntfsStatus(++ntfsCount_));
    record(FileSystemKind::Ntfs, size, SizeStyle::WideInt, at);
    return true;
  }
  // The volume that a header found here belongs to starts this many sectors back.
  const uint64_t back = headerInside ? 0 : 1024 / unit_;
  if (at >= back) {
    if (auto h = boot::hfsPlusHeader(header)) {
      const uint64_t mb = h->sizeBytes / kMiB;
      if (h->sizeBytes >= kMiB && mb <= 0x13FFFFF) {
        job_.setStatus("found HFS+...");
        record(FileSystemKind::HfsPlus, h->sizeBytes, SizeStyle::Narrow, at - back);
      }
      return true;
    }
    if (auto ext = boot::extSuperblock(header)) {
      if (ext->sizeBytes() >= kMiB) {
        job_.setStatus("found extx...");
        record(FileSystemKind::Ext, ext->sizeBytes(), SizeStyle::Narrow, at - back);
      }
      return true;
    }
  }
  return false;
}

std::vector<Volume> scanVolumes(const VolumeView& disk, const ScanSettings& settings, Job& job,
                                VolumeScanner::FoundCallback onFound) {
  VolumeScanner scanner(disk, job, std::move(onFound));
  if (settings.advanced)
    scanner.sweep(!settings.noSkip, settings.sweepFrom, settings.sweepTo);
  else
    scanner.scanTables(settings.gpt);
  return std::move(scanner.volumes);
}

std::optional<uint64_t> measureVolume(const VolumeView& disk, uint64_t startSector) {
  const uint64_t unit = disk.sectorSize();
  uint8_t head[3 * boot::kSector] = {};
  if (startSector > UINT64_MAX / unit - 3 || !disk.read(startSector * unit, head)) return std::nullopt;
  const std::span<const uint8_t> sector0(head, boot::kSector), third(head + 1024, boot::kSector);
  if (auto n = boot::ntfsBootSector(sector0)) return n->sizeBytes();
  if (auto f = boot::fatBootSector(sector0)) return f->sizeBytes();
  if (auto e = boot::exfatBootSector(sector0)) return e->sizeBytes();
  if (auto x = boot::extSuperblock(third)) return x->sizeBytes();
  if (auto h = boot::hfsPlusHeader(third)) return h->sizeBytes;
  return std::nullopt;
}

Volume customVolume(const VolumeView& disk, uint64_t startSector, FileSystemKind kind,
                    std::optional<uint64_t> sizeBytes) {
  const uint64_t unit = disk.sectorSize();
  Volume v;
  v.kind = kind;
  v.startByte = startSector <= UINT64_MAX / unit ? startSector * unit : UINT64_MAX;
  v.sizeStyle = SizeStyle::Bare;
  v.sectorSize = static_cast<uint32_t>(unit);
  const uint64_t toDiskEnd = v.startByte < disk.size() ? disk.size() - v.startByte : 0;
  if (!sizeBytes || *sizeBytes == 0) sizeBytes = measureVolume(disk, startSector);
  v.sizeBytes = std::min(sizeBytes && *sizeBytes ? *sizeBytes : toDiskEnd, toDiskEnd);
  return v;
}

}  // namespace brindle
