/*
 * Opens a VHDX file read-only and serves reads of its virtual disk. map() checks the user's
 * geometry overrides, picks the header in force, replays the log into an overlay, then reads the
 * region table, metadata items and block table. It turns the block table into per-block offsets
 * and states. A differencing disk then opens its parent through linkParent, which shares one Chain
 * of file identities and depth across the whole stack. read() splits a request at block boundaries
 * and serves each piece from the container (through ReadAhead and readSome, which lays the log
 * over the file), as zeros, from the parent, or per sector as the chunk's bitmap says. Facts
 * gather what was found along with diagnostics, and each parent's diagnostics are copied into its
 * child's.
 */
#include "disk/VhdxReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "base/ByteReader.h"
#include "disk/ReadAhead.h"
#include "disk/VhdxDecode.h"

namespace brindle {

using namespace vhdx;

namespace {

// The limit in the text matches kMaxRegionEntries and kMaxMetadataEntries.
std::string describeCount(const char* what, uint64_t count) {
  return std::string(what) + " corrupt: " + std::to_string(count) + " entries (at most 2047)";
}

}  // namespace

bool hasVhdxName(const std::filesystem::path& path) {
  // Only the last four characters are compared, lowercased, so "a.VHDX" and "b.avhdx" both pass.
  const std::string p = path.filename().string();
  if (p.size() < 4) return true;  // too short to judge: let it pass
  std::string tail = p.substr(p.size() - 4);
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
  return tail == "vhdx";  // ".vhdx", and a checkpoint's ".avhdx"
}

std::optional<bool> hasVhdxSignature(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // sizeof kFileSignature - 1 leaves out the literal's terminating NUL, giving 8 bytes.
  char head[sizeof kFileSignature - 1] = {};
  // nullopt when the file cannot be opened or read; false when it is shorter than the signature or
  // the bytes differ.
  const ssize_t got = ::pread(fd, head, sizeof head, 0);
  ::close(fd);
  if (got < 0) return std::nullopt;
  return got == static_cast<ssize_t>(sizeof head) && std::memcmp(head, kFileSignature, sizeof head) == 0;
}

std::string diskSizeProblem(uint64_t bytes) {
  // An empty string means no problem; 0, meaning no override, passes.
  if (bytes <= kMaxVirtualDiskSize) return {};
  return "a disk size of " + std::to_string(bytes) + " bytes is more than the 64 TiB a VHDX can hold";
}

std::string blockSizeProblem(uint64_t bytes) {
  // 0 means no override. The power-of-two test clears the lowest set bit: 2 MiB passes, while 3
  // MiB (3145728) leaves bits set and fails.
  if (bytes == 0 || (bytes >= kMinBlockSize && bytes <= kMaxBlockSize && (bytes & (bytes - 1)) == 0)) return {};
  return "a block size of " + std::to_string(bytes) +
         " bytes is not one a VHDX can have (a power of two from 1 MiB to 256 MiB)";
}

std::string sectorSizeProblem(uint64_t bytes) {
  if (bytes == 0 || bytes == 512 || bytes == 4096) return {};
  return "a logical sector size of " + std::to_string(bytes) + " bytes is not one a VHDX can have (512 or 4096)";
}

std::string geometryProblem(const GeometryOverrides& overrides) {
  // The first problem found is the one reported, checked in the order disk size, block size,
  // sector size.
  for (std::string problem : {diskSizeProblem(overrides.diskSize), blockSizeProblem(overrides.blockSize),
                              sectorSizeProblem(overrides.logicalSectorSize)})
    if (!problem.empty()) return problem;
  return {};
}

// The HasParent bit of the File Parameters flags.
bool VhdxReader::Facts::differencing() const { return (fileParameterFlags & kFlagHasParent) != 0; }

VhdxReader::~VhdxReader() {
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<VhdxReader> VhdxReader::open(const std::filesystem::path& path, const GeometryOverrides& overrides,
                                             MessageSink& messages) {
  Chain chain;
  // Each top-level open starts a fresh Chain; parents are opened through openInChain with the same
  // one.
  return openInChain(path, overrides, messages, chain);
}

std::unique_ptr<VhdxReader> VhdxReader::openInChain(const std::filesystem::path& path,
                                                    const GeometryOverrides& overrides, MessageSink& messages,
                                                    Chain& chain) {
  std::unique_ptr<VhdxReader> reader(new VhdxReader());
  if (!reader->map(path, overrides, messages)) return nullptr;
  // The parent is linked only after this file is fully mapped, and any failure in either step
  // gives nullptr.
  if (reader->facts_.differencing() && !reader->linkParent(path, overrides, messages, chain)) return nullptr;
  // Parents given for a disk without a parent are only reported as unused; the open still
  // succeeds.
  if (!reader->facts_.differencing() && !overrides.parents.empty()) {
    std::string unused;
    for (const auto& p : overrides.parents) unused += (unused.empty() ? "" : ", ") + p.string();
    reader->facts_.diagnostics.push_back(
        {Severity::Warning, path.string() + " has no parent disk: " + unused + " (--parent) not read"});
  }
  return reader;
}

const std::string& VhdxReader::missingParent() const {
  // The nearest missing-parent message along the chain: this disk's own if set, otherwise its
  // parent's, and empty when none is missing.
  if (!missingParent_.empty() || !parent_) return missingParent_;
  return parent_->missingParent();
}

// With a replayed log, the log's writes over the container's bytes, and
// zeros up to the size the log leaves the container at.
uint64_t VhdxReader::readSome(uint64_t offset, std::span<uint8_t> out) const {
  // Trace: a 10 MiB file whose log leaves it 12 MiB, read 4096 bytes at 11 MiB. The disk gives 0
  // bytes, the 4096 are zero-filled and counted, then the overlay is laid over them.
  uint64_t done = readOnDisk(offset, out);
  if (log_.empty()) return done;
  const uint64_t end = std::max(logicalEnd_, facts_.containerFileSize);
  if (offset < end) {
    const uint64_t reach = std::min<uint64_t>(out.size(), end - offset);
    if (done < reach) std::fill(out.begin() + static_cast<long>(done), out.begin() + static_cast<long>(reach), 0);
    done = std::max(done, reach);
  }
  // The overlay is laid only over bytes counted as read, so it never lengthens the result past
  // `done`.
  log_.apply(offset, out.first(static_cast<size_t>(done)));
  return done;
}

uint64_t VhdxReader::readOnDisk(uint64_t offset, std::span<uint8_t> out) const {
  uint64_t done = 0;
  while (done < out.size()) {
    // An offset beyond off_t's range cannot be passed to pread, so the read ends short there.
    if (offset + done > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) break;
    const ssize_t got = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    // EINTR is retried; a return of 0 is end of file and ends the loop.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<uint64_t>(got);
  }
  return done;
}

bool VhdxReader::readExact(uint64_t offset, void* out, size_t length) const {
  // Goes through readSome, so once the log is replayed the header, tables and items are read with
  // its writes laid over them.
  return readSome(offset, std::span(static_cast<uint8_t*>(out), length)) == length;
}

bool VhdxReader::map(const std::filesystem::path& path, const GeometryOverrides& overrides, MessageSink& messages) {
  auto fail = [&messages](const std::string& text) {
    messages.error(text);
    return false;
  };
  // Overrides are checked before the file is opened.
  if (const std::string problem = geometryProblem(overrides); !problem.empty()) return fail(problem);
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  fileKey_ = ReadAhead::newFileKey();
  // A file not named like a VHDX that cannot be opened is reported only as not a vhd file.
  if (fd_ < 0) return fail(hasVhdxName(path) ? path.string() + ": " + std::strerror(errno) : "not a vhd file");
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) return fail("invalid handle ...");
  // A file named otherwise is taken when it carries the signature.
  if (!hasVhdxName(path)) {
    char head[sizeof kFileSignature - 1] = {};
    if (!readExact(0, head, sizeof head) || std::memcmp(head, kFileSignature, sizeof head) != 0)
      return fail("not a vhd file");
  }
  // Set after the signature check. readSome uses it only once log_ is filled, which has not
  // happened yet.
  facts_.containerFileSize = static_cast<uint64_t>(st.st_size);
  fileId_ = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  if (facts_.containerFileSize == 0) return fail(path.string() + ": empty file, not a VHDX");

  // Order matters: the header names the log, and the log must be in place before the region table,
  // metadata and block table are read through readExact.
  chooseHeader();
  replayLog(overrides.ignoreLog);
  // readRegionTable guarantees at least two entries, so indexes 0 and 1 below exist.
  if (!readRegionTable(messages)) return false;
  const std::vector<RegionEntry>& regions = regions_;

  // Regions by GUID; by position (BAT first, metadata second) only where a
  // GUID is missing from a damaged table.
  const auto batByGuid = findRegion(regions, kBatRegion);
  const auto metaByGuid = findRegion(regions, kMetadataRegion);
  facts_.regionsByGuid = batByGuid && metaByGuid;
  // Fallback trace: with the BAT's GUID missing and metadata found at 0, the BAT is taken from 1.
  // With both missing, the nullopt compares unequal to 0, so the BAT is 0 and the metadata is 1.
  const size_t batIndex = batByGuid.value_or(metaByGuid == 0u ? 1 : 0);
  const size_t metaIndex = metaByGuid.value_or(batIndex == 1 ? 0 : 1);

  // Metadata table and its three items.
  uint64_t metaAt = regions[metaIndex].fileOffset;
  auto countAt = [&](uint64_t at) -> uint32_t {
    uint8_t mh[kMetadataHeaderSize] = {};
    // 0 when the table header cannot be read.
    return readExact(at, mh, sizeof mh) ? decodeMetadataEntryCount(mh) : 0;
  };
  auto entriesAt = [&](uint64_t at, uint32_t count) {
    std::vector<uint8_t> bytes(size_t{count} * kMetadataEntrySize);
    const bool whole = readExact(at + kMetadataHeaderSize, bytes.data(), bytes.size());
    // Empty when the entries cannot all be read, which leaves every item unfound.
    return whole ? decodeMetadataEntries(bytes, count) : std::vector<MetadataEntry>{};
  };
  uint32_t itemCount = countAt(metaAt);
  std::vector<MetadataEntry> items;
  std::optional<size_t> params, size, sector;
  // Only a count from 1 to 2047 is used for looking items up by GUID.
  if (itemCount >= 1 && itemCount <= kMaxMetadataEntries) {
    items = entriesAt(metaAt, itemCount);
    params = findItem(items, kFileParameters);
    size = findItem(items, kVirtualDiskSize);
    sector = findItem(items, kLogicalSectorSize);
  }
  facts_.itemsByGuid = params && size && sector;
  if (!facts_.itemsByGuid) {
    // A damaged table: items by position, the table found as a thin reader would.
    if (itemCount == 0 || itemCount > 5) {
      const uint64_t other = regions[0].fileOffset;
      if (countAt(other) == 5) {
        metaAt = other;
        itemCount = 5;
      }
    }
    // Checked before the entry bytes are allocated.
    if (itemCount > kMaxMetadataEntries) return fail(describeCount("Metadata table", itemCount));
    items = entriesAt(metaAt, itemCount);
    params = items.size() > 0 ? std::optional<size_t>(0) : std::nullopt;
    size = items.size() > 1 ? std::optional<size_t>(1) : std::nullopt;
    sector = items.size() > 2 ? std::optional<size_t>(2) : std::nullopt;
  }
  auto itemBytes = [&](std::optional<size_t> index, uint8_t* out, size_t n) {
    // The read's result is not checked; a missing item or a failed read leaves the zero-filled
    // buffer, so its fields read as 0.
    if (index) readExact(metaAt + items[*index].offset, out, n);
  };
  uint8_t p8[8] = {}, s8[8] = {}, l4[4] = {};
  itemBytes(params, p8, 8);
  itemBytes(size, s8, 8);
  itemBytes(sector, l4, 4);
  facts_.fileBlockSize = ByteReader(p8).le32(0);
  facts_.fileParameterFlags = ByteReader(p8).le32(4);
  facts_.fileVirtualSize = ByteReader(s8).le64(0);
  facts_.fileLogicalSectorSize = ByteReader(l4).le32(0);
  // The locator is read only for a differencing disk; any problem is kept for linkParent to
  // report.
  if (facts_.differencing()) {
    if (const auto locator = findItem(items, kParentLocator))
      readParentLocator(metaAt + items[*locator].offset, items[*locator].length);
    else
      locatorProblem_ = "the disk has no parent locator";
  }

  // The user's geometry wins over the container's.
  facts_.virtualSize = overrides.diskSize ? overrides.diskSize : facts_.fileVirtualSize;
  // An override of 0 means none was given, so the container's value is used.
  facts_.logicalSectorSize = overrides.logicalSectorSize ? overrides.logicalSectorSize : facts_.fileLogicalSectorSize;
  facts_.blockSize = overrides.blockSize ? overrides.blockSize : facts_.fileBlockSize;
  // A block size of 0 from an unread item fails here unless an override supplies one.
  if (facts_.blockSize < kSectorSize || facts_.blockSize % kSectorSize != 0)
    return fail("Invalid block size: " + std::to_string(facts_.blockSize) + " bytes");
  if (facts_.logicalSectorSize == 0) return fail("Invalid logical sector size: 0 bytes");
  // Used as payload blocks per chunk when decodeBat splits the table and when mapBlocks and
  // readPartlyPresent find a block's sector bitmap.
  facts_.chunkRatio = chunkRatio(facts_.logicalSectorSize, facts_.blockSize);

  // Block allocation table: whole 8-byte entries, never past the file's end.
  const RegionEntry& batRegion = regions[batIndex];
  // Rounds up to whole entries: a length of 1000 stays 1000, while 1001 becomes 1008.
  const uint64_t batBytes = (uint64_t{batRegion.length} + 7) / 8 * 8;
  if (!rangeFits(batRegion.fileOffset, batBytes, facts_.containerFileSize))
    return fail("Block allocation table lies beyond the end of the file");
  std::vector<uint8_t> bat(batBytes);
  if (!readExact(batRegion.fileOffset, bat.data(), bat.size()))
    return fail("Block allocation table cannot be read");
  mapBlocks(decodeBat(bat, facts_.chunkRatio));
  return true;
}

// The header in force: of the two whose CRC-32C checks, the one with the
// higher sequence number. With neither, the first is read as it stands.
void VhdxReader::chooseHeader() {
  std::vector<uint8_t> bytes(kHeaderSize);
  FileHeader headers[2];
  for (int i = 0; i < 2; ++i) {
    // Cleared before each read so a short read of the second header leaves zeros rather than the
    // first header's bytes.
    std::fill(bytes.begin(), bytes.end(), 0);
    readExact(i == 0 ? kHeader1Offset : kHeader2Offset, bytes.data(), bytes.size());
    headers[i] = decodeFileHeader(bytes);
  }
  const bool first = headers[0].valid, second = headers[1].valid;
  if (first && second) {
    // The comparison is strict, so equal sequence numbers pick the first header.
    header_ = headers[headers[1].sequence > headers[0].sequence ? 1 : 0];
  } else if (first || second) {
    header_ = headers[first ? 0 : 1];
    facts_.diagnostics.push_back({Severity::Warning, std::string("the container's ") + (first ? "second" : "first") +
                                                         " header is damaged; the " + (first ? "first" : "second") +
                                                         " was used"});
  } else {
    header_ = headers[0];
    facts_.diagnostics.push_back(
        {Severity::Warning, "neither of the container's headers checks; the first was read as it stands"});
  }
  // Recorded even from a header that does not check, which is then read as it stands.
  facts_.version = header_.version;
  facts_.dataWriteGuid = guidText(header_.dataWriteGuid);
  facts_.headerSequence = header_.sequence;
  facts_.headerValid = header_.valid;
}

// A log named by the header in force is replayed into memory before the
// region table, metadata and block table are read; one that does not verify
// is said, and the container is read as it lies.
void VhdxReader::replayLog(bool ignore) {
  // A LogGuid is heeded only from a header whose checksum holds.
  const bool named = header_.valid && std::any_of(header_.logGuid.begin(), header_.logGuid.end(),
                                                  [](uint8_t b) { return b != 0; });
  facts_.hasLog = named;
  if (!named) return;
  if (ignore) {
    facts_.diagnostics.push_back(
        {Severity::Warning, "the container has a log of unfinished writes; it was not replayed (--ignore-log)"});
    return;
  }
  std::string why;
  auto replay = vhdx::replayLog(header_, facts_.containerFileSize,
                                [this](uint64_t at, std::span<uint8_t> out) { return readOnDisk(at, out) == out.size(); },
                                why);
  if (!replay) {
    facts_.diagnostics.push_back({Severity::Warning, "the container's log does not verify (" + why +
                                                         "); the container was read without it"});
    return;
  }
  log_ = std::move(replay->overlay);
  // readSome fills zeros up to the larger of this and the file size, so bytes the log writes past
  // the file's end can be read.
  logicalEnd_ = std::max(replay->lastFileOffset, log_.end());
  facts_.logReplayed = true;
  facts_.logEntries = replay->entries;
  facts_.logDataSectors = replay->dataSectors;
  facts_.logZeroSectors = replay->zeroSectors;
  facts_.logFirstSequence = replay->firstSequence;
  facts_.logLastSequence = replay->lastSequence;
  facts_.diagnostics.push_back(
      {Severity::Information, "the container was not closed cleanly: its log of " + std::to_string(replay->entries) +
                                  " entries was replayed in memory (the file is not changed)"});
}

// The region table: the primary when its CRC-32C checks, else the backup
// when its does. When neither checks, the primary unless it is unsigned or
// lists fewer than two regions; the backup is then taken as it stands.
bool VhdxReader::readRegionTable(MessageSink& messages) {
  std::vector<uint8_t> tables[2];
  for (int i = 0; i < 2; ++i) {
    // Zero-filled first, so an unreadable table reads as zeros and fails its check.
    tables[i].assign(kRegionTableSize, 0);
    readExact(i == 0 ? kRegionTablePrimary : kRegionTableBackup, tables[i].data(), kRegionTableSize);
  }
  // Decision table: primary checks, use primary; primary fails and backup checks, use backup; both
  // fail, use primary unless it is unsigned or lists fewer than two entries.
  const bool primaryChecks = regionTableChecks(tables[0]), backupChecks = regionTableChecks(tables[1]);
  int chosen = 0;
  if (!primaryChecks && backupChecks) {
    chosen = 1;
  } else if (!primaryChecks) {
    const RegionTableHeader primary = decodeRegionHeader(std::span(tables[0]).first(kRegionHeaderSize));
    if (!primary.signatureOk || primary.entryCount < 2) chosen = 1;
    facts_.diagnostics.push_back({Severity::Warning, "neither of the container's region tables checks"});
  }
  facts_.usedBackupRegionTable = chosen == 1;
  const RegionTableHeader rh = decodeRegionHeader(std::span(tables[chosen]).first(kRegionHeaderSize));
  // map() relies on regions 0 and 1 existing.
  if (rh.entryCount < 2) {
    messages.error("Region entry corrupt");
    return false;
  }
  if (rh.entryCount > kMaxRegionEntries) {
    messages.error(describeCount("Region table", rh.entryCount));
    return false;
  }
  regions_ = decodeRegionEntries(std::span(tables[chosen]).subspan(kRegionHeaderSize), rh.entryCount);
  return true;
}

// Where each payload block is read from, by its state: a block fully
// present (or, outside a differencing disk, partly present) from the
// container; one not present, undefined, zeroed or unmapped reads as zeros
// whatever offset it keeps (a trimmed block keeps its old one, with stale
// bytes); a state the format does not define reads as zeros, said once.
void VhdxReader::mapBlocks(const Bat& bat) {
  // Offsets beyond off_t's range become UINT64_MAX, which read() and locate() treat as unreadable.
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
  uint64_t undefinedStates = 0, byState[8] = {};
  blockOffsets_.clear();
  blockStates_.clear();
  for (const BatEntry& e : bat.payload) {
    uint64_t at = 0;
    switch (e.state) {
      case kBlockFullyPresent:
      case kBlockPartiallyPresent:
        at = e.fileOffset > limit ? UINT64_MAX : e.fileOffset;
        break;
      case kBlockNotPresent:
      case kBlockUndefined:
      case kBlockZero:
      case kBlockUnmapped:
        break;
      default:
        ++undefinedStates;
        break;
    }
    // Masked to three bits so that byState cannot be indexed out of range.
    ++byState[e.state & 7];
    // blockOffsets_ and blockStates_ stay parallel, one slot per payload block. An offset of 0
    // means the block reads as zeros or, in a differencing disk, possibly from the parent.
    blockOffsets_.push_back(at);
    blockStates_.push_back(e.state);
  }
  // Each chunk's sector bitmap, for the partly present blocks of a
  // differencing disk; one that is not present leaves them to the parent.
  bitmapOffsets_.clear();
  uint64_t chunksWithoutBitmap = 0;
  for (size_t k = 0; k < bat.bitmaps.size(); ++k) {
    const BatEntry& e = bat.bitmaps[k];
    // An offset of 0 marks a chunk whose bitmap is not present.
    const bool present = e.state == kBitmapPresent && e.fileOffset != 0 && e.fileOffset <= limit;
    bitmapOffsets_.push_back(present ? e.fileOffset : 0);
  }
  if (facts_.differencing() && facts_.chunkRatio > 0) {
    // Trace: with a chunk ratio of 4 and 10 blocks, k takes 0, 4/4 and 8/4; the last chunk holds
    // blocks 8 and 9.
    for (uint64_t k = 0; k * facts_.chunkRatio < blockStates_.size(); ++k) {
      if (k < bitmapOffsets_.size() && bitmapOffsets_[k] != 0) continue;
      const uint64_t first = k * facts_.chunkRatio;
      const uint64_t last = std::min<uint64_t>(blockStates_.size(), first + facts_.chunkRatio);
      if (std::any_of(blockStates_.begin() + static_cast<std::ptrdiff_t>(first),
                      blockStates_.begin() + static_cast<std::ptrdiff_t>(last),
                      [](uint8_t st) { return st == kBlockPartiallyPresent; }))
        ++chunksWithoutBitmap;
    }
  }
  if (chunksWithoutBitmap > 0)
    facts_.diagnostics.push_back(
        {Severity::Warning, std::to_string(chunksWithoutBitmap) +
                                " chunks of partly present blocks have no sector bitmap present; those blocks read "
                                "wholly from the parent"});
  facts_.zeroBlocks = byState[kBlockZero];
  facts_.unmappedBlocks = byState[kBlockUnmapped];
  facts_.partiallyPresentBlocks = byState[kBlockPartiallyPresent];
  if (undefinedStates > 0)
    facts_.diagnostics.push_back({Severity::Warning, std::to_string(undefinedStates) +
                                                         " blocks of the disk have a state the format does not "
                                                         "define; they read as zeros"});
}

// Counts every nonzero offset, including blocks marked UINT64_MAX.
uint64_t VhdxReader::presentBlocks() const {
  return static_cast<uint64_t>(
      std::count_if(blockOffsets_.begin(), blockOffsets_.end(), [](uint64_t o) { return o != 0; }));
}

uint64_t VhdxReader::unreadableBlocks() const {
  // Trace: with a 1 MiB block size and a 2.5 MiB disk, block 2 needs only 0.5 MiB. It counts when
  // marked UINT64_MAX, past the end, or with fewer bytes left before the end.
  const uint64_t end = std::max(facts_.containerFileSize, logicalEnd_);
  uint64_t count = 0;
  for (uint64_t i = 0; i < blockOffsets_.size(); ++i) {
    const uint64_t at = blockOffsets_[i];
    if (at == 0) continue;
    // Only the part of the last block that lies inside the disk is needed.
    const uint64_t first = i * facts_.blockSize;
    // Blocks are in disk order, so every later block also lies past the disk's end.
    if (first >= facts_.virtualSize) break;
    const uint64_t needed = std::min<uint64_t>(facts_.blockSize, facts_.virtualSize - first);
    if (at == UINT64_MAX || at > end || end - at < needed) ++count;
  }
  return count;
}

std::optional<Stretch> VhdxReader::locate(uint64_t offset, uint64_t maxLength) const {
  const uint64_t n = inside(offset, maxLength);
  if (n == 0) return std::nullopt;
  const uint64_t block = offset / facts_.blockSize, within = offset % facts_.blockSize;
  // nullopt sends the caller to read() for the span.
  if (block >= blockOffsets_.size() || blockOffsets_[block] == UINT64_MAX) return std::nullopt;
  // In a differencing disk only a fully present block lies wholly in this
  // file; zeroed and unmapped blocks read as zeros; the rest (some or all of
  // it) comes from the parent, so the caller reads.
  if (facts_.differencing()) {
    const uint8_t state = blockStates_[block];
    if (state != kBlockFullyPresent && state != kBlockZero && state != kBlockUnmapped) return std::nullopt;
  }
  Stretch s;
  // A stretch never crosses a block end. With 2 MiB blocks, offset 3145728 is block 1, 1 MiB in,
  // so at most 1048576 bytes are returned.
  s.length = std::min<uint64_t>(n, facts_.blockSize - within);
  // present false means the stretch reads as zeros.
  s.present = blockOffsets_[block] != 0;
  s.fileOffset = s.present ? blockOffsets_[block] + within : 0;
  return s;
}

// Each stretch inside one block is served with a single pread, or zeros
// when the block is absent. A block the table does not reach, or one that
// points past the container's end, reads as zeros and fails the read.
bool VhdxReader::read(uint64_t offset, std::span<uint8_t> out) const {
  const uint64_t n = inside(offset, out.size());
  bool ok = n == out.size();
  // Bytes past what inside() allows read as zeros, and the read is then reported as failed.
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), 0);
  for (uint64_t done = 0; done < n;) {
    const uint64_t at = offset + done;
    const uint64_t block = at / facts_.blockSize, within = at % facts_.blockSize;
    const uint64_t length = std::min<uint64_t>(n - done, facts_.blockSize - within);
    uint8_t* into = out.data() + done;
    const uint64_t where = block < blockOffsets_.size() ? blockOffsets_[block] : UINT64_MAX;
    // A block beyond the table gets UINT64_MAX and a fully-present state, so it takes the
    // zero-and-fail branch below.
    const uint8_t state = block < blockStates_.size() ? blockStates_[block] : kBlockFullyPresent;
    // Outside a differencing disk, not-present and undefined blocks have offset 0 and take the
    // zeros branch instead.
    if (facts_.differencing() && where != UINT64_MAX &&
        (state == kBlockNotPresent || state == kBlockUndefined || state == kBlockPartiallyPresent)) {
      // What this file does not hold comes from the parent.
      const std::span<uint8_t> part(into, length);
      if (!(state == kBlockPartiallyPresent ? readPartlyPresent(block, within, part) : readFromParent(at, part)))
        ok = false;
    } else if (where == 0) {
      std::memset(into, 0, length);
    } else if (where == UINT64_MAX ||
               !ReadAhead::read(fileKey_, where + within, std::span(into, length),
                                [this](uint64_t from, std::span<uint8_t> to) { return readSome(from, to); })) {
      std::memset(into, 0, length);
      ok = false;
    }
    done += length;
  }
  return ok;
}

