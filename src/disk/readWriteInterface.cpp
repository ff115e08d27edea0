#include "disk/readWriteInterface.h"

namespace brindle {

readWriteInterface::readWriteInterface(MessageSink* messages) : messages_(messages) {}

readWriteInterface::~readWriteInterface() = default;

bool readWriteInterface::read(void*, uint64_t) { return true; }

bool readWriteInterface::seek(int64_t, int) { return true; }

bool readWriteInterface::mapStretch(int64_t, uint64_t, Stretch&) const { return false; }

void readWriteInterface::report(const std::string& text) const {
  if (messages_) messages_->message(text);
}

}  // namespace brindle
