/*
 * Opens a VHDX container read-only and serves reads of its virtual disk through the block
 * allocation table. open reads the region table (the primary, else the backup), finds the BAT and
 * metadata regions, takes block size, flags, virtual size and logical sector size from metadata
 * unless the user overrides them, and decodes the BAT into blockTable. seek and read share
 * currentPosition and blockPresent: seek sets the position, and read serves stretches from it, by
 * pread or by zero fill, moving forward in whole sectors. locateSector maps a sector in
 * kSectorSize units to its file offset for read, seek and mapStretch. Each of these relies on a
 * successful open first.
 */
#include "disk/FileReadSeekVHDX.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "disk/VhdxDecode.h"
#include "fs/common/ByteReader.h"

namespace brindle {

using namespace vhdx;

namespace {

bool endsWithVhdx(const std::string& p) {
  if (p.size() < 4) return true;  // too short to judge: let it pass
  std::string tail = p.substr(p.size() - 4);
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
  return tail == "vhdx";
}

std::string describeCount(const char* what, uint64_t count) {
  return std::string(what) + " corrupt: " + std::to_string(count) + " entries (at most 2047)";
}

}  // namespace

bool FileReadSeekVHDX::Facts::differencing() const { return (fileParameterFlags & kFlagHasParent) != 0; }

FileReadSeekVHDX::~FileReadSeekVHDX() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileReadSeekVHDX::fail(const std::string& text) {
  report(text);
  return false;
}

// Loops because pread may return fewer bytes than asked. EINTR is retried, while an error or a
// return of 0 (end of file) gives false. Offsets beyond off_t's range are refused before the cast.
bool FileReadSeekVHDX::readExact(uint64_t offset, void* out, size_t length) const {
  auto* p = static_cast<uint8_t*>(out);
  while (length > 0) {
    if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return false;
    const ssize_t got = ::pread(fd_, p, length, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    offset += static_cast<uint64_t>(got);
    length -= static_cast<size_t>(got);
  }
  return true;
}

bool FileReadSeekVHDX::open(const std::filesystem::path& path, const GeometryOverrides& overrides,
                            uint64_t& totalSectors) {
  if (!endsWithVhdx(path.string())) return fail("not a vhd file");

  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) return fail("invalid handle ...");
  // containerFileSize is the bound that the BAT region is checked against below.
  containerFileSize = static_cast<uint64_t>(st.st_size);

  uint8_t version[2] = {};
  // When this read fails, facts_.version is left untouched and open goes on.
  if (readExact(kHeader1Offset + kHeaderVersionField, version, 2)) facts_.version = ByteReader(version).le16(0);

  // Region table: the primary unless it is unsigned or lists fewer than two
  // regions; the backup is then taken as it stands.
  uint8_t header[kRegionHeaderSize] = {};
  uint64_t tableAt = kRegionTablePrimary;
  // The result of this read is not tested: header starts zeroed, and the decoded signature and
  // count decide whether the backup is used.
  readExact(tableAt, header, sizeof header);
  RegionTableHeader rh = decodeRegionHeader(header);
  if (!rh.signatureOk || rh.entryCount < 2) {
    tableAt = kRegionTableBackup;
    facts_.usedBackupRegionTable = true;
    // Cleared so that bytes left from the primary cannot mix into a short read of the backup.
    std::memset(header, 0, sizeof header);
    readExact(tableAt, header, sizeof header);
    rh = decodeRegionHeader(header);
  }
  // Tested again after a switch to the backup: a backup with fewer than two entries also ends
  // open.
  if (rh.entryCount < 2) return fail("Region entry corrupt");
  if (rh.entryCount > kMaxRegionEntries) return fail(describeCount("Region table", rh.entryCount));
  std::vector<uint8_t> raw(size_t{rh.entryCount} * kRegionEntrySize);
  if (!readExact(tableAt + kRegionHeaderSize, raw.data(), raw.size())) return fail("Region entry corrupt");
  const std::vector<RegionEntry> regions = decodeRegionEntries(raw, rh.entryCount);

  // Regions by GUID; by position (BAT first, metadata second) only where a
  // GUID is missing from a damaged table.
  const auto batByGuid = findRegion(regions, kBatRegion);
  const auto metaByGuid = findRegion(regions, kMetadataRegion);
  facts_.regionsByGuid = batByGuid && metaByGuid;
  // Positional fallback. If only metadata is found by GUID, at index 0, the BAT is taken as index
  // 1. If neither is found, the BAT is 0 and metadata is 1. If only the BAT is found, at index 1,
  // metadata becomes 0.
  const size_t batIndex = batByGuid.value_or(metaByGuid == 0u ? 1 : 0);
  const size_t metaIndex = metaByGuid.value_or(batIndex == 1 ? 0 : 1);

  // Metadata table and its three items.
  uint64_t metaAt = regions[metaIndex].fileOffset;
  // A header that cannot be read counts as 0 items.
  auto countAt = [&](uint64_t at) -> uint32_t {
    uint8_t mh[kMetadataHeaderSize] = {};
    return readExact(at, mh, sizeof mh) ? decodeMetadataEntryCount(mh) : 0;
  };
  auto entriesAt = [&](uint64_t at, uint32_t count) {
    std::vector<uint8_t> bytes(size_t{count} * kMetadataEntrySize);
    const bool whole = readExact(at + kMetadataHeaderSize, bytes.data(), bytes.size());
    // A short read yields no entries at all rather than a partial list.
    return whole ? decodeMetadataEntries(bytes, count) : std::vector<MetadataEntry>{};
  };
  uint32_t itemCount = countAt(metaAt);
  std::vector<MetadataEntry> items;
  std::optional<size_t> params, size, sector;
  // Items are looked up by GUID only when the count is in range. Otherwise items stays empty and
  // the positional path below runs.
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
    if (itemCount > kMaxMetadataEntries) return fail(describeCount("Metadata table", itemCount));
    items = entriesAt(metaAt, itemCount);
    // Positions 0, 1 and 2 stand for file parameters, virtual size and logical sector size.
    // Entries the table lacks stay unset, so their bytes below remain zero.
    params = items.size() > 0 ? std::optional<size_t>(0) : std::nullopt;
    size = items.size() > 1 ? std::optional<size_t>(1) : std::nullopt;
    sector = items.size() > 2 ? std::optional<size_t>(2) : std::nullopt;
  }
  auto itemBytes = [&](std::optional<size_t> index, uint8_t* out, size_t n) {
    // A missing item, or one whose read fails, leaves its buffer zeroed. The block-size and
    // sector-size checks below catch zeros in those two.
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

  // The user's geometry wins over the container's.
  facts_.virtualSize = overrides.diskSize ? overrides.diskSize : facts_.fileVirtualSize;
  facts_.logicalSectorSize = overrides.logicalSectorSize ? overrides.logicalSectorSize : facts_.fileLogicalSectorSize;
  facts_.blockSize = overrides.blockSize ? overrides.blockSize : facts_.fileBlockSize;
  // Blocks are mapped in kSectorSize units, so the block size must be a whole, nonzero multiple of
  // kSectorSize; after this check sectorsPerBlock is at least 1.
  if (facts_.blockSize < kSectorSize || facts_.blockSize % kSectorSize != 0)
    return fail("Invalid block size: " + std::to_string(facts_.blockSize) + " bytes");
  if (facts_.logicalSectorSize == 0) return fail("Invalid logical sector size: 0 bytes");
  sectorsPerBlock = facts_.blockSize / kSectorSize;
  facts_.chunkRatio = chunkRatio(facts_.logicalSectorSize, facts_.blockSize);
  // totalSectors counts kSectorSize units, the unit seek and read use, not logical sectors.
  totalSectors = facts_.virtualSize / kSectorSize;

  // Block allocation table: whole 8-byte entries, never past the file's end.
  const RegionEntry& batRegion = regions[batIndex];
  // Rounded up to whole 8-byte entries: a length of 20 reads 24 bytes.
  const uint64_t batBytes = (uint64_t{batRegion.length} + 7) / 8 * 8;
  if (!rangeFits(batRegion.fileOffset, batBytes, containerFileSize))
    return fail("Block allocation table lies beyond the end of the file");
  std::vector<uint8_t> bat(batBytes);
  if (!readExact(batRegion.fileOffset, bat.data(), bat.size()))
    return fail("Block allocation table cannot be read");
  blockTable = decodeBat(bat, facts_.chunkRatio);
  return true;
}

bool FileReadSeekVHDX::sectorOf(int64_t position, uint64_t& sector) const {
  int64_t v = 0;
  // baseOffset shifts every position; a sum that overflows or is negative maps to no sector.
  if (__builtin_add_overflow(position, baseOffset, &v) || v < 0) return false;
  sector = static_cast<uint64_t>(v) / kSectorSize;
  return true;
}

bool FileReadSeekVHDX::locateSector(uint64_t sector, bool& present, uint64_t& fileOffset) const {
  if (sectorsPerBlock == 0) return false;
  // Example: with 4096 sectors per block, sector 10000 lies in block 2, at sector 1808 within it.
  const uint64_t b = sector / sectorsPerBlock;
  const uint64_t r = sector % sectorsPerBlock;
  if (b >= blockTable.size()) return false;
  const uint64_t entry = blockTable[b];
  // These two entry values are both taken as not present, and such a sector reads as zeros.
  present = entry != 0 && entry != 0xFFFFFFFFu;
  fileOffset = 0;
  if (!present) return true;
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<off_t>::max());
  if (entry + r > limit / kSectorSize) {  // beyond any file: nothing to read there
    present = false;
    return false;
  }
  // An entry holds the block's start in kSectorSize units. The bound test above keeps this product
  // within off_t.
  fileOffset = (entry + r) * kSectorSize;
  return true;
}