// The parent's bytes at the same place of the disk; zeros, and a failed
// read, when the parent was not found.
bool VhdxReader::readFromParent(uint64_t offset, std::span<uint8_t> out) const {
  // Also reached when linkParent found no parent yet let the open succeed.
  if (!parent_) {
    std::fill(out.begin(), out.end(), 0);
    return false;
  }
  return parent_->read(offset, out);
}

bool VhdxReader::readStored(uint64_t fileOffset, std::span<uint8_t> out) const {
  if (ReadAhead::read(fileKey_, fileOffset, out,
                      [this](uint64_t from, std::span<uint8_t> to) { return readSome(from, to); }))
    return true;
  std::fill(out.begin(), out.end(), 0);
  return false;
}

// A partly present block: its chunk's sector bitmap has one bit per logical
// sector (least significant bit first), set where this file holds the
// sector. Runs of sectors from one source are read at once.
bool VhdxReader::readPartlyPresent(uint64_t block, uint64_t within, std::span<uint8_t> out) const {
  // Trace: 2 MiB blocks, 512-byte sectors (4096 per block), chunk ratio 2048, block 2049, within
  // 1024, 2048 bytes out. That gives chunk 1, bitBase 4096, sectors 2..5, bits 4098..4101, so one
  // bitmap byte is read at bitmapAt+512.
  const uint64_t diskAt = block * facts_.blockSize + within;
  const uint64_t sector = facts_.logicalSectorSize;
  const uint64_t ratio = facts_.chunkRatio;
  const uint64_t chunk = ratio ? block / ratio : 0;
  const uint64_t bitmapAt = ratio && chunk < bitmapOffsets_.size() ? bitmapOffsets_[chunk] : 0;
  const uint64_t where = blockOffsets_[block];
  // Without a bitmap, or with a block size that is not whole sectors, the whole range comes from
  // the parent.
  if (bitmapAt == 0 || facts_.blockSize % sector != 0) return readFromParent(diskAt, out);
  const uint64_t firstSector = within / sector, lastSector = (within + out.size() - 1) / sector;
  const uint64_t bitBase = (block % ratio) * (facts_.blockSize / sector);
  const uint64_t firstBit = bitBase + firstSector, lastBit = bitBase + lastSector;
  // Bits past the chunk's 2^23 sectors of bitmap cannot be looked up, so the parent is used.
  if (lastBit >= kChunkSectors) return readFromParent(diskAt, out);
  std::vector<uint8_t> bits(static_cast<size_t>(lastBit / 8 - firstBit / 8 + 1));
  // Only the bitmap bytes that span the needed bits are read, through readSome so the log applies.
  if (readSome(bitmapAt + firstBit / 8, bits) != bits.size()) {
    std::fill(out.begin(), out.end(), 0);
    return false;
  }
  auto held = [&](uint64_t s) {
    // Bit index relative to the first byte read: in the trace above, sector s maps to bit s of
    // bits[0].
    const uint64_t bit = bitBase + s - (firstBit / 8) * 8;
    return (bits[static_cast<size_t>(bit / 8)] >> (bit % 8) & 1) != 0;
  };
  bool ok = true;
  const uint64_t end = within + out.size();
  for (uint64_t s = firstSector; s <= lastSector;) {
    const bool here = held(s);
    uint64_t t = s + 1;
    while (t <= lastSector && held(t) == here) ++t;
    // The first and last runs are clipped to the requested window, since within need not be
    // sector-aligned.
    const uint64_t from = std::max(within, s * sector), to = std::min(end, t * sector);
    const std::span<uint8_t> part = out.subspan(static_cast<size_t>(from - within), static_cast<size_t>(to - from));
    // Held sectors are read at the same place in this file's block; the others come from the
    // parent at the same disk offset.
    if (!(here ? readStored(where + from, part) : readFromParent(block * facts_.blockSize + from, part))) ok = false;
    s = t;
  }
  return ok;
}

