/*
 * Replays a VHDX log into memory as an Overlay of byte runs keyed by container file offset.
 * place() keeps the runs from overlapping by trimming, splitting or dropping whatever a new run
 * covers, and apply() copies data or zeros from the runs into a read buffer. replayLog checks the
 * log's placement in the file, then scans every 4 KiB sector of the log through LogReader, which
 * wraps at the log's end, for an entry that is whole and verifies. It then walks from each entry,
 * newest sequence first, back through its tail. The first chain that closes is replayed oldest
 * entry first, so later writes replace earlier ones.
 */
#include "disk/VhdxLog.h"

#include <algorithm>
#include <cstring>

#include "base/ByteReader.h"
#include "disk/Crc32c.h"

namespace brindle::vhdx {

// Trace: a run at 100 of length 50 and a new run at 120 of length 10 (end 130). The old run
// becomes 100..120, a 20-byte tail taken from its byte 30 onward goes in at 130, the loop below
// stops at 130, and the new run goes in at 120.
void Overlay::place(uint64_t at, Run run) {
  const uint64_t end = at + run.length;
  // A run that begins before `at` and reaches into the new one keeps its
  // head, and its tail when it reaches past the new run's end.
  auto it = runs_.lower_bound(at);
  if (it != runs_.begin()) {
    auto before = std::prev(it);
    const uint64_t beforeEnd = before->first + before->second.length;
    if (beforeEnd > at) {
      Run& r = before->second;
      if (beforeEnd > end) {
        Run tail{beforeEnd - end, {}};
        // Zero runs have no bytes, so only data runs copy the part of their bytes that lies past
        // `end`.
        if (!r.bytes.empty()) tail.bytes.assign(r.bytes.begin() + static_cast<long>(end - before->first), r.bytes.end());
        runs_.emplace(end, std::move(tail));
      }
      r.length = at - before->first;
      if (!r.bytes.empty()) r.bytes.resize(static_cast<size_t>(r.length));
    }
  }
  // Runs that begin inside the new one: gone, or cut to what lies past it.
  it = runs_.lower_bound(at);
  while (it != runs_.end() && it->first < end) {
    const uint64_t runEnd = it->first + it->second.length;
    if (runEnd > end) {
      Run rest{runEnd - end, {}};
      if (!it->second.bytes.empty())
        rest.bytes.assign(it->second.bytes.begin() + static_cast<long>(end - it->first), it->second.bytes.end());
      // Map keys cannot change, so the remainder is reinserted under the new key. No later run can
      // start before this one's end, so the loop stops here.
      runs_.erase(it);
      runs_.emplace(end, std::move(rest));
      break;
    }
    it = runs_.erase(it);
  }
  // A zero-length run is not stored, although trimming has already been done at `at`.
  if (run.length > 0) runs_.emplace(at, std::move(run));
}

void Overlay::write(uint64_t at, std::vector<uint8_t> bytes) {
  const uint64_t length = bytes.size();
  place(at, Run{length, std::move(bytes)});
}

void Overlay::zero(uint64_t at, uint64_t length) { place(at, Run{length, {}}); }

void Overlay::apply(uint64_t offset, std::span<uint8_t> out) const {
  const uint64_t end = offset + out.size();
  // Stepping back from upper_bound reaches the run that starts at or before `offset`, which may
  // cover the start of the window.
  auto it = runs_.upper_bound(offset);
  if (it != runs_.begin()) --it;
  for (; it != runs_.end() && it->first < end; ++it) {
    const uint64_t runEnd = it->first + it->second.length;
    const uint64_t from = std::max(offset, it->first), to = std::min(end, runEnd);
    // Skips the stepped-back run when it ends at or before `offset`.
    if (from >= to) continue;
    uint8_t* into = out.data() + (from - offset);
    if (it->second.bytes.empty())
      std::memset(into, 0, static_cast<size_t>(to - from));
    else
      std::memcpy(into, it->second.bytes.data() + (from - it->first), static_cast<size_t>(to - from));
  }
}

uint64_t Overlay::end() const {
  // Since runs never overlap, the run with the largest key is also the one that ends last.
  return runs_.empty() ? 0 : runs_.rbegin()->first + runs_.rbegin()->second.length;
}

namespace {

// The most of a log the reader looks through, and of the container a log
// may describe (a VHDX holds at most 64 TiB of data and its metadata).
constexpr uint64_t kMaxLogLength = uint64_t{1} << 30;
constexpr uint64_t kMaxFileOffset = uint64_t{1} << 47;

// An entry's header fields plus all of its bytes as read from the log.
struct Entry {
  uint64_t at = 0;  // from the log's start
  uint32_t length = 0, tail = 0, descriptors = 0;
  uint64_t sequence = 0, flushedFileOffset = 0, lastFileOffset = 0;
  std::vector<uint8_t> bytes;
};

class LogReader {
 public:
  LogReader(const FileHeader& h, const ContainerRead& read) : header_(h), read_(read) {}

