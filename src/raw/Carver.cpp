#include "raw/Carver.h"

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <thread>

#include "base/ByteReader.h"
#include "disk/ChunkedSweep.h"
#include "raw/FormatWalk.h"

namespace brindle {

namespace {

constexpr uint8_t kAnyByte = 0x2A;

bool matchesAt(std::span<const uint8_t> data, size_t at, const std::vector<uint8_t>& signature) {
  if (signature.size() < 2 || at + signature.size() > data.size()) return false;
  for (size_t j = 0; j < signature.size(); ++j)
    if (signature[j] != kAnyByte && signature[j] != data[at + j]) return false;
  return true;
}

// A little-endian size field of 1 to 8 bytes (the record has no field for
// the byte order). A 4-byte field is read signed, as it always was; a
// value that does not fit a signed 64-bit number is refused (-1).
int64_t sizeFieldValue(std::span<const uint8_t> block, size_t offset, size_t bytes) {
  if (bytes == 0 || bytes > 8 || offset > block.size() || block.size() - offset < bytes) return -1;
  uint64_t v = 0;
  for (size_t i = bytes; i-- > 0;) v = v << 8 | block[offset + i];
  if (bytes == 4) return static_cast<int32_t>(static_cast<uint32_t>(v));
  return v > static_cast<uint64_t>(INT64_MAX) ? -1 : static_cast<int64_t>(v);
}

// The length a size field gives: the header counted in when the field
// leaves it out; a length beyond the approximate size, where one is set,
// is no file of this kind (0).
int64_t sizedLength(const SettingsRecord& s, int64_t field) {
  if (field <= 0) return 0;
  int64_t length = field;
  if (!s.sizeIncludesHeader) length += s.headerSize;
  if (s.approximateSize >= 1 && s.approximateSize < length) return 0;
  return length;
}

}  // namespace

void Carver::addSettings(const std::vector<SettingsRecord>& records) {
  settings_.insert(settings_.end(), records.begin(), records.end());
}

// Start signatures at their offset in the block, the first setting first;
// signatures shorter than two bytes never match.
int Carver::matchStart(std::span<const uint8_t> block) const {
  for (size_t i = 0; i < settings_.size(); ++i)
    if (matchesAt(block, settings_[i].startOffset, settings_[i].startSignature)) return static_cast<int>(i);
  return -1;
}

uint64_t Carver::skipDistance(size_t setting) const {
  const int64_t skip = settings_[setting].skipSize;
  return skip <= 512 ? kBlock : static_cast<uint64_t>(skip) / 512;
}

void Carver::list(uint64_t position, uint64_t length, uint64_t namePosition, size_t setting, bool checked) {
  if (position >= volumeEnd_) return;
  length = std::min(length, volumeEnd_ - position);
  const SettingsRecord& s = settings_[setting];
  char name[64];
  std::snprintf(name, sizeof name, "%lld .", static_cast<long long>(namePosition));
  std::string extension = utf16ToText(s.extension);
  // A walked file is named after what its content is (a ZIP that is a DOCX).
  if (checked) extension = contentExtension(extension, *volume_, position, length);
  CarvedFile f{position, length, name + extension, utf16ToText(s.category), checked};
  ++categoryCounts[f.category];
  carvedFiles.push_back(std::move(f));
}

// The oldest waiting start of a setting meets its end signature at `endAt`:
// the file is listed (no longer than the approximate size) and its end
// returned. Named after `nameBlock` (the block scan's) or else its start.
uint64_t Carver::takeEnd(size_t setting, uint64_t endAt, std::optional<uint64_t> nameBlock) {
  const SettingsRecord& s = settings_[setting];
  const uint64_t start = pending_[setting].front();
  pending_[setting].pop_front();
  const uint64_t fileEnd = endAt + s.endSignature.size();
  uint64_t length = fileEnd - start;
  if (s.approximateSize >= 1 && static_cast<uint64_t>(s.approximateSize) < length)
    length = static_cast<uint64_t>(s.approximateSize);
  list(start, length, nameBlock.value_or(start), setting);
  return fileEnd;
}

// An end signature is found at any byte, not only where a block begins: a
// file's end almost never falls on a block boundary.
int Carver::findEnd(std::span<const uint8_t> buffer, uint64_t bufferStart, uint64_t from, uint64_t to,
                   uint64_t& at) const {
  int best = -1;
  for (size_t i = 0; i < settings_.size(); ++i) {
    if (pending_[i].empty() || settings_[i].endSignature.size() < 2) continue;
    const auto& end = settings_[i].endSignature;
    // Not before the front start's own signature.
    const uint64_t startAfter = pending_[i].front() + settings_[i].startOffset + settings_[i].startSignature.size();
    uint64_t p = std::max(from, startAfter);
    const uint64_t limit = std::min(best >= 0 ? std::min(to, at) : to, bufferStart + buffer.size());
    for (; p < limit; ++p) {
      size_t off = static_cast<size_t>(p - bufferStart);
      if (end[0] != kAnyByte) {
        // Only where the first byte is: a start that waits long for its end
        // must not cost a comparison at every byte of the volume.
        const void* hit = std::memchr(buffer.data() + off, end[0], static_cast<size_t>(limit - p));
        if (!hit) break;
        off = static_cast<size_t>(static_cast<const uint8_t*>(hit) - buffer.data());
        p = bufferStart + off;
      }
      if (matchesAt(buffer, off, end)) {
        best = static_cast<int>(i);
        at = p;
        break;
      }
    }
  }
  return best;
}

// Scans the blocks of one chunk (the first `chunkLength` bytes of `data`)
// from `next` on; `next` comes back as the position where the scan goes on
// (possibly in a later chunk). The bytes of `data` past the chunk let an end
// signature that starts in the chunk's last bytes be seen whole.
void Carver::scanChunk(std::span<const uint8_t> data, uint64_t chunkLength, uint64_t chunkStart, uint64_t& next) {
  const auto chunk = data.first(static_cast<size_t>(chunkLength));
  const uint64_t chunkEnd = chunkStart + chunkLength;
  bool startedHere = false;  // a start was just queued in this block: its end may follow in it
  uint64_t endsFrom = 0;     // then ends count only after its signature
  while (next + kBlock <= chunkEnd) {
    if (((next - chunkStart) & 0xFFFF) == 0 && job_->stopRequested()) return;
    const uint64_t p = next;
    const auto block = chunk.subspan(static_cast<size_t>(p - chunkStart), kBlock);
    // A block is looked at for a start first (the first setting that
    // matches wins), then for the end of a waiting file: a start whose
    // bytes are another setting's end signature is not lost to that end.
    if (!startedHere) {
      const int hit = startAllowed(p) ? matchStart(block) : -1;
      if (hit >= 0) {
        const SettingsRecord& s = settings_[static_cast<size_t>(hit)];
        endsFrom = p + s.startOffset + s.startSignature.size();
        next = takeBlockStart(block, p, static_cast<size_t>(hit), startedHere);
        continue;
      }
    }
    const uint64_t from = startedHere ? endsFrom : p;
    startedHere = false;
    uint64_t endAt = 0;
    const int ended = findEnd(data, chunkStart, from, p + kBlock, endAt);
    if (ended >= 0) {
      const uint64_t fileEnd = takeEnd(static_cast<size_t>(ended), endAt, p);
      // Go on at the first block after the file, or further when its skip says so.
      next = std::max((fileEnd + kBlock - 1) / kBlock * kBlock, p + skipDistance(static_cast<size_t>(ended)));
      continue;
    }
    next = p + kBlock;
  }
}

// A start found where block `p` begins: a walked or sized file is listed at
// once, a file with an end signature waits for it (looked for from this
// same block on: `waiting` is set), one of neither is listed at its
// approximate size. Returns where the scan goes on.
uint64_t Carver::takeBlockStart(std::span<const uint8_t> block, uint64_t p, size_t i, bool& waiting) {
  const SettingsRecord& s = settings_[i];
  // A format whose structure can be walked ends where the walk says.
  if (!walks_[i].empty()) {
    const uint64_t limit = std::min<uint64_t>(volumeEnd_ - p, kWalkLimit);
    if (const auto length = walkFormat(walks_[i], *volume_, p, limit)) {
      // Named, as every file, after the block where its end signature lies.
      const uint64_t endSignature = std::min<uint64_t>(*length, s.endSignature.size());
      list(p, *length, (p + *length - endSignature) / kBlock * kBlock, i, true);
      return std::max(p + kBlock, (p + *length + kBlock - 1) / kBlock * kBlock);
    }
    if (onlyTheWalkEnds(i)) return p + kBlock;
  }
  if (s.endSignature.size() >= 2) {
    pending_[i].push_back(p);
    waiting = true;
    return p;  // its end may lie in this same block
  }
  if (s.sizeOffset > 0 && s.sizeBytes > 0) {
    const int64_t length = sizedLength(s, sizeFieldValue(block, static_cast<size_t>(s.sizeOffset),
                                                         static_cast<size_t>(s.sizeBytes)));
    if (length <= 0) return p + kBlock;
    list(p, static_cast<uint64_t>(length), p, i);
    return std::max(p + kBlock, (p + static_cast<uint64_t>(length) + kBlock - 1) / kBlock * kBlock);
  }
  list(p, static_cast<uint64_t>(std::max<int64_t>(0, s.approximateSize)), p, i);
  return p + skipDistance(i);
}

int64_t Carver::nextStart(std::span<const uint8_t> data, uint64_t chunkStart, uint64_t from, uint64_t to,
                          size_t& setting) const {
  // A position q is a start when setting i's signature matches at
  // q + startOffset; scanning the byte at x = q + startOffset for the
  // signatures that begin with it finds each in order of q within a window
  // of the largest start offset, so the earliest q is kept.
  int64_t best = -1;
  size_t bestSetting = 0;
  const uint64_t dataEnd = chunkStart + data.size();
  auto consider = [&](uint64_t q, size_t i) {
    const uint64_t at = q + settings_[i].startOffset;
    if (q < from || q >= to || at >= dataEnd) return;
    if (!matchesAt(data, static_cast<size_t>(at - chunkStart), settings_[i].startSignature)) return;
    if (best < 0 || q < static_cast<uint64_t>(best) || (q == static_cast<uint64_t>(best) && i < bestSetting)) {
      best = static_cast<int64_t>(q);
      bestSetting = i;
    }
  };
  const uint64_t scanEnd = std::min<uint64_t>(dataEnd, to + kBlock);
  if (from >= scanEnd) return -1;
  const uint8_t* bytes = data.data();
  const uint8_t* p = bytes + (from - chunkStart);
  const uint8_t* const end = bytes + (scanEnd - chunkStart);
  const bool wild = !wildFirst_.empty();
  while (p < end) {
    // The places no start signature's first two bytes begin are passed
    // over a vector at a time: most of a disk is such places.
    if (!wild) {
      p = std::min(end, bytes + candidates_->next(static_cast<size_t>(p - bytes)));
      if (p == end) break;
    }
    const uint64_t x = chunkStart + static_cast<uint64_t>(p - bytes);
    // No later x gives an earlier q than best + the largest start offset.
    if (best >= 0 && x > static_cast<uint64_t>(best) + maxStartOffset_) break;
    for (size_t i : byFirstByte_[*p])
      if (x >= settings_[i].startOffset) consider(x - settings_[i].startOffset, i);
    for (size_t i : wildFirst_)
      if (x >= settings_[i].startOffset) consider(x - settings_[i].startOffset, i);
    ++p;
  }
  setting = bestSetting;
  return best;
}

uint64_t Carver::takeStart(std::span<const uint8_t> data, uint64_t chunkStart, uint64_t at, size_t i) {
  const SettingsRecord& s = settings_[i];
  if (!walks_[i].empty()) {
    const uint64_t limit = std::min<uint64_t>(volumeEnd_ - at, kWalkLimit);
    if (const auto length = walkFormat(walks_[i], *volume_, at, limit)) {
      list(at, *length, at, i, true);
      return at + *length;
    }
    if (onlyTheWalkEnds(i)) return at + 1;
  }
  if (s.endSignature.size() >= 2) {
    // One waiting start per block's length at most, as the block scan has:
    // a run of bytes that matches at every offset must not queue a start
    // per byte.
    if (pending_[i].empty() || pending_[i].back() + kBlock <= at) pending_[i].push_back(at);
    return at + 1;
  }
  if (s.sizeOffset > 0 && s.sizeBytes > 0) {
    const uint64_t fieldAt = at + static_cast<uint64_t>(s.sizeOffset);
    int64_t length = -1;
    if (fieldAt >= chunkStart && fieldAt - chunkStart < data.size())
      length = sizeFieldValue(data, static_cast<size_t>(fieldAt - chunkStart), static_cast<size_t>(s.sizeBytes));
    length = sizedLength(s, length);
    if (length <= 0) return at + 1;
    list(at, static_cast<uint64_t>(length), at, i);
    return at + static_cast<uint64_t>(length);
  }
  list(at, static_cast<uint64_t>(std::max<int64_t>(0, s.approximateSize)), at, i);
  return at + std::max<uint64_t>(kBlock, static_cast<uint64_t>(std::max<int64_t>(0, s.skipSize)));
}

// Any-offset scan of one chunk: between one start and the next, the ends of
// waiting starts are looked for at every byte; a file listed moves the scan
// to its last byte's successor.
void Carver::scanChunkAnyOffset(std::span<const uint8_t> data, uint64_t chunkLength, uint64_t chunkStart,
                                uint64_t& next) {
  const uint64_t chunkEnd = chunkStart + chunkLength;
  while (next < chunkEnd) {
    if (job_->stopRequested()) return;
    // Scan a slice at a time, so a stop and the progress are never far off.
    const uint64_t sliceEnd = std::min(chunkEnd, next + 65536);
    size_t setting = 0;
    const int64_t found = nextStart(data, chunkStart, next, sliceEnd, setting);
    const uint64_t startAt = found >= 0 ? static_cast<uint64_t>(found) : sliceEnd;
    // Ends of waiting starts before that start.
    uint64_t endAt = 0;
    const int ended = findEnd(data, chunkStart, next, startAt, endAt);
    if (ended >= 0) {
      const uint64_t fileEnd = takeEnd(static_cast<size_t>(ended), endAt, std::nullopt);
      next = std::max(fileEnd, endAt + 1);
      continue;
    }
    if (found < 0) {
      next = sliceEnd;
      continue;
    }
    if (!startAllowed(startAt)) {
      next = startAt + 1;
      continue;
    }
    next = std::max(startAt + 1, takeStart(data, chunkStart, startAt, setting));
  }
}

// A setting with neither an end signature nor a size field has only its
// approximate size to end a file whose walk failed: a guess that, for a
// short signature met by chance in other data (a TIFF's is three fixed
// bytes), writes that many bytes of nothing. Such a start is no file.
bool Carver::onlyTheWalkEnds(size_t setting) const {
  const SettingsRecord& s = settings_[setting];
  return s.endSignature.size() < 2 && !(s.sizeOffset > 0 && s.sizeBytes > 0);
}

bool Carver::anyPending() const {
  return std::any_of(pending_.begin(), pending_.end(), [](const auto& queue) { return !queue.empty(); });
}

JobResult Carver::carve(const VolumeView& volume, Job& job) {
  JobLoan loan(job_, job);
  carvedFiles.clear();
  categoryCounts.clear();
  if (settings_.empty()) return job.fail("no signature settings to carve with");
  size_t queues = 0;
  for (const SettingsRecord& s : settings_) queues = std::max<size_t>(queues, s.index + 1u);
  pending_.assign(std::max(queues, settings_.size()), {});
  for (const SettingsRecord& s : settings_) categoryCounts.try_emplace(utf16ToText(s.category), 0);
  volume_ = &volume;
  for (auto& list : byFirstByte_) list.clear();
  startPairs_.clear();
  wildFirst_.clear();
  maxStartOffset_ = 0;
  for (size_t i = 0; i < settings_.size(); ++i) {
    const auto& signature = settings_[i].startSignature;
    if (signature.size() < 2) continue;  // never matches
    // At every byte, a signature of fewer than two fixed bytes would match
    // almost everywhere: a file per byte. Such settings serve the block scan only.
    if (std::count_if(signature.begin(), signature.end(), [](uint8_t b) { return b != kAnyByte; }) < 2) continue;
    maxStartOffset_ = std::max<uint64_t>(maxStartOffset_, settings_[i].startOffset);
    if (signature[0] == kAnyByte)
      wildFirst_.push_back(i);
    else
      byFirstByte_[signature[0]].push_back(i);
    if (signature[0] != kAnyByte)
      startPairs_.add(signature[0], signature[1] == kAnyByte ? std::nullopt : std::optional<uint8_t>(signature[1]));
  }
  walks_.clear();
  for (const SettingsRecord& s : settings_) {
    const std::string extension = utf16ToText(s.extension);
    walks_.push_back(hasFormatWalk(extension) ? extension : std::string());
  }

  // Each chunk is read with the first bytes of the next, where an end
  // signature begun in the chunk may finish. What cannot be read comes back
  // as zeros.
  SweepPlan plan;
  plan.end = volume.size();
  volumeEnd_ = volume.size();
  plan.chunk = kChunk;
  // Any offset: a start near a chunk's end still has its offset, signature
  // and size field to read.
  plan.lookahead = anyOffset_ ? kBlock + 16 : kMaxSignatureBytes - 1;
  uint64_t next = 0;
  StartCandidates candidates(startPairs_, anyOffset_ && wildFirst_.empty() && std::thread::hardware_concurrency() > 1);
  candidates_ = &candidates;
  if (freeSpace_) plan.begin = freeSpace_->nextFree(0, volumeEnd_) / kChunk * kChunk;
  sweepVolume(volume, plan, job, [&](const SweepChunk& chunk) -> uint64_t {
    if (next < chunk.offset) next = chunk.offset;
    if (anyOffset_) {
      if (wildFirst_.empty()) candidates.find(chunk.bytes, next > chunk.offset ? next - chunk.offset : 0);
      scanChunkAnyOffset(chunk.bytes, chunk.length, chunk.offset, next);
    } else {
      scanChunk(chunk.bytes, chunk.length, chunk.offset, next);
    }
    if (job.stopSeen()) return kEndSweep;
    const uint64_t chunkEnd = chunk.offset + chunk.length;
    if (next < chunkEnd) next = chunkEnd;  // a trailing part-block
    // Free space only: with no start waiting for its end, the stretch in
    // use up to the next free unit is passed over unread.
    if (freeSpace_ && !anyPending()) {
      next = freeSpace_->nextFree(next, volumeEnd_);
      if (!anyOffset_) next = next / kBlock * kBlock;
    }
    // A file or a skip may carry the scan past this chunk: the next read
    // starts at the chunk boundary that holds it.
    return std::max(chunkEnd, next / kChunk * kChunk);
  });

  candidates_ = nullptr;

  // Starts still waiting for their end: each runs to the next start of its
  // kind, the last one to the approximate size (never beyond it).
  for (size_t i = 0; i < settings_.size(); ++i) {
    auto& queue = pending_[i];
    const auto approximate = static_cast<uint64_t>(std::max<int64_t>(0, settings_[i].approximateSize));
    while (!queue.empty()) {
      const uint64_t start = queue.front();
      queue.pop_front();
      uint64_t length = queue.empty() ? approximate : queue.front() - start;
      length = std::min(length, approximate);
      if (length > 0) list(start, length, start, i);
    }
  }
  job.inform("done..");
  return job.finish();
}

}  // namespace brindle
