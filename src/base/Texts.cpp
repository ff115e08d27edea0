/*
 * Turns byte counts, broken-down times and FAT attribute bits into the short texts a listing
 * shows. Sizes use the largest binary unit the value reaches. Times are written digit by digit
 * when every field fits in two digits, and through snprintf otherwise. The three functions share
 * no state.
 */
#include "base/Texts.h"

#include <charconv>
#include <cstdio>

namespace brindle {

std::string formatSizeText(uint64_t bytes) {
  const double x = static_cast<double>(bytes);
  char text[64];
  // Units are tried from the largest down, so 1536 bytes gives "1.50 KB" and 1073741824 gives
  // "1.00 GB"; below 1024 the exact count is printed.
  if (x / 1073741824.0 >= 1)
    std::snprintf(text, sizeof text, "%.2f GB", x / 1073741824.0);
  else if (x / 1048576.0 >= 1)
    std::snprintf(text, sizeof text, "%.2f MB", x / 1048576.0);
  else if (x / 1024.0 >= 1)
    std::snprintf(text, sizeof text, "%.2f KB", x / 1024.0);
  else
    std::snprintf(text, sizeof text, "%lld Bytes", static_cast<long long>(bytes));
  return text;
}

// "MM/DD/YYYY  hh:mm AM": built by hand, as listings format three of these
// per entry and printf's parsing of the format dominated them.
std::string formatTimeText(const std::tm& t) {
  // Hours 0 and 12 both become 12; AM or PM is decided from tm_hour itself, not from hour12.
  const int hour12 = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
  const int month = t.tm_mon + 1;
  auto twoDigits = [](int v) { return v >= 0 && v <= 99; };
  // put2 writes exactly two decimal digits, so a negative or three-digit field would come out
  // garbled; such values take the snprintf path with the same layout.
  if (!twoDigits(month) || !twoDigits(t.tm_mday) || !twoDigits(hour12) || !twoDigits(t.tm_min)) {
    char text[96];
    std::snprintf(text, sizeof text, "%02d/%02d/%d  %02d:%02d %s", month, t.tm_mday, t.tm_year + 1900, hour12,
                  t.tm_min, t.tm_hour < 12 ? "AM" : "PM");
    return text;
  }
  char text[48];
  char* p = text;
  auto put2 = [&p](int v) {
    *p++ = static_cast<char>('0' + v / 10);
    *p++ = static_cast<char>('0' + v % 10);
  };
  put2(month);
  *p++ = '/';
  put2(t.tm_mday);
  *p++ = '/';
  // The year may have any width or sign. As an int plus 1900 it takes at most 11 characters, so
  // the whole text stays inside the 48 bytes.
  p = std::to_chars(p, text + 24, static_cast<long long>(t.tm_year) + 1900).ptr;
  *p++ = ' ';
  *p++ = ' ';
  put2(hour12);
  *p++ = ':';
  put2(t.tm_min);
  *p++ = ' ';
  *p++ = t.tm_hour < 12 ? 'A' : 'P';
  *p++ = 'M';
  // The length comes from p, so no terminating zero is written.
  return std::string(text, p);
}

std::string dosAttributeLetters(uint16_t attributes) {
  std::string letters;
  // Letters follow in R, H, S, A order whatever the bit order, so 0x21 gives "-R-A"; other bits
  // are ignored and 0 gives an empty string.
  if (attributes & 0x01) letters += "-R";
  if (attributes & 0x02) letters += "-H";
  if (attributes & 0x04) letters += "-S";
  if (attributes & 0x20) letters += "-A";
  return letters;
}

}  // namespace brindle
