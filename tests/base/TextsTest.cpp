// The size and time texts of every list.
#include "base/Texts.h"

#include <gtest/gtest.h>

namespace brindle {
namespace {

// Builds a `std::tm` with the year offset by 1900 and a zero-based month, leaving seconds and the
// other fields zero.
std::tm at(int year, int month, int day, int hour, int minute) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  return t;
}

// The text is month/day/year, two spaces, then a 12-hour time. Hour 0 shows as 12 AM and hour 12
// as 12 PM.
TEST(TimeText, TwelveHourClockWithPaddedFields) {
  const struct {
    std::tm time;
    const char* text;
  } cases[] = {
      {at(2024, 3, 1, 0, 30), "03/01/2024  12:30 AM"},   // after midnight
      {at(2024, 3, 1, 9, 5), "03/01/2024  09:05 AM"},
      {at(2024, 3, 1, 11, 59), "03/01/2024  11:59 AM"},
      {at(2024, 3, 1, 12, 5), "03/01/2024  12:05 PM"},   // after noon
      {at(2024, 12, 31, 23, 59), "12/31/2024  11:59 PM"},
      {at(1601, 1, 1, 0, 0), "01/01/1601  12:00 AM"},
      {at(1904, 1, 1, 13, 0), "01/01/1904  01:00 PM"},
      {at(12345, 6, 7, 8, 9), "06/07/12345  08:09 AM"},  // the year is not cut
      {at(-50, 6, 7, 8, 9), "06/07/-50  08:09 AM"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatTimeText(c.time), c.text);
}

TEST(TimeText, FieldsOutOfRangeStillMakeAText) {
  std::tm t = at(2024, 3, 1, 10, 0);
  t.tm_mday = 123;
  // Day 123 is printed as given, without being normalised into a later month.
  EXPECT_EQ(formatTimeText(t), "03/123/2024  10:00 AM");
}

// Sizes below 1024 are whole bytes. From 1024 up they use two decimals of the largest fitting
// power-of-two unit, so 1536/1024 shows as 1.50 KB.
TEST(SizeText, UnitsFromTheirPowersOfTwo) {
  EXPECT_EQ(formatSizeText(0), "0 Bytes");
  EXPECT_EQ(formatSizeText(1023), "1023 Bytes");
  EXPECT_EQ(formatSizeText(1024), "1.00 KB");
  EXPECT_EQ(formatSizeText(1536), "1.50 KB");
  EXPECT_EQ(formatSizeText(1048576), "1.00 MB");
  EXPECT_EQ(formatSizeText(uint64_t{5} << 30), "5.00 GB");
}

}  // namespace
}  // namespace brindle
