/*
 * Finds the volumes on a disk image in two ways. standardScan reads sectors 0 and 1 and takes the
 * GPT path when gptFlag is set or a protective 0xEE entry sits in front of a signed GPT header;
 * otherwise it takes the MBR path, which first tries the disk as one bare volume, then walks the
 * four primary slots and each extended chain. advancedScan sweeps the disk in 1 MiB pieces and
 * hands each sector to sweepSector, which tests it against the boot-record recognisers. Every path
 * ends in add, which numbers records in the order they are found; ntfsCount_ keeps counting NTFS
 * status texts across all scans.
 */
#include "volumes/Partition.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "fs/common/TextCodec.h"
#include "volumes/BootRecords.h"

namespace brindle {

namespace {

constexpr uint64_t kMiB = 1048576;
constexpr size_t kSweepPiece = 1048576;  // the sweep reads 1 MiB at a time
constexpr size_t kSweepSectors = kSweepPiece / boot::kSector;
// Caps the logical boot records followed in one chain; with the visited set in extendedChain, this
// makes a chain that loops back on itself end.
constexpr int kMaxExtendedRecords = 50;

// The size texts, each exactly as the volume list shows it.
std::string mbWide(uint64_t mb) {
  // Three spaces before "MB"; mbIntWide differs only in narrowing the count to int, and mbNarrow
  // only in having two spaces.
  char text[64];
  std::snprintf(text, sizeof text, "%lld   MB", static_cast<long long>(mb));
  return text;
}
std::string mbIntWide(uint64_t mb) {
  char text[64];
  std::snprintf(text, sizeof text, "%d   MB", static_cast<int>(mb));
  return text;
}
std::string mbNarrow(uint64_t mb) {
  char text[64];
  std::snprintf(text, sizeof text, "%lld  MB", static_cast<long long>(mb));
  return text;
}
// Digits only; sizeTextMegabytes reads the same leading digits back from every one of these forms.
std::string mbBare(uint64_t mb) { return std::to_string(static_cast<long long>(mb)); }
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

}  // namespace

// What classifyVolumeHead reports for one volume head: its name, size, size text and status text;
// keep() drops volumes under 1 MiB.
struct Partition::Found {
  std::string fileSystem;
  uint64_t sizeBytes = 0;
  std::string sizeText;
  std::string status;
  bool statusAlways = false;  // FAT family: shown as soon as classified
  bool ntfs = false;
  bool keep() const { return sizeBytes >= kMiB; }
};

Partition::Partition(ProgressSink& progress, StopFlag& stop, RecordCallback onRecord)
    : progress_(progress), stop_(stop), onRecord_(std::move(onRecord)) {}

// volumeName is the counter before it is incremented, so the first record is "0"; reserved stays
// empty.
void Partition::add(const std::string& fileSystem, const std::string& sizeText, uint64_t startSector) {
  VolumeRecord r;
  r.fileSystem = fileSystem;
  r.volumeName = std::to_string(volumeCounter_++);
  r.sizeText = sizeText;
  r.startSector = startSector;
  records.push_back(r);
  if (onRecord_) onRecord_(r);
}

bool Partition::isExfatBootSector(readWriteInterface& reader, uint64_t sector) {
  uint8_t buf[boot::kSector];
  // False both when the sector cannot be read and when it is not an exFAT boot sector.
  return readAt(reader, sector * boot::kSector, buf) && boot::exfatBootSector(buf).has_value();
}

bool Partition::isHfsPlusVolume(readWriteInterface& reader, uint64_t sector) {
  uint8_t buf[boot::kSector];
  // The HFS+ header sits 1024 bytes, that is two sectors, after the volume's start.
  return readAt(reader, (sector + 2) * boot::kSector, buf) && boot::hfsPlusHeader(buf).has_value();
}

// The tests run in the order NTFS, FAT, exFAT, ext, and the first match wins. The ext test needs
// three sectors because the superblock sits at byte 1024. The NTFS size counts 512-byte sectors,
// e.g. 2,097,152 sectors gives 1 GiB and "1024   MB".
std::optional<Partition::Found> Partition::classifyVolumeHead(std::span<const uint8_t> head) {
  const auto sector0 = head.first(boot::kSector);
  Found f;
  if (auto n = boot::ntfsBootSector(sector0, /*requireOemName=*/false)) {
    f.fileSystem = "NTFS";
    f.sizeBytes = n->totalSectors * boot::kSector;
    f.sizeText = mbIntWide(f.sizeBytes / kMiB);
    f.ntfs = true;
  } else if (auto fat = boot::fatBootSector(sector0)) {
    f.fileSystem = boot::fatName(fat->kind);
    f.sizeBytes = fat->sizeBytes();
    f.sizeText = mbNarrow(f.sizeBytes / kMiB);
    f.status = fatStatus(fat->kind);
    f.statusAlways = true;
  } else if (auto ex = boot::exfatBootSector(sector0)) {
    f.fileSystem = "FAT64";
    f.sizeBytes = ex->sizeBytes();
    f.sizeText = mbNarrow(f.sizeBytes / kMiB);
    f.status = "found FAT 64...";
    f.statusAlways = true;
  } else if (auto ext = head.size() >= 3 * boot::kSector ? boot::extSuperblock(head.subspan(1024, boot::kSector))
                                                         : std::nullopt) {
    f.fileSystem = "extX";
    f.sizeBytes = ext->sizeBytes;
    f.sizeText = mbNarrow(f.sizeBytes / kMiB);
    f.status = "found extx...";
  } else {
    return std::nullopt;
  }
  return f;
}

void Partition::standardScan(readWriteInterface& reader) {
  // A zero base makes every offset below absolute on the disk.
  reader.baseOffset = 0;
  uint8_t head[2 * boot::kSector] = {};
  // On a failed read the GPT branch is refused and mbrScan reads the disk again itself.
  const bool read = readAt(reader, 0, head);
  const std::span<const uint8_t> sector0(head, boot::kSector), sector1(head + boot::kSector, boot::kSector);
  // A protective MBR in front of a signed GPT header is a GPT disk, box or not.
  bool protective = false;
  for (const auto& e : boot::mbrEntries(sector0)) protective = protective || e.type == 0xEE;
  if (read && (gptFlag || (protective && boot::hasGptSignature(sector1))))
    gptScan(reader, sector1);
  else
    mbrScan(reader, sector0);
}

// A disk that is one volume from sector 0, without a partition table.
bool Partition::bareVolume(std::span<const uint8_t> head) {
  auto found = classifyVolumeHead(head);
  if (!found) {
    if (auto h = boot::hfsPlusHeader(head.subspan(1024, boot::kSector))) {
      found = Found{"HFS+", h->sizeBytes, "", "found HFS+..."};
    } else {
      return false;
    }
  }
  if (found->ntfs) found->status = ntfsStatus(++ntfsCount_);
  if (!found->status.empty()) progress_.setStatus(found->status);
  add(found->fileSystem, mbNarrow(found->sizeBytes / kMiB), 0);
  return true;
}

void Partition::mbrScan(readWriteInterface& reader, std::span<const uint8_t> sector0) {
  // Three sectors, so that bareVolume can reach byte 1024; when they cannot be read, progress is
  // set to complete and nothing is recorded.
  uint8_t head[3 * boot::kSector] = {};
  if (!readAt(reader, 0, head)) {
    progress_.setPosition(1000);
    return;
  }
  if (bareVolume(head)) return;
  // Every slot is looked at: an empty one is skipped, and primaries after the
  // extended partition are taken after its chain.
  std::set<uint64_t> followed;
  for (const auto& e : boot::mbrEntries(sector0)) {
    if (e.type == 0) continue;
    if (boot::isExtendedType(e.type)) {
      // Two slots that point at the same extended partition walk its chain only once.
      if (followed.insert(e.startLba).second) extendedChain(reader, e.startLba);
      continue;
    }
    mbrRecord(reader, e.type, e.startLba, e.sectors, /*primary=*/true);
  }
}

// Links to the next record are relative to extendedBase, while logical entries are relative to the
// current record. E.g. base 1000: a logical start of 63 in the record at 1000 is sector 1063, and
// a link of 5000 leads to the record at 6000. Only the first link in a record is taken. The walk
// ends on a read failure, a missing link, a revisited sector, or after 50 records.
void Partition::extendedChain(readWriteInterface& reader, uint64_t extendedBase) {
  reader.baseOffset = 0;
  std::set<uint64_t> visited;
  uint64_t current = extendedBase;  // this extended boot record's sector
  for (int n = 0; n < kMaxExtendedRecords && visited.insert(current).second; ++n) {
    uint8_t ebr[boot::kSector];
    if (!readAt(reader, current * boot::kSector, ebr)) return;
    std::optional<uint64_t> next;
    for (const auto& e : boot::mbrEntries(ebr)) {
      if (e.type == 0) continue;
      if (boot::isExtendedType(e.type)) {
        if (!next) next = extendedBase + e.startLba;
        continue;
      }
      mbrRecord(reader, e.type, current + e.startLba, e.sectors, /*primary=*/false);
    }
    if (!next) return;
    current = *next;
  }
}

// Names a partition table entry's file system from its type byte.
void Partition::mbrRecord(readWriteInterface& reader, uint8_t type, uint64_t start, uint64_t sectors, bool primary) {
  // Unrecognised types, including 0x42 in a logical entry, stay "Unknown" with the status "found
  // UNKNOWN..."; type 0x01 sets no status at all.
  std::string fs = "Unknown", status = "found UNKNOWN...";
  switch (type) {
    case 0x01: fs = "FAT12"; status.clear(); break;
    case 0x04: case 0x06: case 0x0E: fs = "FAT16"; status = "found FAT 16..."; break;
    case 0x0B: case 0x0C: fs = "FAT32"; status = "found FAT 32..."; break;
    case 0x07:
      // Type 0x07 is shared by exFAT and NTFS, so the boot sector decides; only primary NTFS
      // entries advance the numbered NTFS status.
      if (isExfatBootSector(reader, start)) {
        fs = "FAT64";
        status = "found FAT64...";
      } else {
        fs = "NTFS";
        status = primary ? ntfsStatus(++ntfsCount_) : "found NTFS...";
      }
      break;
    case 0x42:
      if (primary) {
        fs = "NTFS";
        status = "NTFS...";
      }
      break;
    case 0x83: fs = "extX"; status = primary ? "found ext2..." : "found extx..."; break;
    default: break;
  }
  if (!status.empty()) progress_.setStatus(status);
  // 2048 sectors of 512 bytes make one MiB, e.g. 4,194,304 sectors gives 2048.
  const uint64_t mb = sectors / 2048;
  add(fs, primary ? mbWide(mb) : mbIntWide(mb), start);
}

void Partition::gptScan(readWriteInterface& reader, std::span<const uint8_t> sector1) {
  const auto header = boot::gptHeader(sector1);
  // Refuse what no GPT holds: at most 1024 entries of 128 to 1024 bytes.
  if (!header || header->entryCount == 0 || header->entryCount > boot::kMaxGptEntries ||
      header->entrySize < 128 || header->entrySize > 1024 || header->entrySize % 8 != 0)
    return;
  // At most 1024 entries of 1024 bytes, so the table is at most 1 MiB.
  const uint64_t bytes = uint64_t{header->entryCount} * header->entrySize;
  if (header->entriesLba > UINT64_MAX / boot::kSector) return;
  const uint64_t at = header->entriesLba * boot::kSector;
  // When the disk size is known, the table must lie inside it; testing against the remaining bytes
  // avoids adding at and bytes together.
  if (totalSectors && (at > totalSectors * boot::kSector || bytes > totalSectors * boot::kSector - at)) return;
  std::vector<uint8_t> table(bytes);
  if (!readAt(reader, at, table)) return;

  for (uint32_t i = 0; i < header->entryCount; ++i) {
    const auto entry = boot::gptEntry(std::span(table).subspan(size_t{i} * header->entrySize, header->entrySize));
    if (entry.unused || entry.startLba <= 2) continue;  // unused or invalid: the rest may still hold volumes
    // The entry's name as UTF-8, used for the reserved-partition test and as the label of entries
    // no recognizer accepts.
    const std::string name = text::toUtf8(text::throughWindows1252(entry.name));
    if (name == "Microsoft reserved partition") continue;
    // Keeps the byte offset of the three-sector head within 64 bits.
    if (entry.startLba > UINT64_MAX / boot::kSector - 3) continue;
    uint8_t head[3 * boot::kSector] = {};
    // An unreadable head reads as zeros: the entry is still listed, by its name.
    readAt(reader, entry.startLba * boot::kSector, head);

    if (auto found = classifyVolumeHead(head)) {
      // FAT and exFAT statuses appear even for volumes under 1 MiB that are dropped; NTFS and ext
      // statuses appear only for kept volumes, and NTFS gets its numbered text.
      if (found->statusAlways) progress_.setStatus(found->status);
      if (found->keep()) {
        if (found->ntfs) found->status = ntfsStatus(++ntfsCount_);
        if (!found->statusAlways && !found->status.empty()) progress_.setStatus(found->status);
        add(found->fileSystem, found->sizeText, entry.startLba);
      }
      if (stop_.load()) return;
      continue;
    }
    // GPT end sectors are inclusive; e.g. start 2048, end 206847 gives 204799 / 2048 = 99.
    const uint64_t mb = entry.endLba > entry.startLba ? (entry.endLba - entry.startLba) / 2048 : 0;
    // An unrecognised entry is listed as HFS+ when its third sector holds the header, else under
    // its GPT name.
    add(boot::hfsPlusHeader(std::span(head).subspan(1024, boot::kSector)) ? "HFS+" : name, mbBare(mb),
        entry.startLba);
  }
  // Reached only when every entry has been looked at; a stop returns earlier, without setting the
  // position.
  progress_.setPosition(1000);
}

int Partition::advancedScan(readWriteInterface& reader) {
  stop_ = false;
  progress_.setStatus("Scanning partition.....");
  reader.baseOffset = 0;
  // done starts at the same sector as the reading position, so progress counts the skipped start
  // as already covered.
  uint64_t position = customStartSector >= 1 ? static_cast<uint64_t>(customStartSector) * boot::kSector : 0;
  const bool hasEnd = customEndSector > 0;
  const uint64_t end = hasEnd ? static_cast<uint64_t>(customEndSector) * boot::kSector : 0;
  uint64_t done = customStartSector > 0 ? static_cast<uint64_t>(customStartSector) : 0;
  progress_.setRange(0, 1000);
  // A failed seek returns 0 with nothing recorded.
  if (!reader.seek(static_cast<int64_t>(position))) return 0;
  std::vector<uint8_t> buffer(kSweepPiece);
  while (done < totalSectors) {
    // The last piece is cut at the disk's end, so that a volume in the disk's
    // last MiB is still seen after a skip has shifted the pieces.
    const uint64_t first = position / boot::kSector;
    if (first >= totalSectors) break;
    // E.g. totalSectors 3000 with the piece starting at 2048 gives a last piece of 952 sectors.
    const size_t pieceSectors = static_cast<size_t>(std::min<uint64_t>(kSweepSectors, totalSectors - first));
    const auto piece = std::span(buffer).first(pieceSectors * boot::kSector);
    // A stretch that cannot be read (a damaged block) comes back as zeros;
    // the volumes after it are still looked for.
    reader.read(piece.data(), piece.size());
    // The end is tested only after a piece is read, so the piece in which the end falls is still
    // fully examined.
    if (hasEnd && end < position) break;
    uint64_t s = 0;
    // sweepSector may move s past a volume's body, beyond pieceSectors; the loop then ends, and
    // done and position jump by the same amount.
    while (s < pieceSectors) {
      if (stop_.load()) break;
      if (sweepSector(reader, piece, first, s) && stop_.load()) break;
      ++s;
    }
    if (stop_.load()) {
      progress_.setStatus("Scanned Partitions");
      break;
    }
    done += s;
    // Progress per mille, e.g. 500 of 1000 sectors done gives 500.
    progress_.setPosition(static_cast<int64_t>(done * 1000 / totalSectors));
    position += boot::kSector * s;
    reader.seek(static_cast<int64_t>(position));  // a damaged block's piece reads as zeros
    if (done >= totalSectors) break;
  }
  return 0;
}

// Examines sector s of the piece that starts at bufferSector; true when it held
// a volume structure (the caller then tests the stop flag). With skipping on,
// s moves to the volume's last sector.
bool Partition::sweepSector(readWriteInterface& reader, std::span<const uint8_t> buffer, uint64_t bufferSector,
                            uint64_t& s) {
  // s is the caller's index: record adds the volume's size in sectors to it (2048 for a 1 MiB
  // volume), and the caller's ++s follows.
  const auto sector = buffer.subspan(s * boot::kSector, boot::kSector);
  // Most sectors start with nothing any of the recognisers could accept.
  const uint8_t b0 = sector[0];
  // FAT, exFAT and NTFS boot sectors open with a 0xEB or 0xE9 jump, an HFS+ header with 'H', and
  // an ext superblock has its 0xEF53 magic at bytes 56 and 57.
  if (b0 != 0xEB && b0 != 0xE9 && b0 != 'H' && !(sector[56] == 0x53 && sector[57] == 0xEF)) return false;
  const uint64_t at = bufferSector + s;  // absolute sector
  auto record = [&](const std::string& fs, uint64_t sizeBytes, const std::string& sizeText, uint64_t start) {
    add(fs, sizeText, start);
    if (skipFlag) s += sizeBytes / boot::kSector;
  };

  // A recognised structure returns true even when it is under 1 MiB and goes unrecorded, so the
  // caller still tests the stop flag.
  if (auto fat = boot::fatBootSector(sector)) {
    progress_.setStatus(fatStatus(fat->kind));
    if (fat->sizeBytes() >= kMiB) record(boot::fatName(fat->kind), fat->sizeBytes(), mbNarrow(fat->sizeBytes() / kMiB), at);
    return true;
  }
  if (auto ex = boot::exfatBootSector(sector)) {
    progress_.setStatus("found FAT 64...");
    if (ex->sizeBytes() >= kMiB) record("FAT64", ex->sizeBytes(), mbNarrow(ex->sizeBytes() / kMiB), at);
    return true;
  }
  if (auto ntfs = boot::ntfsBootSector(sector)) {
    const uint64_t size = ntfs->totalSectors * boot::kSector;
    if (size < kMiB) return true;
    const uint64_t t = ntfs->totalSectors;
    // A backup boot sector (the volume's last sector) whose volume has lost
    // its primary one: record the volume where it starts, and sweep on.
    if (at >= t) {
      uint8_t primary[boot::kSector];
      // E.g. totalSectors 204800 seen at sector 206848 puts the primary at 2048. The primary comes
      // from the current piece when it lies there, and is read otherwise; a failed read falls
      // through to recording the volume at this sector.
      const uint64_t start = at - t;
      std::span<const uint8_t> candidate;
      if (start >= bufferSector)
        candidate = buffer.subspan((start - bufferSector) * boot::kSector, boot::kSector);
      else if (readAt(reader, start * boot::kSector, primary))
        candidate = primary;
      if (!candidate.empty() && !boot::anyBootSector(candidate)) {
        progress_.setStatus(ntfsStatus(++ntfsCount_));
        // Recorded with add, not record, so no skip follows and the sweep goes on past the backup.
        add("NTFS", mbIntWide(size / kMiB), start);
        return true;
      }
    }
    progress_.setStatus(ntfsStatus(++ntfsCount_));
    record("NTFS", size, mbIntWide(size / kMiB), at);
    return true;
  }
  // HFS+ headers and ext superblocks lie two sectors into their volume, so the volume starts at at
  // - 2.
  if (at >= 2) {
    if (auto h = boot::hfsPlusHeader(sector)) {
      const uint64_t mb = h->sizeBytes / kMiB;
      // Headers outside this range are not recorded but still count as a volume structure.
      if (h->sizeBytes >= kMiB && mb <= 0x13FFFFF) {
        progress_.setStatus("found HFS+...");
        record("HFS+", h->sizeBytes, mbNarrow(mb), at - 2);
      }
      return true;
    }
    if (auto ext = boot::extSuperblock(sector)) {
      if (ext->sizeBytes >= kMiB) {
        progress_.setStatus("found extx...");
        record("extX", ext->sizeBytes, mbNarrow(ext->sizeBytes / kMiB), at - 2);
      }
      return true;
    }
  }
  return false;
}

// Stops at the first non-digit or before the value would overflow: "2048   MB" gives 2048, while
// "" or "MB" gives 0.
uint64_t sizeTextMegabytes(const std::string& sizeText) {
  uint64_t mb = 0;
  for (char c : sizeText) {
    if (c < '0' || c > '9') break;
    if (mb > (UINT64_MAX - 9) / 10) break;
    mb = mb * 10 + static_cast<uint64_t>(c - '0');
  }
  return mb;
}

}  // namespace brindle
