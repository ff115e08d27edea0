#include "volumes/BootRecords.h"

#include <algorithm>
#include <bit>

#include "fs/common/ByteReader.h"
#include "fs/common/TextCodec.h"

namespace brindle::boot {

namespace {

bool fatFamilyJump(ByteReader& r) {
  const uint8_t b1 = r.u8(1);
  return r.u8(0) == 0xEB && (b1 == 0x3C || b1 == 0x58 || b1 == 0x76);
}

bool textAt(std::span<const uint8_t> s, size_t at, std::string_view t) {
  return s.size() >= at + t.size() && std::equal(t.begin(), t.end(), s.begin() + static_cast<long>(at));
}

}  // namespace

std::optional<NtfsBoot> ntfsBootSector(std::span<const uint8_t> sector, bool requireOemName) {
  ByteReader r(sector);
  if (r.u8(0) != 0xEB || r.u8(1) != 0x52 || r.le16(11) != 512) return std::nullopt;
  if (requireOemName && !textAt(sector, 3, "NTFS")) return std::nullopt;
  NtfsBoot b{r.le64(40)};
  return r.ok() ? std::optional(b) : std::nullopt;
}

const char* fatName(FatKind kind) {
  switch (kind) {
    case FatKind::Fat12: return "FAT12";
    case FatKind::Fat16: return "FAT16";
    case FatKind::Fat32: return "FAT32";
  }
  return "FAT";
}

std::optional<FatBoot> fatBootSector(std::span<const uint8_t> sector) {
  ByteReader r(sector);
  const bool jump = (r.u8(0) == 0xEB && r.u8(2) == 0x90) || r.u8(0) == 0xE9;
  const uint16_t bps = r.le16(11);
  const uint8_t spc = r.u8(13);
  const uint16_t reserved = r.le16(14);
  const uint8_t fats = r.u8(16);
  const uint16_t rootEntries = r.le16(17);
  const uint16_t total16 = r.le16(19);
  const uint16_t fatSize16 = r.le16(22);
  const uint32_t total32 = r.le32(32);
  const uint32_t fatSize32 = r.le32(36);
  const bool signature = r.u8(510) == 0x55 && r.u8(511) == 0xAA;
  if (!r.ok() || !jump || !signature) return std::nullopt;
  if (bps < 512 || bps > 4096 || !std::has_single_bit(bps)) return std::nullopt;
  if (spc == 0 || !std::has_single_bit(spc)) return std::nullopt;
  if (reserved < 1 || fats < 1 || fats > 2) return std::nullopt;

  FatBoot b;
  b.bytesPerSector = bps;
  b.totalSectors = total16 ? total16 : total32;
  const uint64_t fatSize = fatSize16 ? fatSize16 : fatSize32;
  const uint64_t rootSectors = (uint64_t{rootEntries} * 32 + bps - 1) / bps;
  const uint64_t meta = reserved + fats * fatSize + rootSectors;
  b.clusters = b.totalSectors > meta ? (b.totalSectors - meta) / spc : 0;
  b.kind = fatSize16 == 0 ? FatKind::Fat32 : b.clusters < 4085 ? FatKind::Fat12 : FatKind::Fat16;
  return b;
}

std::optional<ExfatBoot> exfatBootSector(std::span<const uint8_t> sector) {
  ByteReader r(sector);
  if (!fatFamilyJump(r) || !textAt(sector, 3, "EXFA")) return std::nullopt;
  ExfatBoot b;
  b.volumeLength = r.le64(72);
  const uint8_t shift = r.u8(108);
  b.bytesPerSector = shift >= 9 && shift <= 12 ? 1u << shift : 512;
  return r.ok() ? std::optional(b) : std::nullopt;
}

std::optional<HfsPlusHeader> hfsPlusHeader(std::span<const uint8_t> sector) {
  ByteReader r(sector);
  if (r.u8(0) != 'H' || r.u8(1) != '+' || r.u8(2) != 0) return std::nullopt;
  HfsPlusHeader h{uint64_t{r.be32(40)} * r.be32(44)};
  return r.ok() ? std::optional(h) : std::nullopt;
}

std::optional<ExtSuperblock> extSuperblock(std::span<const uint8_t> sector) {
  ByteReader r(sector);
  const uint32_t inodes = r.le32(0);
  uint64_t blocks = r.le32(4);
  const uint32_t logBlock = r.le32(24);
  const uint16_t magic = r.le16(56);
  const uint16_t group = r.le16(90);
  const uint32_t incompat = r.le32(96);
  if (incompat & 0x80) blocks |= uint64_t{r.le32(0x150)} << 32;  // 64bit: blocks count high bits
  if (!r.ok() || magic != 0xEF53 || logBlock > 6 || blocks == 0 || inodes == 0 || group != 0) return std::nullopt;
  const uint64_t blockSize = uint64_t{1024} << logBlock;
  if (blocks > UINT64_MAX / blockSize) return std::nullopt;
  return ExtSuperblock{blocks * blockSize};
}

bool anyBootSector(std::span<const uint8_t> sector) {
  return ntfsBootSector(sector) || fatBootSector(sector) || exfatBootSector(sector);
}

std::vector<MbrEntry> mbrEntries(std::span<const uint8_t> sector) {
  ByteReader r(sector);
  std::vector<MbrEntry> out;
  for (size_t i = 0; i < 4; ++i) {
    const size_t at = 446 + i * 16;
    out.push_back({r.u8(at + 4), r.le32(at + 8), r.le32(at + 12)});
  }
  if (!r.ok()) out.clear();
  return out;
}

bool hasGptSignature(std::span<const uint8_t> sector1) { return textAt(sector1, 0, "EFI PART"); }

std::optional<GptHeader> gptHeader(std::span<const uint8_t> sector1) {
  ByteReader r(sector1);
  GptHeader h{r.le64(72), r.le32(80), r.le32(84)};
  if (!r.ok()) return std::nullopt;
  return h;
}

GptEntry gptEntry(std::span<const uint8_t> entry) {
  ByteReader r(entry);
  GptEntry e;
  const auto type = r.bytes(0, 16);
  e.unused = type.size() != 16 || std::all_of(type.begin(), type.end(), [](uint8_t b) { return b == 0; });
  e.startLba = r.le64(32);
  e.endLba = r.le64(40);
  e.name = text::utf16le(r.bytes(56, 72));
  if (!r.ok()) e.unused = true;
  return e;
}

}  // namespace brindle::boot
