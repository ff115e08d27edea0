// Time stamps as the file systems store them, converted to one instant type.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace brindle {

// An instant: seconds since 1970-01-01 UTC and the nanoseconds within.
struct Timestamp {
  int64_t seconds = 0;
  uint32_t nanos = 0;
  bool operator==(const Timestamp&) const = default;
};

// Windows file time: 100 ns intervals since 1601-01-01 UTC. 0 means "none".
std::optional<Timestamp> fromFileTime(uint64_t fileTime);

// The instant in the machine's local time (TZ), for the list's texts.
std::tm toLocal(const Timestamp& t);

// "2022-07-08T01:20:00Z" (seconds precision, UTC).
std::string toIsoUtc(const Timestamp& t);

// The list's time text of an instant in local time.
std::string timeText(const Timestamp& t);

}  // namespace brindle