void VhdxReader::readParentLocator(uint64_t at, uint32_t length) {
  // The end includes what the log extends the file to, and the 1 MiB cap bounds the allocation
  // below.
  if (length > kMaxMetadataItemLength || !rangeFits(at, length, std::max(facts_.containerFileSize, logicalEnd_))) {
    locatorProblem_ = "the parent locator lies outside the file";
    return;
  }
  std::vector<uint8_t> item(length);
  if (!readExact(at, item.data(), item.size())) {
    locatorProblem_ = "the parent locator cannot be read";
    return;
  }
  locator_ = decodeParentLocator(item, locatorProblem_);
  // A locator of another type is kept, but the problem is recorded.
  if (locator_ && !locator_->typeKnown) locatorProblem_ = "the parent locator is of a type other than a VHDX parent's";
}

namespace {

// A Windows path in the child's locator, as a path here: "\" read as "/".
std::string slashed(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

}  // namespace

std::vector<std::filesystem::path> VhdxReader::locatorPaths(const std::filesystem::path& child) const {
  std::vector<std::filesystem::path> out;
  if (!locator_) return out;
  if (std::string relative = slashed(locator_->value("relative_path")); !relative.empty()) {
    while (relative.rfind("./", 0) == 0) relative.erase(0, 2);
    if (!relative.empty() && relative.front() != '/') out.push_back(child.parent_path() / relative);
  }
  if (std::string absolute = slashed(locator_->value("absolute_win32_path")); !absolute.empty()) {
    // "C:\a\b.vhdx" -> "/a/b.vhdx"
    if (absolute.size() >= 2 && std::isalpha(static_cast<unsigned char>(absolute[0])) && absolute[1] == ':')
      absolute.erase(0, 2);
    // Only a rooted path is kept once any drive letter has been dropped.
    if (!absolute.empty() && absolute.front() == '/') out.push_back(absolute);
  }
  return out;
}

bool VhdxReader::linkParent(const std::filesystem::path& path, const GeometryOverrides& overrides,
                            MessageSink& messages, Chain& chain) {
  auto fail = [&messages](const std::string& text) {
    messages.error(text);
    return false;
  };
  const std::string child = path.string();
  // The first link records the child's own identity, so a parent that is the child itself is
  // caught as a loop.
  if (chain.files.empty()) chain.files.push_back(fileId_);
  if (chain.depth >= kMaxParentDepth)
    return fail(child + ": the chain of differencing disks is more than " + std::to_string(kMaxParentDepth) +
                " deep; it is not read");
  // A locator problem is only a warning, since a parent given with --parent can still be used.
  if (!locatorProblem_.empty())
    facts_.diagnostics.push_back({Severity::Warning, child + ": " + locatorProblem_});

  Facts::Parent link;
  std::optional<Guid> linkage, linkage2;
  if (locator_) {
    // The parent matches when its DataWriteGuid equals either linkage GUID.
    linkage = guidFromLocatorText(locator_->value("parent_linkage"));
    linkage2 = guidFromLocatorText(locator_->value("parent_linkage2"));
  }
  if (linkage) link.expectedGuid = guidText(*linkage);

  // A parent the user gave is used in place of the locator's paths.
  const bool given = !overrides.parents.empty();
  // Only the first --parent is tried here; the rest are passed on to the grandparent and beyond
  // (--parent a --parent b: a for this disk, b for a's parent).
  const std::vector<std::filesystem::path> candidates =
      given ? std::vector<std::filesystem::path>{overrides.parents.front()} : locatorPaths(path);
  std::optional<std::filesystem::path> found;
  struct stat st {};
  for (const auto& candidate : candidates) {
    link.lookedFor.push_back(candidate.string());
    // Only a regular file: a locator may name anything, a device or a pipe among them.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      found = candidate;
      break;
    }
  }
  // The found path; otherwise the first path looked for; otherwise empty.
  link.path = found ? found->string() : link.lookedFor.empty() ? std::string() : link.lookedFor.front();
  // A parent that cannot be found still lets the open succeed: parent-backed reads give zeros and
  // fail, and missingParent() carries the message.
  if (!found) {
    std::string places;
    for (const auto& p : link.lookedFor) places += (places.empty() ? "" : ", ") + p;
    missingParent_ = child + " is a differencing disk and its parent disk cannot be found" +
                     (places.empty() ? std::string(" (its parent locator names no path)") : " (looked for " + places + ")") +
                     "; give it with --parent FILE";
    facts_.parents.push_back(link);
    return true;
  }

