/*
 * Defaults for the read-write interface, where read and seek succeed without doing anything and no
 * stretch is mapped, plus readAt, which reads any byte offset through a 512-aligned seek.
 */
#include "disk/readWriteInterface.h"

#include <algorithm>
#include <cstdint>

namespace brindle {

readWriteInterface::readWriteInterface(MessageSink* messages) : messages_(messages) {}

readWriteInterface::~readWriteInterface() = default;

bool readWriteInterface::read(void*, uint64_t) { return true; }

bool readWriteInterface::seek(int64_t, int) { return true; }

bool readWriteInterface::mapStretch(int64_t, uint64_t, Stretch&) const { return false; }

bool readAt(readWriteInterface& reader, uint64_t offset, std::span<uint8_t> out) {
  if (out.empty()) return true;
  const uint64_t lead = offset % 512;
  // Refuses, with zeros, a request whose end would pass what the signed seek offset can hold.
  if (offset > static_cast<uint64_t>(INT64_MAX) - lead - out.size()) {
    std::fill(out.begin(), out.end(), 0);
    return false;
  }
  if (lead == 0) {
    if (reader.seek(static_cast<int64_t>(offset))) return reader.read(out.data(), out.size());
    std::fill(out.begin(), out.end(), 0);
    return false;
  }
  // Offset 1000 gives lead 488: read from 512 and drop the first 488 bytes.
  std::vector<uint8_t> covering(lead + out.size(), 0);
  const bool ok = reader.seek(static_cast<int64_t>(offset - lead)) && reader.read(covering.data(), covering.size());
  std::copy(covering.begin() + static_cast<std::ptrdiff_t>(lead), covering.end(), out.begin());
  return ok;
}

void readWriteInterface::report(const std::string& text) const {
  if (messages_) messages_->message(text);
}

}  // namespace brindle
