// A VHDX's log: writes that were on their way into the container when it
// was last closed (a host that crashed leaves them). Replayed in memory,
// never written back: the pages the log's active sequence leaves are an
// overlay over the container's bytes, laid before anything else is read.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "disk/VhdxDecode.h"

namespace brindle::vhdx {

inline constexpr uint32_t kLogEntrySignature = 0x65676F6C;       // "loge"
inline constexpr uint32_t kZeroDescriptorSignature = 0x6F72657A;  // "zero"
inline constexpr uint32_t kDataDescriptorSignature = 0x63736564;  // "desc"
inline constexpr uint32_t kDataSectorSignature = 0x61746164;      // "data"
inline constexpr uint64_t kLogSector = 4096;
inline constexpr size_t kLogEntryHeaderSize = 64;
inline constexpr size_t kLogDescriptorSize = 32;

// Bytes laid over the container's: runs of data or of zeros by file
// offset, never overlapping; a later write replaces what it covers.
class Overlay {
 public:
  void write(uint64_t at, std::vector<uint8_t> bytes);
  void zero(uint64_t at, uint64_t length);
  // Lays the runs that meet [offset, offset + out.size()) over `out`.
  void apply(uint64_t offset, std::span<uint8_t> out) const;
  bool empty() const { return runs_.empty(); }
  // One past the last byte any run covers.
  uint64_t end() const;

 private:
  struct Run {
    uint64_t length = 0;
    std::vector<uint8_t> bytes;  // empty: zeros
  };
  void place(uint64_t at, Run run);
  std::map<uint64_t, Run> runs_;
};

// What replaying the active sequence leaves.
struct LogReplay {
  Overlay overlay;
  uint64_t entries = 0;          // log entries replayed
  uint64_t dataSectors = 0;      // 4 KiB sectors written by data descriptors
  uint64_t zeroSectors = 0;      // 4 KiB sectors zeroed by zero descriptors
  uint64_t firstSequence = 0, lastSequence = 0;
  uint64_t lastFileOffset = 0;   // the container's size once the writes are done
};

// Reads `out.size()` bytes of the container at a file offset; false when
// they cannot all be read.
using ContainerRead = std::function<bool(uint64_t offset, std::span<uint8_t> out)>;

// Finds the log's active sequence (entries carrying the header's LogGuid,
// each with its CRC-32C, their sequence numbers contiguous, the newest
// entry's tail inside the sequence) and replays it. nullopt with the reason
// when there is nothing to replay (`why` empty) or the log does not verify.
std::optional<LogReplay> replayLog(const FileHeader& header, uint64_t fileSize, const ContainerRead& read,
                                   std::string& why);

}  // namespace brindle::vhdx