  // The log's bytes from `at` on, wrapping at its end.
  bool readLog(uint64_t at, std::span<uint8_t> out) const {
    const uint64_t length = header_.logLength;
    for (uint64_t done = 0; done < out.size();) {
      // Wrap trace: with a 1 MiB log, reading 8192 bytes at 1044480 takes 4096 bytes at p=1044480,
      // then 4096 bytes at p=0.
      const uint64_t p = (at + done) % length;
      const uint64_t n = std::min<uint64_t>(out.size() - done, length - p);
      if (!read_(header_.logOffset + p, out.subspan(static_cast<size_t>(done), static_cast<size_t>(n)))) return false;
      done += n;
    }
    return true;
  }

  // The entry that begins at `at`, when it is whole, checks and is this log's.
  std::optional<Entry> entryAt(uint64_t at) const {
    std::vector<uint8_t> head(kLogSector);
    if (!readLog(at, head)) return std::nullopt;
    ByteReader r(head);
    // Header layout: signature @0, checksum @4, length @8, tail @12, sequence @16, descriptor
    // count @24, LogGuid @32, flushed file offset @48, last file offset @56.
    if (r.le32(0) != kLogEntrySignature) return std::nullopt;
    Entry e;
    e.at = at;
    e.length = r.le32(8);
    e.tail = r.le32(12);
    e.sequence = r.le64(16);
    e.descriptors = r.le32(24);
    e.flushedFileOffset = r.le64(48);
    e.lastFileOffset = r.le64(56);
    // A length in whole sectors and no larger than the log keeps the full read below within
    // kMaxLogLength.
    if (e.length < kLogSector || e.length % kLogSector != 0 || e.length > header_.logLength) return std::nullopt;
    if (e.tail % kLogSector != 0 || e.tail >= header_.logLength) return std::nullopt;
    // Entries left by an earlier log carry a different LogGuid and are rejected here.
    if (!std::equal(head.begin() + 32, head.begin() + 48, header_.logGuid.begin())) return std::nullopt;
    const uint64_t descriptorBytes = kLogEntryHeaderSize + uint64_t{e.descriptors} * kLogDescriptorSize;
    if (descriptorBytes > e.length) return std::nullopt;
    e.bytes.resize(e.length);
    if (!readLog(at, e.bytes)) return std::nullopt;
    // The CRC-32C covers the whole entry, with its own checksum field at 4 counted as zero.
    if (ByteReader(e.bytes).le32(4) != crc32cWithFieldZeroed(e.bytes, 4)) return std::nullopt;
    return e;
  }

