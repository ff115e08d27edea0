// The carving engine: reads a volume in 1 MiB chunks, looks at every 512-byte
// block for the start signatures of the settings, pairs starts with their
// end signatures (wherever they fall) or takes the length from a size field
// or the approximate size, and lists each file under its category.
#pragma once

#include <array>
#include <optional>

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "base/Job.h"
#include "disk/VolumeView.h"
#include "fs/common/AllocationMap.h"
#include "raw/PairFilter.h"
#include "raw/StartCandidates.h"
#include "raw/SignatureSettings.h"

namespace brindle {

struct CarvedFile {
  uint64_t position = 0;  // on the volume
  uint64_t length = 0;
  std::string name;       // "%lld ." and the extension
  std::string category;
  // Its end came from a walk of its format's structure (JPEG markers, PNG
  // chunks, GIF blocks), not from signatures and sizes alone.
  bool checked = false;
  bool operator==(const CarvedFile&) const = default;
};

class Carver {
 public:
  Carver() = default;

  // Settings from a file, in file order (their indices already carry the base).
  void addSettings(const std::vector<SettingsRecord>& records);
  // Look for starts at every byte, not only where a 512-byte block begins:
  // files embedded in others, or on file systems of other granularity.
  // Files are then named after their start.
  void setAnyOffset(bool on) { anyOffset_ = on; }
  // Look for starts only where the volume's file system says no file lives
  // (deleted files' data); stretches in use that no waiting start runs into
  // are not read at all. Without a map, the whole volume.
  void setFreeSpace(std::optional<AllocationMap> map) { freeSpace_ = std::move(map); }
  size_t settingsCount() const { return settings_.size(); }

  static constexpr uint64_t kChunk = 1048576;
  static constexpr uint64_t kBlock = 512;
  // The most a structure walk reads of one file.
  static constexpr uint64_t kWalkLimit = uint64_t{512} << 20;

  // Carves the whole volume. Stopped keeps what was found up to there (the
  // starts still waiting for an end included); Failed when there is nothing
  // to carve with. No carved file reaches past the volume's end, whatever
  // size a setting or a size field gives it.
  JobResult carve(const VolumeView& volume, Job& job);

  std::vector<CarvedFile> carvedFiles;
  // Every category of the settings, with the files found in it.
  std::map<std::string, int64_t> categoryCounts;

 private:
  struct Pending {
    uint64_t position;
  };
  int matchStart(std::span<const uint8_t> block) const;
  void list(uint64_t position, uint64_t length, uint64_t namePosition, size_t setting, bool checked = false);
  uint64_t skipDistance(size_t setting) const;
  // Finds the earliest end signature of a pending start in [from, to) of the
  // buffer; returns the setting, or -1.
  int findEnd(std::span<const uint8_t> buffer, uint64_t bufferStart, uint64_t from, uint64_t to, uint64_t& at) const;
  uint64_t takeEnd(size_t setting, uint64_t endAt, std::optional<uint64_t> nameBlock);
  void scanChunk(std::span<const uint8_t> data, uint64_t chunkLength, uint64_t chunkStart, uint64_t& next);
  uint64_t takeBlockStart(std::span<const uint8_t> block, uint64_t p, size_t setting, bool& waiting);
  // The same at every byte: starts found through a table of their first bytes.
  void scanChunkAnyOffset(std::span<const uint8_t> data, uint64_t chunkLength, uint64_t chunkStart, uint64_t& next);
  // The first start at or after `from` and before `to` (chunk positions are
  // volume positions); -1 when none. `setting` gets the one that matched.
  int64_t nextStart(std::span<const uint8_t> data, uint64_t chunkStart, uint64_t from, uint64_t to, size_t& setting) const;
  // What a start found at `at` becomes: a walked or sized file listed at
  // once, or a start waiting for its end; returns where the scan goes on.
  uint64_t takeStart(std::span<const uint8_t> data, uint64_t chunkStart, uint64_t at, size_t setting);

  std::vector<SettingsRecord> settings_;
  std::vector<std::deque<uint64_t>> pending_;  // per setting: start positions waiting for an end
  Job* job_ = nullptr;  // the carve's, while it runs
  uint64_t volumeEnd_ = 0;  // no carved file reaches past it
  const VolumeView* volume_ = nullptr;  // the carve's, while it runs
  std::vector<std::string> walks_;      // per setting: its extension when its format can be walked
  bool anyOffset_ = false;
  std::optional<AllocationMap> freeSpace_;
  // Whether a start may be taken at `at`.
  bool startAllowed(uint64_t at) const { return !freeSpace_ || freeSpace_->isFree(at); }
  bool anyPending() const;
  bool onlyTheWalkEnds(size_t setting) const;
  // Any-offset mode: per first signature byte, the settings whose start
  // signature begins with it; settings whose first byte is the wildcard.
  std::array<std::vector<size_t>, 256> byFirstByte_;
  std::vector<size_t> wildFirst_;
  PairFilter startPairs_;  // the first two bytes of the start signatures
  StartCandidates* candidates_ = nullptr;  // the chunk's places where they begin, while a carve runs
  uint64_t maxStartOffset_ = 0;
};

}  // namespace brindle