  const std::pair<uint64_t, uint64_t> id{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  if (std::find(chain.files.begin(), chain.files.end(), id) != chain.files.end())
    return fail(child + ": its parent " + found->string() +
                " is already a disk of this chain (the parents loop); it is not read");
  chain.files.push_back(id);
  ++chain.depth;

  GeometryOverrides upward;
  // Only ignoreLog and forceParent are carried upward; the parent's geometry comes from its own
  // file.
  upward.ignoreLog = overrides.ignoreLog;
  upward.forceParent = overrides.forceParent;
  if (given) upward.parents.assign(overrides.parents.begin() + 1, overrides.parents.end());
  parent_ = openInChain(*found, upward, messages, chain);
  if (!parent_) return fail(child + ": its parent disk " + found->string() + " cannot be read");
  const Facts& pf = parent_->facts();
  link.found = true;
  link.guid = pf.dataWriteGuid;

  const Guid parentGuid = parent_->header_.dataWriteGuid;
  if (!(linkage && *linkage == parentGuid) && !(linkage2 && *linkage2 == parentGuid)) {
    const std::string named = linkage ? "{" + guidText(*linkage) + "}" : std::string("no parent GUID");
    const std::string text = found->string() + " is not the parent " + child + " was made over: the child names " +
                             named + ", the parent's DataWriteGuid is {" + pf.dataWriteGuid + "}";
    if (!overrides.forceParent) return fail(text + "; --force-parent reads it all the same");
    facts_.diagnostics.push_back({Severity::Warning, text + "; read all the same (--force-parent)"});
  }
  // Compares the files' own values, not the overridden ones.
  if (pf.fileVirtualSize != facts_.fileVirtualSize || pf.fileLogicalSectorSize != facts_.fileLogicalSectorSize)
    return fail(child + " cannot be read over " + found->string() + ": the child is " +
                std::to_string(facts_.fileVirtualSize) + " bytes of " + std::to_string(facts_.fileLogicalSectorSize) +
                "-byte sectors, the parent " + std::to_string(pf.fileVirtualSize) + " bytes of " +
                std::to_string(pf.fileLogicalSectorSize) + "-byte sectors");

  facts_.parents.push_back(link);
  // Grandparents' links follow this one, so the list runs nearest parent first.
  facts_.parents.insert(facts_.parents.end(), pf.parents.begin(), pf.parents.end());
  for (const Diagnostic& d : pf.diagnostics)
    facts_.diagnostics.push_back({d.severity, d.text.rfind(found->string(), 0) == 0
                                                  ? d.text
                                                  : "parent " + found->string() + ": " + d.text});
  return true;
}

}  // namespace brindle
