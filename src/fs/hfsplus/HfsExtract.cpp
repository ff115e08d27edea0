// Writing a file to the host (its data fork, or a compressed file's data
// uncompressed; a hard link writes what it names) and the list's texts.
#include <algorithm>
#include <array>

#include "base/HostFile.h"
#include "disk/VolumeCopy.h"
#include "base/ByteReader.h"
#include "base/Texts.h"
#include "fs/hfsplus/HfsCompression.h"
#include "fs/hfsplus/HfsPlusParser.h"
#include "fs/hfsplus/HfsLayout.h"

namespace brindle {

using namespace hfs_layout;

// Catalog dates count seconds since 1904-01-01 00:00:00 UTC.
std::optional<Timestamp> HfsPlusParser::hfsTime(uint32_t seconds) {
  // The result is always set, and dates before 1970 come out negative: 0 gives -2082844800, and
  // 2082844800 gives 0.
  return Timestamp{static_cast<int64_t>(seconds) - kHfsToUnixSeconds, 0};
}

// Only the low nine mode bits are read, in the fixed order of kBits, so higher bits are ignored.
// For example, 0x1A4 gives "-Owner:W-Owner:R-OR-GR".
std::string HfsPlusParser::permissionText(uint16_t fileMode) {
  static constexpr struct {
    uint16_t bit;
    const char* text;
  } kBits[] = {{0x40, "-Owner:X"}, {0x80, "-Owner:W"}, {0x100, "-Owner:R"}, {0x01, "-OX"}, {0x02, "-OW"},
               {0x04, "-OR"},      {0x08, "-GX"},      {0x10, "-GW"},       {0x20, "-GR"}};
  std::string out;
  for (const auto& b : kBits)
    if (fileMode & b.bit) out += b.text;
  return out;
}

// An unknown ID gives empty texts. A folder link is swapped first, then a file link. Because
// hfsTime always returns a value, a date of 0 is shown as the 1904 instant here, while saveFile
// treats 0 as no date.
HfsTexts HfsPlusParser::describeTimes(uint32_t id) const {
  HfsTexts t;
  const HfsCatalogEntry* e = entry(id);
  if (!e) return t;
  // A link shows the times of what it names, as the system's stat does.
  if (const HfsCatalogEntry* folder = entry(linkedFolder(id))) e = folder;
  if (const HfsCatalogEntry* source = dataSource(*e)) e = source;
  t.created = timeText(*hfsTime(e->createDate));
  t.accessed = timeText(*hfsTime(e->accessDate));
  t.modified = timeText(*hfsTime(e->contentModDate));
  t.permissions = permissionText(e->fileMode);
  return t;
}

// The text comes from fileSize, so a link shows the size of what it names and a compressed file
// shows its uncompressed size.
std::string HfsPlusParser::describeSize(uint32_t id) const { return formatSizeText(fileSize(id)); }

// Folders, folder links and plain files return themselves. A file link must name an existing
// record that is not a folder. The reason quotes `special`, because linkTarget holds no usable ID
// in that case.
const HfsCatalogEntry* HfsPlusParser::dataSource(const HfsCatalogEntry& e, std::string* why) const {
  if (e.link != HfsLink::File) return &e;
  const HfsCatalogEntry* target = entry(e.linkTarget);
  if (target && !target->isFolder()) return target;
  if (why) *why = "the file this hard link names (iNode" + std::to_string(e.special) + ") was not found";
  return nullptr;
}

// A target that exists but is a file also gives 0, so callers never list a file as a folder's
// contents.
uint32_t HfsPlusParser::linkedFolder(uint32_t id) const {
  const HfsCatalogEntry* e = entry(id);
  if (!e || e->link != HfsLink::Folder) return 0;
  const HfsCatalogEntry* target = entry(e->linkTarget);
  return target && target->isFolder() ? target->id : 0;
}

// Both store IDs stay 0 until their folders are found, so ID 0 is excluded to keep it from
// matching an unset store.
bool HfsPlusParser::isLinkStore(uint32_t id) const {
  return id != 0 && (id == fileLinkStore_ || id == folderLinkStore_);
}

// The pointer refers into compression_ and stays valid while that map's element is not erased.
const std::vector<uint8_t>* HfsPlusParser::compressionAttribute(uint32_t id) const {
  const auto it = compression_.find(id);
  return it == compression_.end() ? nullptr : &it->second;
}

// Folders and folder links report 0, and so does a file link whose iNode is missing. A compressed
// file reports 0 when its decmpfs attribute is missing or does not decode. The data fork size is
// returned as recorded, without the volume-size cap that copyDataFork applies.
uint64_t HfsPlusParser::fileSize(uint32_t id) const {
  const HfsCatalogEntry* e = entry(id);
  if (!e || e->isFolder() || e->link == HfsLink::Folder) return 0;
  const HfsCatalogEntry* source = dataSource(*e);
  if (!source) return 0;
  if (source->ownerFlags & kOwnerCompressed) {
    const std::vector<uint8_t>* attribute = compressionAttribute(source->id);
    const auto header = attribute ? hfs::decodeCompressionHeader(*attribute) : std::nullopt;
    return header ? header->size : 0;
  }
  return source->dataFork.logicalSize;
}

// forkType is left at its default of 0, which is the data fork.
std::vector<hfs::Extent> HfsPlusParser::dataExtents(const HfsCatalogEntry& e) const { return forkExtents(e.dataFork, e.id); }

void HfsPlusParser::copyDataFork(const HfsCatalogEntry& source, HostFile& out, SaveOutcome& outcome,
                                 const SaveTarget& target) const {
  // No file is larger than its volume, whatever a damaged record says.
  const uint64_t size =
      std::min<uint64_t>(source.dataFork.logicalSize, uint64_t{header_.totalBlocks} * header_.blockSize);
  // expected keeps the recorded size even when the cap above lowers `size`, so a clamped copy
  // shows up as short.
  outcome.expected = source.dataFork.logicalSize;
  uint64_t left = size;
  bool ended = false;  // the host cannot take more, or the save was stopped
  // Each extent contributes min(its bytes, left). For example, with size 10000 and a block size of
  // 4096, an extent of 2 blocks takes 8192 bytes, and a following extent takes 1808, which ends
  // the loop.
  for (const hfs::Extent& x : dataExtents(source)) {
    const uint64_t extentBytes = uint64_t{x.blockCount} * header_.blockSize;
    const uint64_t at = uint64_t{x.startBlock} * header_.blockSize;
    const uint64_t n = std::min(extentBytes, left);
    if (x.startBlock == 0) {
      // A damaged extent: its bytes are missing, the data after it stays in place.
      outcome.unreadable += n;
      ended = !out.writeZeros(n);
    } else {
      // copyVolumeRange adds its own unreadable bytes to outcome.unreadable. Any result other than
      // Copied stops the copy.
      ended = copyVolumeRange(view_, at, n, header_.blockSize, out, outcome.unreadable, target) != CopyResult::Copied;
    }
    left -= n;
    if (left == 0 || ended) break;
  }
  // This runs only when the extents were used up, not when the host failed or a stop was
  // requested.
  if (left > 0 && !ended) {
    // The extents end before the data does: the rest is missing.
    outcome.unreadable += left;
    outcome.reason = "the file's extents end " + std::to_string(left) +
                     " bytes before its data does (an extents overflow record is missing); those bytes were written "
                     "as zeros";
    out.writeZeros(left);
  }
}

// Resource-fork types are handed off entirely. Other types inflate the payload carried in the
// decmpfs attribute itself.
void HfsPlusParser::copyCompressed(const HfsCatalogEntry& source, uint32_t type, uint64_t size,
                                   std::span<const uint8_t> payload, HostFile& out, SaveOutcome& outcome,
                                   const SaveTarget& target) const {
  if (hfs::compressionPlace(type) == hfs::CompressionPlace::ResourceFork) {
    copyResourceChunks(source, size, out, outcome, target);
    return;
  }
  // The ratio check rejects a header claiming more output than the payload could produce. With an
  // empty payload, only sizes below kMaxInflateRatio pass.
  if (size / hfs::kMaxInflateRatio > payload.size()) {
    outcome.reason = "its compression header states " + std::to_string(size) + " bytes, more than its " +
                     std::to_string(payload.size()) + " bytes of compressed data can hold";
    return;
  }
  bool ended = false;
  // A failed host write makes the callback return false, which stops inflation. No zero fill
  // follows in that case.
  const hfs::InflateResult r = hfs::inflateBlock(payload, size, [&](std::span<const uint8_t> piece) {
    ended = !out.write(piece);
    return !ended;
  });
  if (ended) return;
  // Reaching `size` counts as complete. The damaged flag then only means the checksum failed.
  if (r.produced >= size) {
    if (r.damaged) outcome.reason = "its compressed data fails zlib's check value: the bytes saved may be wrong";
    return;
  }
  // For example, with size 100000 and produced 60000, 40000 zero bytes are written and counted as
  // unreadable.
  const uint64_t missing = size - r.produced;
  outcome.unreadable += missing;
  outcome.reason = (r.damaged ? "the compressed data is damaged after " : "the compressed data ends after ") +
                   std::to_string(r.produced) + " of " + std::to_string(size) +
                   " bytes; the rest was written as zeros";
  out.writeZeros(missing);
}

void HfsPlusParser::copyResourceChunks(const HfsCatalogEntry& source, uint64_t size, HostFile& out,
                                       SaveOutcome& outcome, const SaveTarget& target) const {
  // The fork reaches no further than its size, its extents or the volume.
  const std::vector<hfs::Extent> extents = forkExtents(source.resourceFork, source.id, kResourceFork);
  // mapped totals the bytes the extents cover. For example, 2 blocks of 4096 give 8192, which caps
  // a fork that records 300000 bytes.
  uint64_t mapped = 0;
  for (const hfs::Extent& x : extents) mapped += uint64_t{x.blockCount} * header_.blockSize;
  const uint64_t forkSize = std::min({source.resourceFork.logicalSize, mapped,
                                      uint64_t{header_.totalBlocks} * header_.blockSize});
  std::array<uint8_t, kResourceHeaderSize> head{};
  if (forkSize < head.size() || !readForkBytes(extents, 0, head)) {
    outcome.reason = "the resource fork that holds its compressed data could not be read";
    return;
  }
  // This ratio check uses the capped fork size, since the chunks cannot exceed it.
  if (size / hfs::kMaxInflateRatio > forkSize) {
    outcome.reason = "its compression header states " + std::to_string(size) + " bytes, more than its " +
                     std::to_string(forkSize) + "-byte resource fork can hold";
    return;
  }
  const auto table = hfs::chunkTableOffset(head, forkSize);
  std::array<uint8_t, 4> countBytes{};
  if (!table || !readForkBytes(extents, *table, countBytes)) {
    outcome.reason = "the resource fork that holds its compressed data has a damaged header";
    return;
  }
  // This is a ceiling division. For example, 150000 bytes give 2 + 1 = 3 chunks, and the last
  // chunk wants 18928 bytes. A size of 0 gives 0 chunks, so the loop writes nothing.
  const uint64_t chunks = size / kCompressionChunk + (size % kCompressionChunk != 0);
  const uint64_t count = ByteReader(countBytes).le32(0);
  if (count != chunks) {
    outcome.reason = "its chunk table lists " + std::to_string(count) + " chunks where " + std::to_string(size) +
                     " bytes take " + std::to_string(chunks);
    return;
  }
  // Each table entry is 8 bytes and begins just after the 4-byte count.
  if (!rangeFits(*table + 4, chunks * 8, forkSize)) {
    outcome.reason = "its chunk table runs past the end of the resource fork";
    return;
  }
  constexpr uint64_t kTablePiece = 4096;  // chunk table entries read at a time
  std::vector<uint8_t> entries, packed(hfs::kMaxChunkBytes), plain;
  plain.reserve(kCompressionChunk);
  uint64_t bad = 0, firstBad = 0;
  for (uint64_t k = 0; k < chunks; ++k) {
    if (target.stopRequested()) return;  // what was written stays, counted short
    if (k % kTablePiece == 0) {
      // The last piece is shorter. For example, with 5000 chunks the piece at k=4096 holds 904
      // entries, or 7232 bytes.
      entries.assign(std::min(kTablePiece, chunks - k) * 8, 0);
      if (!readForkBytes(extents, *table + 4 + k * 8, entries)) {
        // Without the table the chunks cannot be found: what was written stays, counted short.
        outcome.reason = "its chunk table could not be read from chunk " + std::to_string(k) + " on";
        return;
      }
    }
    ByteReader r(entries);
    // Chunk offsets count from the table's count field, which is why `*table` is added when
    // reading.
    const uint64_t offset = r.le32((k % kTablePiece) * 8);
    const uint32_t length = r.le32((k % kTablePiece) * 8 + 4);
    const uint64_t want = std::min(kCompressionChunk, size - k * kCompressionChunk);
    plain.clear();
    bool damaged = true;
    // Any failed check leaves `damaged` set, so a bad length, an out-of-fork range or a failed
    // read all produce zeros.
    if (length > 0 && length <= packed.size() && rangeFits(*table + offset, length, forkSize)) {
      const auto in = std::span(packed).first(length);
      if (readForkBytes(extents, *table + offset, in))
        damaged = hfs::inflateBlock(in, want, [&](std::span<const uint8_t> piece) {
                    plain.insert(plain.end(), piece.begin(), piece.end());
                    return true;
                  }).damaged;
    }
    bool wrote = false;
    // A chunk is written only if it inflated cleanly to exactly `want` bytes. Short or damaged
    // chunks are replaced by zeros of the same length, so later chunks keep their offsets.
    if (!damaged && plain.size() == want) {
      wrote = out.write(std::span<const uint8_t>(plain));
    } else {
      // The post-increment records firstBad only for the first bad chunk.
      if (bad++ == 0) firstBad = k;
      outcome.unreadable += want;
      wrote = out.writeZeros(want);
    }
    // A failed host write ends the save at once, without the summary below.
    if (!wrote) return;
  }
  if (bad > 0)
    outcome.reason = std::to_string(bad) + " of " + std::to_string(chunks) + " compressed chunks (the first is chunk " +
                     std::to_string(firstBad) + ") could not be read or decompressed; their bytes were written as zeros";
}

// The order of checks means no host file is created unless the entry is a readable file. That
// includes a resolved link, a decodable compression header and a supported method. An invalid
// block size is also reported as "no such file".
SaveOutcome HfsPlusParser::saveFile(uint32_t id, const SaveTarget& target) const {
  SaveOutcome outcome;
  const HfsCatalogEntry* e = entry(id);
  if (!e || e->isFolder() || !hfs::validBlockSize(header_.blockSize)) {
    outcome.reason = "no such file";
    return outcome;
  }
  if (e->link == HfsLink::Folder) {
    outcome.reason = "the folder this folder link names (dir_" + std::to_string(e->special) + ") was not found";
    return outcome;
  }
  // dataSource fills outcome.reason itself when a file link's iNode is missing.
  const HfsCatalogEntry* source = dataSource(*e, &outcome.reason);
  if (!source) return outcome;
  std::optional<hfs::CompressionHeader> compressed;
  if (source->ownerFlags & kOwnerCompressed) {
    const std::vector<uint8_t>* attribute = compressionAttribute(source->id);
    if (!attribute) {
      outcome.reason = "it is compressed, and its compression header (the com.apple.decmpfs attribute) was not found";
      return outcome;
    }
    compressed = hfs::decodeCompressionHeader(*attribute);
    if (!compressed) {
      outcome.reason = "it is compressed, and its compression header is damaged";
      return outcome;
    }
    // expected is set before the method check, so even an unsupported method reports the size it
    // would have had.
    outcome.expected = compressed->size;
    if (hfs::compressionPlace(compressed->type) == hfs::CompressionPlace::NotDecoded) {
      outcome.reason = hfs::undecodedMethodText(compressed->type);
      return outcome;
    }
  }
  auto out = HostFile::createFor(target, outcome);
  if (!out) return outcome;
  if (compressed)
    copyCompressed(*source, compressed->type, compressed->size, compressed->payload, *out, outcome, target);
  else
    copyDataFork(*source, *out, outcome, target);
  // A date of 0 means none was recorded: the host keeps its own then.
  auto instant = [](uint32_t d) { return d == 0 ? std::nullopt : hfsTime(d); };
  // The dates come from `source`, so a file link's saved copy carries its iNode's times.
  out->finishSave(outcome, instant(source->accessDate), instant(source->contentModDate));
  return outcome;
}

}  // namespace brindle
