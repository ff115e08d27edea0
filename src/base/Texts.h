// The size and time texts every parser's list shows.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace brindle {

// "%.2f GB", "%.2f MB", "%.2f KB" from 2^30, 2^20 and 2^10 bytes up, else "%lld Bytes".
std::string formatSizeText(uint64_t bytes);

// "-R", "-H", "-S", "-A" for the read-only (0x01), hidden (0x02), system
// (0x04) and archive (0x20) bits that FAT and exFAT entries share.
std::string dosAttributeLetters(uint16_t attributes);

// "%02d/%02d/%d  %02d:%02d AM" / "... PM": month, day, year, then the hour on
// a 12-hour clock (00:30 is 12:30 AM, 12:05 is 12:05 PM, 13:05 is 01:05 PM).
std::string formatTimeText(const std::tm& local);

}  // namespace brindle
