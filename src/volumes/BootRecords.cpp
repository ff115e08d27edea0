/*
 * Recognises NTFS, FAT, exFAT, HFS+/HFSX and ext boot records, and reads MBR and GPT partition
 * entries from raw sector bytes. Each decoder reads little- or big-endian fields at fixed offsets
 * through a ByteReader, then checks r.ok() and range rules, and returns nothing (or an empty or
 * unused result) when the reader reports a failed read or a value is implausible. anyBootSector
 * combines the NTFS, FAT and exFAT checks, while extSuperblock narrows decodeExtSuperblock to the
 * copy of group 0.
 */
#include "volumes/BootRecords.h"

#include <algorithm>
#include <bit>

#include "base/ByteReader.h"
#include "base/TextCodec.h"

namespace brindle::boot {

namespace {

// Bounds-checked comparison: it is false when the span is too short. For example, "NTFS" at offset
// 3 needs at least 7 bytes.
bool textAt(std::span<const uint8_t> s, size_t at, std::string_view t) {
  return s.size() >= at + t.size() && std::equal(t.begin(), t.end(), s.begin() + static_cast<long>(at));
}

}  // namespace

std::optional<NtfsBoot> ntfsBootSector(std::span<const uint8_t> sector) {
  ByteReader r(sector);
  const uint16_t bytesPerSector = r.le16(11);
  // The accepted sector sizes are 512, 1024, 2048 and 4096: powers of two within 512 to 4096.
  if (!textAt(sector, 3, "NTFS") || bytesPerSector < 512 || bytesPerSector > 4096 ||
      !std::has_single_bit(bytesPerSector))
    return std::nullopt;
  // The result is kept only if every read, including the 64-bit little-endian value at offset 40,
  // succeeded.
  NtfsBoot b{r.le64(40), bytesPerSector};
  return r.ok() ? std::optional(b) : std::nullopt;
}

std::optional<FatBootSector> fatBootSector(std::span<const uint8_t> sector) {
  ByteReader r(sector);
  const uint8_t j0 = r.u8(0);
  // The first byte must be a short jump (EB, with 90 at offset 2) or a near jump (E9); either this
  // or the 55 AA signature at 510 is enough.
  const bool jump = (j0 == 0xEB && r.u8(2) == 0x90) || j0 == 0xE9;
  const bool signature = r.u8(510) == 0x55 && r.u8(511) == 0xAA;
  FatBootSector b;
  b.bytesPerSector = r.le16(11);
  b.sectorsPerCluster = r.u8(13);
  b.reservedSectors = r.le16(14);
  b.numberOfFats = r.u8(16);
  b.rootEntryCount = r.le16(17);
  const uint16_t total16 = r.le16(19);
  b.media = r.u8(21);
  b.fatSize16 = r.le16(22);
  // The 16-bit total is used unless it is zero. For example, with total16 = 0 and 1,000,000 at
  // offset 32, totalSectors is 1,000,000.
  b.totalSectors = total16 ? total16 : r.le32(32);
  b.fatSize32 = r.le32(36);
  b.rootCluster = r.le32(44);
  // All fields are read first, so one r.ok() check covers every read before the range rules run.
  if (!r.ok() || !(jump || signature)) return std::nullopt;
  if (b.bytesPerSector < 512 || b.bytesPerSector > 4096 || !std::has_single_bit(b.bytesPerSector)) return std::nullopt;
  if (b.sectorsPerCluster == 0 || !std::has_single_bit(b.sectorsPerCluster)) return std::nullopt;
  if (b.reservedSectors < 1 || b.numberOfFats < 1 || b.numberOfFats > 4) return std::nullopt;
  // The media byte must be F0 or from F8 to FF.
  if (b.media != 0xF0 && b.media < 0xF8) return std::nullopt;
  if (b.fatSectors() == 0 || b.totalSectors == 0) return std::nullopt;
  // A nonzero 16-bit FAT size marks the FAT12/16 layout, which needs a nonzero root entry count.
  if (b.fatSize16 != 0 && b.rootEntryCount == 0) return std::nullopt;
  return b;
}

std::optional<ExfatBootSector> exfatBootSector(std::span<const uint8_t> sector) {
  // The whole sector of kSector bytes must be present, as well as the "EXFAT" name at offset 3.
  if (sector.size() < kSector || !textAt(sector, 3, "EXFAT")) return std::nullopt;
  ByteReader r(sector);
  ExfatBootSector b;
  b.volumeLength = r.le64(72);
  b.fatOffset = r.le32(80);
  b.fatLength = r.le32(84);
  b.heapOffset = r.le32(88);
  b.clusterCount = r.le32(92);
  b.rootCluster = r.le32(96);
  b.bytesPerSectorShift = r.u8(108);
  b.sectorsPerClusterShift = r.u8(109);
  // A sector shift of 9 to 12 means 512 to 4096 bytes; the sum of both shifts is capped at 25, so
  // a cluster is at most 32 MiB. For example, 9 + 8 = 17 gives 128 KiB.
  if (!r.ok() || b.bytesPerSectorShift < 9 || b.bytesPerSectorShift > 12 ||
      b.bytesPerSectorShift + b.sectorsPerClusterShift > 25)
    return std::nullopt;
  return b;
}

std::optional<HfsPlusHeader> hfsPlusHeader(std::span<const uint8_t> sector) {
  ByteReader r(sector);
  // "H+" (version 4) or "HX" (HFSX, version 5): the same structures.
  if (r.u8(0) != 'H' || (r.u8(1) != '+' && r.u8(1) != 'X') || r.u8(2) != 0) return std::nullopt;
  // The first factor is widened to 64 bits before multiplying, so a product such as 4096 ×
  // 4,000,000,000 does not overflow.
  HfsPlusHeader h{uint64_t{r.be32(40)} * r.be32(44)};
  return r.ok() ? std::optional(h) : std::nullopt;
}

// Superblock fields (the ext4 disk layout).
namespace ext {
// Byte offsets of the fields inside the superblock.
constexpr size_t kInodesCount = 0x00, kBlocksCountLo = 0x04, kFirstDataBlock = 0x14, kLogBlockSize = 0x18,
                 kBlocksPerGroup = 0x20, kInodesPerGroup = 0x28, kMagic = 0x38, kRevLevel = 0x4C, kInodeSize = 0x58,
                 kBlockGroupNr = 0x5A, kFeatureIncompat = 0x60, kFeatureRoCompat = 0x64, kDescSize = 0xFE,
                 kFirstMetaBg = 0x104, kBlocksCountHi = 0x150;
constexpr uint16_t kMagicValue = 0xEF53;
constexpr uint32_t kIncompatFiletype = 0x0002, kIncompatMetaBg = 0x0010, kIncompat64Bit = 0x0080;
constexpr uint32_t kRoCompatGdtCsum = 0x0010, kRoCompatMetadataCsum = 0x0400;
constexpr uint32_t kOriginalInodeSize = 128, kDescSize32 = 32, kDescSize64 = 64;
}  // namespace ext

bool ExtSuperblock::fileTypes() const { return incompat & ext::kIncompatFiletype; }
bool ExtSuperblock::metaBg() const { return incompat & ext::kIncompatMetaBg; }
bool ExtSuperblock::groupChecksums() const { return roCompat & (ext::kRoCompatGdtCsum | ext::kRoCompatMetadataCsum); }

std::optional<ExtSuperblock> decodeExtSuperblock(std::span<const uint8_t> bytes) {
  ByteReader r(bytes);
  if (r.le16(ext::kMagic) != ext::kMagicValue) return std::nullopt;
  ExtSuperblock s;
  const uint32_t logBlock = r.le32(ext::kLogBlockSize);
  // The shift stays within 0 to 6, so blockSize is 1024 to 65536 (1024 << 6).
  if (logBlock > 6) return std::nullopt;  // 64 KiB is the largest block mke2fs makes
  s.blockSize = 1024u << logBlock;
  s.inodesCount = r.le32(ext::kInodesCount);
  s.blocksCount = r.le32(ext::kBlocksCountLo);
  s.firstDataBlock = r.le32(ext::kFirstDataBlock);
  s.blocksPerGroup = r.le32(ext::kBlocksPerGroup);
  s.inodesPerGroup = r.le32(ext::kInodesPerGroup);
  // Revision 0 superblocks have fixed 128-byte inodes; later revisions store the inode size.
  s.inodeSize = r.le32(ext::kRevLevel) == 0 ? ext::kOriginalInodeSize : r.le16(ext::kInodeSize);
  s.groupNumber = r.le16(ext::kBlockGroupNr);
  s.incompat = r.le32(ext::kFeatureIncompat);
  s.roCompat = r.le32(ext::kFeatureRoCompat);
  s.firstMetaBg = r.le32(ext::kFirstMetaBg);
  s.descSize = ext::kDescSize32;
  // Only with the 64-bit feature are the high 32 bits of the block count and a descriptor size
  // read; otherwise descriptors stay 32 bytes.
  if (s.incompat & ext::kIncompat64Bit) {
    s.blocksCount |= static_cast<uint64_t>(r.le32(ext::kBlocksCountHi)) << 32;
    const uint32_t d = r.le16(ext::kDescSize);
    // s_desc_size is a power of two from 64 up to a block; 0 means 32.
    if (d != 0) {
      if (d < ext::kDescSize64 || d > s.blockSize || !std::has_single_bit(d)) return std::nullopt;
      s.descSize = d;
    }
  }
  // One check after all reads; the range rules below use the decoded values.
  if (!r.ok()) return std::nullopt;
  const uint64_t bitsPerBlock = uint64_t{8} * s.blockSize;
  if (s.inodeSize < ext::kOriginalInodeSize || s.inodeSize > s.blockSize || !std::has_single_bit(s.inodeSize))
    return std::nullopt;
  // A group's block bitmap is one block, so a group holds at most 8 × blockSize blocks or inodes;
  // for example, 32768 with 4096-byte blocks.
  if (s.blocksPerGroup == 0 || s.blocksPerGroup > bitsPerBlock) return std::nullopt;
  if (s.inodesPerGroup == 0 || s.inodesPerGroup > bitsPerBlock) return std::nullopt;
  // firstDataBlock must be 0 or 1 and below blocksCount, which also keeps the subtraction on the
  // groups line from wrapping.
  if (s.firstDataBlock >= s.blocksCount || s.firstDataBlock > 1) return std::nullopt;
  // This keeps blocksCount × blockSize, the volume size in bytes, within 64 bits.
  if (s.blocksCount > UINT64_MAX / s.blockSize) return std::nullopt;
  // Rounds up. For example, 100000 blocks, first data block 0 and 32768 per group give (100000 +
  // 32767) / 32768 = 4 groups.
  const uint64_t groups = (s.blocksCount - s.firstDataBlock + s.blocksPerGroup - 1) / s.blocksPerGroup;
  if (groups == 0 || groups > UINT32_MAX) return std::nullopt;
  s.groupCount = static_cast<uint32_t>(groups);
  // mke2fs gives every group the same number of inodes.
  if (s.inodesCount == 0 || static_cast<uint64_t>(s.inodesCount) > groups * s.inodesPerGroup) return std::nullopt;
  return s;
}

std::optional<ExtSuperblock> extSuperblock(std::span<const uint8_t> sector) {
  auto s = decodeExtSuperblock(sector);
  // Only the primary superblock, which records group 0, is accepted; a backup copy from another
  // group is rejected.
  if (!s || s->groupNumber != 0) return std::nullopt;
  return s;
}

bool anyBootSector(std::span<const uint8_t> sector) {
  return ntfsBootSector(sector) || fatBootSector(sector) || exfatBootSector(sector);
}

// Reads the four 16-byte partition entries from offset 446, taking the byte at +4 and the 32-bit
// values at +8 and +12 of each entry.
std::vector<MbrEntry> mbrEntries(std::span<const uint8_t> sector) {
  ByteReader r(sector);
  std::vector<MbrEntry> out;
  for (size_t i = 0; i < 4; ++i) {
    const size_t at = 446 + i * 16;
    out.push_back({r.u8(at + 4), r.le32(at + 8), r.le32(at + 12)});
  }
  // If any read fails, the result is an empty vector, never a partial table.
  if (!r.ok()) out.clear();
  return out;
}

bool hasGptSignature(std::span<const uint8_t> sector1) { return textAt(sector1, 0, "EFI PART"); }

std::optional<GptHeader> gptHeader(std::span<const uint8_t> sector1) {
  ByteReader r(sector1);
  // Reads the 64-bit value at 72 and the 32-bit values at 80 and 84 without checking the
  // signature; hasGptSignature does that check separately.
  GptHeader h{r.le64(72), r.le32(80), r.le32(84)};
  if (!r.ok()) return std::nullopt;
  return h;
}

GptEntry gptEntry(std::span<const uint8_t> entry) {
  ByteReader r(entry);
  GptEntry e;
  const auto type = r.bytes(0, 16);
  // An all-zero 16-byte type field marks the entry as unused, and so does a field shorter than 16
  // bytes.
  e.unused = type.size() != 16 || std::all_of(type.begin(), type.end(), [](uint8_t b) { return b == 0; });
  e.startLba = r.le64(32);
  e.endLba = r.le64(40);
  // The name is 72 bytes at offset 56, which is 36 UTF-16LE code units.
  e.name = text::utf16le(r.bytes(56, 72));
  // Any failed read marks the whole entry as unused, so partly read entries are skipped.
  if (!r.ok()) e.unused = true;
  return e;
}

}  // namespace brindle::boot
