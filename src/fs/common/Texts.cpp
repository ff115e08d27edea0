/*
 * Formats byte counts and calendar times as display text.
 */
#include "fs/common/Texts.h"

#include <cstdio>

namespace brindle {

// Uses the largest binary unit the size reaches, with two decimals: 1536 bytes gives 1.50 KB, and
// below 1024 the exact count is printed.
std::string formatSizeText(uint64_t bytes) {
  const double x = static_cast<double>(bytes);
  char text[64];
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

std::string formatTimeText(const std::tm& t) {
  // Hours 0 and 12 both show as 12, so midnight reads 12:00 AM and noon 12:00 PM; tm_mon is
  // 0-based and tm_year counts from 1900.
  const int hour12 = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
  char text[64];
  if (t.tm_hour < 12)
    std::snprintf(text, sizeof text, "%02d/%02d/%d  %02d:%02d AM", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900, hour12,
                  t.tm_min);
  else
    std::snprintf(text, sizeof text, "%02d/%02d/%d  %02d:%02d PM", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900, hour12,
                  t.tm_min);
  return text;
}

}  // namespace brindle