// The whence argument is ignored, so position is always absolute. currentPosition is stored even
// when the position cannot be mapped, and a read from there then returns zeros and false.
bool FileReadSeekVHDX::seek(int64_t position, int) {
  currentPosition = position;
  uint64_t sector = 0, fileOffset = 0;
  bool present = false;
  if (!sectorOf(position, sector)) {
    blockPresent = false;
    return false;
  }
  if (sectorsPerBlock == 0 || sector / sectorsPerBlock >= blockTable.size()) return false;
  const bool ok = locateSector(sector, present, fileOffset);
  blockPresent = present;
  return ok;
}

// An absent block returns true with zeros, since nothing was lost. A sector that cannot be mapped,
// or a short pread, returns false with zeros.
bool FileReadSeekVHDX::deliver(uint64_t sector, uint8_t* out, uint64_t length) {
  bool present = false;
  uint64_t fileOffset = 0;
  if (!locateSector(sector, present, fileOffset)) {
    std::memset(out, 0, length);
    return false;
  }
  if (!present) {
    std::memset(out, 0, length);
    return true;
  }
  if (readExact(fileOffset, out, length)) return true;
  std::memset(out, 0, length);  // a block pointing past the file's end
  return false;
}

// Delivers exactly what mapping every sector on its own would, but serves each
// stretch inside one block with a single pread (or memset when absent).
bool FileReadSeekVHDX::read(void* buffer, uint64_t size) {
  auto* out = static_cast<uint8_t*>(buffer);
  uint64_t left = size;
  uint64_t sector = 0;
  if (!sectorOf(currentPosition, sector) || sectorsPerBlock == 0) {
    std::memset(out, 0, size);
    return false;
  }
  bool ok = true;
  while (left > 0) {
    // Past the block table nothing is delivered: those bytes read as zeros.
    if (sector / sectorsPerBlock >= blockTable.size()) {
      std::memset(out, 0, left);
      return false;
    }
    // The rest of this block at once, a part sector at the end included;
    // the position moves by whole sectors only.
    const uint64_t inBlock = (sectorsPerBlock - sector % sectorsPerBlock) * kSectorSize;
    const uint64_t n = std::min(left, inBlock);
    // deliver runs before the && so every stretch is still filled; one failed stretch makes the
    // whole read false.
    ok = deliver(sector, out, n) && ok;
    out += n;
    left -= n;
    sector += n / kSectorSize;
    // A part sector at the end is delivered but not counted, so the next read starts again at the
    // beginning of that sector.
    currentPosition += static_cast<int64_t>(n / kSectorSize * kSectorSize);
  }
  uint64_t ignored = 0;
  bool present = false;
  // blockPresent is refreshed for the sector now under the position. Past the block table, it
  // keeps its old value.
  if (locateSector(sector, present, ignored)) blockPresent = present;
  return ok;
}

bool FileReadSeekVHDX::mapStretch(int64_t position, uint64_t maxLength, Stretch& out) const {
  uint64_t sector = 0;
  if (!sectorOf(position, sector) || !locateSector(sector, out.present, out.fileOffset)) return false;
  // The stretch is cut at the block's end; the next block is mapped through its own BAT entry and
  // may be absent.
  const uint64_t inBlock = (sectorsPerBlock - sector % sectorsPerBlock) * uint64_t{kSectorSize};
  out.length = std::min(maxLength, inBlock);
  return true;
}

}  // namespace brindle
