/*
 * Decodes ext2/3/4 and jbd2 on-disk structures from byte spans into plain structs, with no I/O:
 * group descriptors, inodes with their extended timestamps, extent tree nodes, directory blocks,
 * and journal superblocks, headers and descriptor tags. It also turns names and mode bits into
 * text. Every field is read through a ByteReader at offsets from ext_layout; ext fields are
 * little-endian (le16/le32) and journal fields big-endian (be32). Directory blocks are walked two
 * ways: forEachDirEntry follows only the record chain, while forEachDirRecord also searches each
 * record's slack for records that deletion left behind.
 */
#include "fs/ext/ExtDecode.h"

#include <algorithm>
#include <bit>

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
  // The high halves are read only for descriptors of at least kDescSize64 bytes; a 32-byte
  // descriptor keeps only the low 32 bits of each block number.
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
  // The int32_t cast sign-extends the base seconds, so 0xFFFFFFFF becomes -1. An epoch value of 1
  // in the extra word then adds 2^32, giving 2^32 - 1.
  Timestamp t{static_cast<int32_t>(seconds), 0};
  if (extra) {
    t.seconds += static_cast<int64_t>(*extra & 3) << 32;
    // A nanosecond field above 999,999,999 is read as 0.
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
  n.deletedAt = r.le32(kInDtime);
  n.generation = r.le32(kInGeneration);
  n.size = r.le32(kInSizeLo) | static_cast<uint64_t>(r.le32(kInSizeHigh)) << 32;
  n.flags = r.le32(kInFlags);
  n.blocksLo = r.le32(kInBlocksLo);
  n.fileAcl = r.le32(kInFileAclLo);
  const auto block = r.bytes(kInBlock, kInBlockSize);
  std::copy(block.begin(), block.end(), n.block.begin());
  // Fields past 128 bytes exist when i_extra_isize covers them.
  const uint32_t end = bytes.size() > kInodeBaseSize ? kInodeBaseSize + r.le16(kInExtraIsize) : kInodeBaseSize;
  // A field is read only if it ends within both 128 + i_extra_isize and the span. With
  // i_extra_isize 32 the limit is 160, so a field at 156 is read and one at 160 is not.
  auto extra = [&](uint32_t off) -> std::optional<uint32_t> {
    if (off + 4 > end || off + 4 > bytes.size()) return std::nullopt;
    return r.le32(off);
  };
  n.accessed = timeOf(r.le32(kInAtime), extra(kInAtimeExtra));
  n.changed = timeOf(r.le32(kInCtime), extra(kInCtimeExtra));
  n.modified = timeOf(r.le32(kInMtime), extra(kInMtimeExtra));
  // created is set only when the creation seconds fit. Its extra word is checked separately, so
  // the seconds can be present without nanoseconds.
  if (const auto crtime = extra(kInCrtime)) n.created = timeOf(*crtime, extra(kInCrtimeExtra));
  return n;
}

bool mapsBlocks(const Inode& inode) {
  ByteReader r(inode.block);
  // An extent inode maps blocks only if i_block starts with a valid extent header that has
  // entries. A block-map inode maps blocks if any 32-bit word of i_block is nonzero.
  if (inode.flags & kFlagExtents) return r.le16(kEhMagic) == kExtentMagic && r.le16(kEhEntries) != 0;
  for (uint32_t i = 0; i < kInBlockSize / 4; ++i)
    if (r.le32(4 * i) != 0) return true;
  return false;
}

