// What saving one entry to the host produced, whatever the file system.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace brindle {

struct PendingWrite;

struct SaveOutcome {
  bool created = false;     // the host file exists
  uint64_t expected = 0;    // the data's size
  uint64_t written = 0;     // bytes written
  uint64_t unreadable = 0;  // bytes the volume could not supply, written as zeros
  std::string sha256;       // of what was written
  std::string reason;       // why it failed, when it did
  // Set when the file went to a HostWriter: its creation and writing are
  // known once the writer is drained.
  std::shared_ptr<const PendingWrite> pending;
};

}  // namespace brindle
