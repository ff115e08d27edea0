#include "base/JsonText.h"

#include <array>
#include <charconv>

#include "base/TextCodec.h"

namespace brindle {

namespace {

constexpr char kHex[] = "0123456789abcdef";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

namespace {
// Bytes copied as they are: printable ASCII but for the quote and the backslash.
constexpr auto kPlainBytes = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();
}  // namespace

void appendJsonString(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  size_t plainFrom = 0;  // the start of bytes not yet copied that need no change
  auto flush = [&](size_t upTo) { out.append(s.data() + plainFrom, upTo - plainFrom); };
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (kPlainBytes[c]) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      size_t bad = 0;
      if (const size_t n = text::utf8SequenceAt(s, i, &bad)) {
        i += n;
        continue;
      }
      flush(i);
      out += kReplacement;
      i += bad;
      plainFrom = i;
      continue;
    }
    flush(i);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    plainFrom = ++i;
  }
  flush(s.size());
  out += '"';
}

void appendNumber(std::string& out, uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

namespace {
char* putTwo(char* at, unsigned value) {
  at[0] = static_cast<char>('0' + value / 10);
  at[1] = static_cast<char>('0' + value % 10);
  return at + 2;
}
}  // namespace

// Days to a civil date in the proleptic Gregorian calendar, counted in
// 400-year eras of 146,097 days, each starting on a March 1st so that the
// leap day falls at the end of its year.
void appendIsoUtc(std::string& out, const Timestamp& t) {
  constexpr int64_t kSecondsPerDay = 86400;
  int64_t days = t.seconds / kSecondsPerDay;
  int64_t second = t.seconds % kSecondsPerDay;
  if (second < 0) {
    second += kSecondsPerDay;
    --days;
  }
  days += 719468;  // from 1970-01-01 to 0000-03-01
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;  // 0 = March
  const auto day = static_cast<unsigned>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  if (year < 0 || year > 9999) {  // outside four digits: as the C library writes it
    out += toIsoUtc(t);
    return;
  }
  char text[20];  // "YYYY-MM-DDTHH:MM:SSZ"
  char* at = putTwo(text, static_cast<unsigned>(year / 100));
  at = putTwo(at, static_cast<unsigned>(year % 100));
  *at++ = '-';
  at = putTwo(at, month);
  *at++ = '-';
  at = putTwo(at, day);
  *at++ = 'T';
  at = putTwo(at, static_cast<unsigned>(second / 3600));
  *at++ = ':';
  at = putTwo(at, static_cast<unsigned>(second / 60 % 60));
  *at++ = ':';
  at = putTwo(at, static_cast<unsigned>(second % 60));
  *at++ = 'Z';
  out.append(text, static_cast<size_t>(at - text));
}

}  // namespace brindle
