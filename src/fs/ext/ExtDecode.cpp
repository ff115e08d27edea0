#include "fs/ext/ExtDecode.h"

#include "base/ByteReader.h"
#include "base/TextCodec.h"
#include "fs/ext/ExtLayout.h"

namespace brindle::extfs {

using namespace ext_layout;

GroupDescriptor decodeGroupDescriptor(std::span<const uint8_t> bytes, uint32_t descSize) {
  ByteReader r(bytes);
  GroupDescriptor g;
  g.blockBitmap = r.le32(kGdBlockBitmapLo);
  g.inodeBitmap = r.le32(kGdInodeBitmapLo);
  g.inodeTable = r.le32(kGdInodeTableLo);
  g.flags = r.le16(kGdFlags);
  g.itableUnused = r.le16(kGdItableUnusedLo);
  if (descSize >= kDescSize64) {
    g.blockBitmap |= static_cast<uint64_t>(r.le32(kGdBlockBitmapHi)) << 32;
    g.inodeBitmap |= static_cast<uint64_t>(r.le32(kGdInodeBitmapHi)) << 32;
    g.inodeTable |= static_cast<uint64_t>(r.le32(kGdInodeTableHi)) << 32;
    g.itableUnused |= static_cast<uint32_t>(r.le16(kGdItableUnusedHi)) << 16;
  }
  return g;
}

namespace {
// A 32-bit time with its extra word: two epoch bits above the sign-extended
// seconds, nanoseconds in the upper 30 bits.
Timestamp timeOf(uint32_t seconds, std::optional<uint32_t> extra) {
  Timestamp t{static_cast<int32_t>(seconds), 0};
  if (extra) {
    t.seconds += static_cast<int64_t>(*extra & 3) << 32;
    t.nanos = (*extra >> 2) < 1000000000u ? *extra >> 2 : 0;
  }
  return t;
}
}  // namespace

Inode decodeInode(std::span<const uint8_t> bytes) {
  ByteReader r(bytes);
  Inode n;
  n.mode = r.le16(kInMode);
  n.links = r.le16(kInLinksCount);
  n.size = r.le32(kInSizeLo) | static_cast<uint64_t>(r.le32(kInSizeHigh)) << 32;
  n.flags = r.le32(kInFlags);
  n.blocksLo = r.le32(kInBlocksLo);
  n.fileAcl = r.le32(kInFileAclLo);
  const auto block = r.bytes(kInBlock, kInBlockSize);
  std::copy(block.begin(), block.end(), n.block.begin());
  // Fields past 128 bytes exist when i_extra_isize covers them.
  const uint32_t end = bytes.size() > kInodeBaseSize ? kInodeBaseSize + r.le16(kInExtraIsize) : kInodeBaseSize;
  auto extra = [&](uint32_t off) -> std::optional<uint32_t> {
    if (off + 4 > end || off + 4 > bytes.size()) return std::nullopt;
    return r.le32(off);
  };
  n.accessed = timeOf(r.le32(kInAtime), extra(kInAtimeExtra));
  n.changed = timeOf(r.le32(kInCtime), extra(kInCtimeExtra));
  n.modified = timeOf(r.le32(kInMtime), extra(kInMtimeExtra));
  if (const auto crtime = extra(kInCrtime)) n.created = timeOf(*crtime, extra(kInCrtimeExtra));
  return n;
}

std::optional<ExtentNode> decodeExtentNode(std::span<const uint8_t> bytes) {
  ByteReader r(bytes);
  if (r.le16(kEhMagic) != kExtentMagic || !r.ok()) return std::nullopt;
  const uint16_t entries = r.le16(kEhEntries);
  const uint16_t max = r.le16(kEhMax);
  ExtentNode node;
  node.depth = r.le16(kEhDepth);
  if (entries > max || !rangeFits(kExtentEntrySize, uint64_t{entries} * kExtentEntrySize, bytes.size()) ||
      node.depth > kMaxExtentDepth)
    return std::nullopt;
  for (uint32_t i = 0; i < entries; ++i) {
    const size_t at = kExtentEntrySize * (i + 1);
    if (node.depth == 0) {
      Extent e;
      e.logical = r.le32(at + kEeBlock);
      const uint16_t len = r.le16(at + kEeLen);
      e.unwritten = len > kMaxInitLength;
      e.length = e.unwritten ? len - kMaxInitLength : len;
      e.physical = r.le32(at + kEeStartLo) | static_cast<uint64_t>(r.le16(at + kEeStartHi)) << 32;
      node.extents.push_back(e);
    } else {
      ExtentIndex x;
      x.logical = r.le32(at + kEiBlock);
      x.child = r.le32(at + kEiLeafLo) | static_cast<uint64_t>(r.le16(at + kEiLeafHi)) << 32;
      node.indexes.push_back(x);
    }
  }
  return node;
}

uint32_t recordLength(uint16_t stored, uint32_t blockSize) {
  if (blockSize >= 65536 && (stored == 0 || stored == 65535)) return 65536;
  return stored;
}

void forEachDirEntry(std::span<const uint8_t> block, bool fileTypes, const std::function<void(const DirEntry&)>& found) {
  ByteReader r(block);
  const uint32_t size = static_cast<uint32_t>(block.size());
  for (uint32_t off = 0; rangeFits(off, kDeMinRecLen, size);) {
    const uint32_t recLen = recordLength(r.le16(off + kDeRecLen), size);
    const uint32_t nameLen = fileTypes ? r.u8(off + kDeNameLen) : r.le16(off + kDeNameLen);
    if (recLen < kDeMinRecLen || recLen % 4 != 0 || !rangeFits(off, recLen, size) || kDeName + nameLen > recLen) return;
    DirEntry e;
    e.inode = r.le32(off + kDeInode);
    e.fileType = fileTypes ? r.u8(off + kDeFileType) : 0;
    e.name = block.subspan(off + kDeName, nameLen);
    if (e.inode != 0 && nameLen != 0) found(e);
    off += recLen;
  }
}

std::string nameText(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const uint8_t b = bytes[i];
    size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    bool good = n != 0 && i + n <= bytes.size();
    for (size_t k = 1; good && k < n; ++k) {
      good = (bytes[i + k] & 0xC0) == 0x80;
      c = (c << 6) | (bytes[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    good = good && c >= kLeast[n] && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
    if (!good) {
      text::appendUtf8(out, 0xFFFD);
      ++i;
      continue;
    }
    for (size_t k = 0; k < n; ++k) out.push_back(static_cast<char>(bytes[i + k]));
    i += n;
  }
  return out;
}

std::string permissionLetters(uint16_t mode) {
  static constexpr struct {
    uint16_t bit;
    const char* text;
  } kLetters[] = {{0x001, "-OE"}, {0x002, "-OW"}, {0x004, "-OR"}, {0x008, "-GE"}, {0x010, "-GW"},
                  {0x020, "-GR"}, {0x040, "-UE"}, {0x080, "-UW"}, {0x100, "-UR"}};
  std::string out;
  for (const auto& l : kLetters)
    if (mode & l.bit) out += l.text;
  return out;
}

}  // namespace brindle::extfs