 private:
  const FileHeader& header_;
  const ContainerRead& read_;
};

// Lays an entry's descriptors over the overlay; false when one does not
// hold (its signature, its sequence number, its data sector's).
bool replayEntry(const Entry& e, LogReplay& out, std::string& why) {
  ByteReader r(e.bytes);
  // Descriptor sectors, rounded up: 100 descriptors take 64+3200=3264 bytes, which is 1 sector;
  // 200 descriptors take 6464 bytes, which is 2. Data sectors follow in descriptor order.
  const uint64_t descriptorSectors =
      (kLogEntryHeaderSize + uint64_t{e.descriptors} * kLogDescriptorSize + kLogSector - 1) / kLogSector;
  uint64_t dataSector = descriptorSectors;
  for (uint32_t i = 0; i < e.descriptors; ++i) {
    const size_t d = kLogEntryHeaderSize + size_t{i} * kLogDescriptorSize;
    const uint32_t signature = r.le32(d);
    const uint64_t fileOffset = r.le64(d + 16), sequence = r.le64(d + 24);
    // Each descriptor repeats its entry's sequence number. Its offset must be sector-aligned and
    // no more than kMaxFileOffset.
    if (sequence != e.sequence || fileOffset % kLogSector != 0 || fileOffset > kMaxFileOffset) {
      why = "a descriptor of log entry " + std::to_string(e.sequence) + " does not belong to it";
      return false;
    }
    if (signature == kZeroDescriptorSignature) {
      const uint64_t length = r.le64(d + 8);
      // The subtraction form bounds fileOffset + length without overflowing.
      if (length % kLogSector != 0 || length > kMaxFileOffset - fileOffset) {
        why = "a zero descriptor of log entry " + std::to_string(e.sequence) + " has a bad length";
        return false;
      }
      out.overlay.zero(fileOffset, length);
      out.zeroSectors += length / kLogSector;
    } else if (signature == kDataDescriptorSignature) {
      const uint64_t at = dataSector * kLogSector;
      // Each data descriptor takes the next sector after the descriptor sectors, and that sector
      // must lie inside the entry.
      if (at + kLogSector > e.bytes.size()) {
        why = "log entry " + std::to_string(e.sequence) + " lacks a data sector";
        return false;
      }
      // The sector: the descriptor's 8 leading bytes, the data sector's
      // 4084 bytes of data, the descriptor's 4 trailing bytes.
      if (r.le32(at) != kDataSectorSignature || r.le32(at + 4) != (e.sequence >> 32) ||
          r.le32(at + 4092) != (e.sequence & 0xFFFFFFFFu)) {
        why = "a data sector of log entry " + std::to_string(e.sequence) + " does not belong to it";
        return false;
      }
      std::vector<uint8_t> sector(kLogSector);
      // In the descriptor, the sector's leading 8 bytes sit at +8 and its trailing 4 bytes at +4.
      // In the log sector those places hold the signature and the split sequence number.
      std::memcpy(sector.data(), e.bytes.data() + d + 8, 8);
      std::memcpy(sector.data() + 8, e.bytes.data() + at + 8, 4084);
      std::memcpy(sector.data() + 4092, e.bytes.data() + d + 4, 4);
      out.overlay.write(fileOffset, std::move(sector));
      ++out.dataSectors;
      // Only data descriptors take a data sector; zero descriptors take none.
      ++dataSector;
    } else {
      why = "log entry " + std::to_string(e.sequence) + " has a descriptor of an unknown kind";
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<LogReplay> replayLog(const FileHeader& header, uint64_t fileSize, const ContainerRead& read,
                                   std::string& why) {
  why.clear();
  // A LogGuid with every byte zero names no log: nullopt with `why` left empty.
  if (std::all_of(header.logGuid.begin(), header.logGuid.end(), [](uint8_t b) { return b == 0; })) return std::nullopt;
  // The offset is checked against fileSize first so that fileSize - logOffset cannot underflow.
  if (header.logLength == 0 || header.logLength % kLogSector != 0 || header.logLength > kMaxLogLength ||
      header.logOffset % kLogSector != 0 || header.logOffset > fileSize || fileSize - header.logOffset < header.logLength) {
    why = "the log's place in the container is not one a log can have";
    return std::nullopt;
  }
  const LogReader log(header, read);
  // Every entry of this log, by where it begins.
  std::map<uint64_t, Entry> entries;
  // Every sector is tried as a start, so entries are found wherever they sit in the circular log.
  for (uint64_t at = 0; at < header.logLength; at += kLogSector)
    if (auto e = log.entryAt(at)) entries.emplace(at, std::move(*e));
  if (entries.empty()) {
    why = "the header names a log, but the log holds none of its entries";
    return std::nullopt;
  }
  // The active sequence: the newest entry whose tail leads to it through
  // entries that follow one another with contiguous sequence numbers.
  std::vector<const Entry*> heads;
  for (const auto& [at, e] : entries) heads.push_back(&e);
  // Newest first, so the newest entry whose chain closes is the one replayed.
  std::sort(heads.begin(), heads.end(), [](const Entry* a, const Entry* b) { return a->sequence > b->sequence; });
  for (const Entry* head : heads) {
    std::vector<const Entry*> sequence;
    auto it = entries.find(head->tail);
    // The size cap stops a walk that would loop through the circular log forever.
    while (it != entries.end() && sequence.size() <= entries.size()) {
      const Entry& e = it->second;
      if (!sequence.empty() && e.sequence != sequence.back()->sequence + 1) break;
      sequence.push_back(&e);
      if (&e == head) break;
      // The next entry starts right after this one, modulo the log length. In a 1 MiB log, an
      // entry at 1040384 of length 8192 is followed by one at 0.
      it = entries.find((e.at + e.length) % header.logLength);
    }
    // A break on a sequence gap, or a missing entry, leaves a chain that does not end at this
    // head, so the next older head is tried.
    if (sequence.empty() || sequence.back() != head) continue;
    // Fails the whole replay rather than trying an older head.
    if (head->flushedFileOffset > fileSize) {
      why = "the container is shorter than its log says it was";
      return std::nullopt;
    }
    LogReplay replay;
    replay.firstSequence = sequence.front()->sequence;
    replay.lastSequence = head->sequence;
    replay.lastFileOffset = head->lastFileOffset;
    for (const Entry* e : sequence) {
      // One bad descriptor discards the whole replay, including the overlay built so far.
      if (!replayEntry(*e, replay, why)) return std::nullopt;
      ++replay.entries;
    }
    return replay;
  }
  why = "no sequence of the log's entries is whole";
  return std::nullopt;
}

}  // namespace brindle::vhdx
