/*
 * Converts Windows file times to Unix-based Timestamps and renders Timestamps as ISO UTC text or
 * as the list's local time text; timeText chains toLocal into formatTimeText.
 */
#include "base/Times.h"

#include <cstdio>

#include "base/Texts.h"

namespace brindle {

namespace {
constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ull;  // 1970-01-01 in 100 ns since 1601
}

std::optional<Timestamp> fromFileTime(uint64_t fileTime) {
  if (fileTime == 0) return std::nullopt;
  // Clamping to INT64_MAX keeps the signed subtraction from wrapping; file times before 1970 give
  // negative ticks.
  const auto ticks = static_cast<int64_t>(fileTime > INT64_MAX ? INT64_MAX : fileTime) -
                     static_cast<int64_t>(kFileTimeUnixEpoch);
  int64_t seconds = ticks / 10000000;
  int64_t rest = ticks % 10000000;
  // This makes the division a floor: ticks of -1 give seconds -1 and rest 9999999, that is
  // 999999900 ns, so nanos stays below one second.
  if (rest < 0) {
    rest += 10000000;
    --seconds;
  }
  return Timestamp{seconds, static_cast<uint32_t>(rest * 100)};
}

std::tm toLocal(const Timestamp& t) {
  std::tm out{};
  const time_t s = static_cast<time_t>(t.seconds);
  // localtime_r applies the TZ setting; the zero-initialised out is returned as-is if it fails.
  localtime_r(&s, &out);
  return out;
}

std::string toIsoUtc(const Timestamp& t) {
  std::tm u{};
  const time_t s = static_cast<time_t>(t.seconds);
  gmtime_r(&s, &u);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", u.tm_year + 1900, u.tm_mon + 1, u.tm_mday,
                u.tm_hour, u.tm_min, u.tm_sec);
  return text;
}

std::string timeText(const Timestamp& t) { return formatTimeText(toLocal(t)); }

}  // namespace brindle