std::optional<ExtentNode> decodeExtentNode(std::span<const uint8_t> bytes) {
  ByteReader r(bytes);
  if (r.le16(kEhMagic) != kExtentMagic || !r.ok()) return std::nullopt;
  const uint16_t entries = r.le16(kEhEntries);
  const uint16_t max = r.le16(kEhMax);
  ExtentNode node;
  node.depth = r.le16(kEhDepth);
  // The header takes the first entry-sized slot, so entry i sits at (i + 1) * kExtentEntrySize.
  // All entries must fit in the span, must not exceed the header's max, and depth is capped at
  // kMaxExtentDepth.
  if (entries > max || !rangeFits(kExtentEntrySize, uint64_t{entries} * kExtentEntrySize, bytes.size()) ||
      node.depth > kMaxExtentDepth)
    return std::nullopt;
  for (uint32_t i = 0; i < entries; ++i) {
    const size_t at = kExtentEntrySize * (i + 1);
    if (node.depth == 0) {
      Extent e;
      e.logical = r.le32(at + kEeBlock);
      const uint16_t len = r.le16(at + kEeLen);
      // A stored length above kMaxInitLength marks an unwritten extent: kMaxInitLength + 5 means 5
      // unwritten blocks.
      e.unwritten = len > kMaxInitLength;
      e.length = e.unwritten ? len - kMaxInitLength : len;
      // The physical start is 48 bits: the low 32 bits, with 16 high bits shifted up by 32.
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
  // 65536 does not fit in 16 bits, so blocks of 64 KiB or more store it as 0 or 65535. Other
  // values pass through unchanged.
  if (blockSize >= 65536 && (stored == 0 || stored == 65535)) return 65536;
  return stored;
}

void forEachDirEntry(std::span<const uint8_t> block, bool fileTypes, const std::function<void(const DirEntry&)>& found) {
  ByteReader r(block);
  const uint32_t size = static_cast<uint32_t>(block.size());
  for (uint32_t off = 0; rangeFits(off, kDeMinRecLen, size);) {
    const uint32_t recLen = recordLength(r.le16(off + kDeRecLen), size);
    // Without the filetype feature, the name length is 16 bits wide and takes up the byte that
    // would hold the file type.
    const uint32_t nameLen = fileTypes ? r.u8(off + kDeNameLen) : r.le16(off + kDeNameLen);
    // The walk stops at the first impossible record; a record length of 14, for example, fails the
    // multiple-of-4 test and ends the walk.
    if (recLen < kDeMinRecLen || recLen % 4 != 0 || !rangeFits(off, recLen, size) || kDeName + nameLen > recLen) return;
    DirEntry e;
    e.inode = r.le32(off + kDeInode);
    e.fileType = fileTypes ? r.u8(off + kDeFileType) : 0;
    e.name = block.subspan(off + kDeName, nameLen);
    // Records with inode 0 or an empty name are not reported, but the walk still steps over them
    // by their record length.
    if (e.inode != 0 && nameLen != 0) found(e);
    off += recLen;
  }
}

namespace {
// A record's real length is its header plus its name, rounded up to 4. A 5-byte name gives (8 + 5
// + 3) & ~3 = 16.
uint32_t realLength(uint32_t nameLen) { return (kDeName + nameLen + 3) & ~3u; }

// A record that deletion may have left at `off`, ending no later than `end`.
bool slackRecord(std::span<const uint8_t> block, uint32_t off, uint32_t end, const DirBlockFormat& f, DirEntry& e) {
  ByteReader r(block);
  if (!rangeFits(off, kDeName, end)) return false;
  const uint32_t inode = r.le32(off + kDeInode);
  const uint32_t recLen = r.le16(off + kDeRecLen);
  const uint32_t nameLen = f.fileTypes ? r.u8(off + kDeNameLen) : r.le16(off + kDeNameLen);
  const uint8_t type = f.fileTypes ? r.u8(off + kDeFileType) : 0;
  // A candidate must name an inode from 1 to inodesCount and have a name of 1 to 255 bytes.
  if (inode == 0 || inode > f.inodesCount || nameLen == 0 || nameLen > 255) return false;
  if (f.fileTypes && (type == 0 || type > kFtLast)) return false;
  // The name must fit before end. The record length must be a multiple of 4, at least the record's
  // real length, and must keep the record within end.
  if (!rangeFits(off + kDeName, nameLen, end) || recLen % 4 != 0 || recLen < realLength(nameLen) ||
      !rangeFits(off, recLen, end))
    return false;
  const auto name = block.subspan(off + kDeName, nameLen);
  for (uint8_t c : name)
    if (c == 0 || c == '/') return false;
  // "." and ".." are never reported from slack.
  if ((nameLen == 1 && name[0] == '.') || (nameLen == 2 && name[0] == '.' && name[1] == '.')) return false;
  // Slack records are reported with deleted set to true.
  e = {inode, type, name, true};
  return true;
}

// Records left in [from, end), each followed by the slack behind its name.
void searchSlack(std::span<const uint8_t> block, uint32_t from, uint32_t end, const DirBlockFormat& f,
                 const std::function<void(const DirEntry&)>& found) {
  // The search starts at from rounded up to 4 (13 becomes 16) and moves 4 bytes at a time on a
  // miss. On a hit it skips only the found record's real length, not its record length, so the
  // slack behind that record's name is searched too.
  for (uint32_t off = (from + 3) & ~3u; off < end;) {
    DirEntry e;
    if (slackRecord(block, off, end, f, e)) {
      found(e);
      off += realLength(static_cast<uint32_t>(e.name.size()));
    } else {
      off += 4;
    }
  }
}

// An index node of a hashed folder: one record of inode 0 and no name over
// the whole block, then a limit that fits the block.
bool isIndexNode(std::span<const uint8_t> block) {
  ByteReader r(block);
  const auto size = static_cast<uint32_t>(block.size());
  // An index node's first record has inode 0, a zero name length, and a record length that covers
  // the whole block.
  if (r.le32(kDeInode) != 0 || recordLength(r.le16(kDeRecLen), size) != size || r.u8(kDeNameLen) != 0) return false;
  const uint32_t limit = r.le16(kDxNodeLimit);
  // The limit of index entries must fit after kDxNodeLimit and must fill that room to within 16
  // bytes.
  return r.ok() && limit != 0 && limit * kDxEntrySize <= size - kDxNodeLimit &&
         limit * kDxEntrySize + 16 >= size - kDxNodeLimit;
}
}  // namespace

void forEachDirRecord(std::span<const uint8_t> block, const DirBlockFormat& format,
                      const std::function<void(const DirEntry&)>& found) {
  // Index nodes hold hash entries, not names, so neither their chain nor their slack is walked.
  if (format.indexed && isIndexNode(block)) return;
  ByteReader r(block);
  const uint32_t size = static_cast<uint32_t>(block.size());
  for (uint32_t off = 0; rangeFits(off, kDeMinRecLen, size);) {
    const uint32_t recLen = recordLength(r.le16(off + kDeRecLen), size);
    const uint32_t nameLen = format.fileTypes ? r.u8(off + kDeNameLen) : r.le16(off + kDeNameLen);
    if (recLen < kDeMinRecLen || recLen % 4 != 0 || !rangeFits(off, recLen, size) || kDeName + nameLen > recLen) return;
    DirEntry e;
    e.inode = r.le32(off + kDeInode);
    e.fileType = format.fileTypes ? r.u8(off + kDeFileType) : 0;
    e.name = block.subspan(off + kDeName, nameLen);
    // In an indexed folder, the ".." record after the first record is the root's, and its slack
    // holds the hash index. The check on inode 0 means a cleared ".." still gets its slack
    // searched.
    const bool dotDot = nameLen == 2 && e.name[0] == '.' && e.name[1] == '.';
    // The slack runs from the record's real length (never less than the minimum record length) to
    // its record length, and it is searched even when the record itself is empty. For example, a
    // record at 0 with a 3-byte name and record length 40 has [12, 40) searched.
    if (e.inode != 0 && nameLen != 0) found(e);
    // The root of a hashed folder keeps its index behind "..".
    if (!(format.indexed && off != 0 && dotDot && e.inode != 0))
      searchSlack(block, off + std::max(kDeMinRecLen, realLength(nameLen)), off + recLen, format, found);
    off += recLen;
  }
}

std::optional<JournalSuper> decodeJournalSuper(std::span<const uint8_t> bytes) {
  ByteReader r(bytes);
  const uint32_t type = r.be32(kJhBlockType);
  // Only v1 and v2 journal superblocks are accepted; the feature words exist only in v2, so v1
  // reads incompat as 0.
  if (r.be32(kJhMagic) != kJbdMagic || (type != kJbdSuperV1 && type != kJbdSuperV2)) return std::nullopt;
  JournalSuper s;
  s.blockSize = r.be32(kJsBlockSize);
  s.maxLen = r.be32(kJsMaxLen);
  s.first = r.be32(kJsFirst);
  s.incompat = type == kJbdSuperV2 ? r.be32(kJsFeatureIncompat) : 0;
  uint32_t fc = 0;
  if (s.incompat & kJbdIncompatFastCommit) {
    fc = r.be32(kJsNumFcBlocks);
    // When fast commit is enabled but the block count is 0, the default count kJbdDefaultFcBlocks
    // applies.
    if (fc == 0) fc = kJbdDefaultFcBlocks;
  }
  // The block size must be a power of two from 1024 to 65536. first must lie inside the journal,
  // and the fast-commit blocks must leave at least one log block after first.
  if (!r.ok() || s.blockSize < 1024 || s.blockSize > 65536 || !std::has_single_bit(s.blockSize) || s.first == 0 ||
      s.first >= s.maxLen || fc >= s.maxLen - s.first)
    return std::nullopt;
  // The fast-commit area sits at the end of the journal: with maxLen 1024 and 256 fast-commit
  // blocks, last is 768.
  s.last = s.maxLen - fc;
  return s;
}

std::optional<JournalHeader> decodeJournalHeader(std::span<const uint8_t> bytes) {
  ByteReader r(bytes);
  if (r.be32(kJhMagic) != kJbdMagic || !r.ok()) return std::nullopt;
  return JournalHeader{r.be32(kJhBlockType), r.be32(kJhSequence)};
}

uint32_t journalTagSize(uint32_t incompat) {
  if (incompat & kJbdIncompatCsumV3) return kTag3Size;
  uint32_t size = 12;  // block, checksum, flags, block high half
  if (incompat & kJbdIncompatCsumV2) size += 2;
  // Without 64bit the 4 high bytes are dropped, giving these sizes: 64bit with csum v2 is 14,
  // 64bit alone 12, csum v2 alone 10, and neither 8.
  return incompat & kJbdIncompat64Bit ? size : size - 4;
}

std::vector<JournalTag> decodeDescriptorTags(std::span<const uint8_t> block, uint32_t incompat) {
  std::vector<JournalTag> tags;
  ByteReader r(block);
  const uint32_t tagSize = journalTagSize(incompat);
  const bool v3 = incompat & kJbdIncompatCsumV3;
  // With csum v2 or v3, the checksum tail at the block's end holds no tags. The min keeps a block
  // smaller than the tail from underflowing.
  const uint64_t room =
      block.size() -
      std::min<uint64_t>(block.size(), incompat & (kJbdIncompatCsumV2 | kJbdIncompatCsumV3) ? kBlockTailSize : 0);
  for (uint64_t off = kJhSize; rangeFits(off, tagSize, room);) {
    const uint32_t flags = v3 ? r.be32(off + kTag3Flags) : r.be16(off + kTagFlags);
    JournalTag t;
    t.block = r.be32(off + kTagBlockNr);
    if (incompat & kJbdIncompat64Bit) t.block |= static_cast<uint64_t>(r.be32(off + kTagBlockHigh)) << 32;
    t.escaped = flags & kTagFlagEscape;
    tags.push_back(t);
    // A tag without the same-UUID flag is followed by a UUID of kTagUuidSize bytes, which the
    // offset skips.
    off += tagSize + (flags & kTagFlagSameUuid ? 0 : kTagUuidSize);
    // The list ends at the tag flagged last, or earlier when the next tag no longer fits in room.
    if (flags & kTagFlagLast) break;
  }
  return tags;
}

std::string nameText(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const uint8_t b = bytes[i];
    // The lead byte sets the length: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3,
    // 11110xxx gives 4. A continuation byte or a lead byte of 0xF8 or more gives 0, which is
    // invalid.
    size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    bool good = n != 0 && i + n <= bytes.size();
    for (size_t k = 1; good && k < n; ++k) {
      good = (bytes[i + k] & 0xC0) == 0x80;
      c = (c << 6) | (bytes[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    // kLeast[n] is the smallest value each length may encode, so C0 80, which decodes to 0, is
    // rejected as overlong.
    good = good && c >= kLeast[n] && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
    if (!good) {
      // An invalid sequence costs one U+FFFD per lead byte, and decoding resumes at the next byte.
      // E2 82 41 becomes U+FFFD, U+FFFD, "A".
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
  // Letters go from the lowest bit up, so mode 0644 gives "-OR-GR-UW-UR".
  for (const auto& l : kLetters)
    if (mode & l.bit) out += l.text;
  return out;
}

}  // namespace brindle::extfs
