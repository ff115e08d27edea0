// Raw-recovery signature settings and the settings file: a plain sequence of
// fixed 177-byte records ("FileSetting.txt" by default), kept byte for byte
// as other installations write them.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/Job.h"

namespace brindle {

inline constexpr size_t kSettingsRecordSize = 177;
inline constexpr size_t kMaxSignatureBytes = 10;
inline constexpr uint64_t kMaxLastRecordOffset = 1048576;

// What the settings dialog's fields hold, as text or numbers.
struct SettingsFields {
  std::string extension;        // as typed; 4 characters are stored
  std::string startSignature;   // "0x89,0x50,0x4E,0x47"
  std::string endSignature;     // may be empty
  std::string startOffset;      // decimal texts, read as the C library reads integers
  std::string sizeOffset;
  std::string sizeBytes;
  std::string headerSize;
  bool sizeIncludesHeader = false;
  std::string approximateSize;
  std::string skipSize;
  std::string category;
};

// One record as stored.
struct SettingsRecord {
  std::u16string extension;  // up to 4 characters
  uint16_t startOffset = 0;
  uint8_t extensionLength = 0;
  std::vector<uint8_t> startSignature, endSignature;  // at most 10 bytes each
  uint8_t index = 0;
  int32_t sizeOffset = -1;  // -1: no size field
  int32_t sizeBytes = 0;
  int32_t headerSize = 0;
  bool sizeIncludesHeader = false;
  int64_t approximateSize = 0;
  int64_t skipSize = 0;
  std::u16string category;  // up to 50 characters
};

// "0x89,0x50" / "89,50" / " 89": comma-separated hexadecimal bytes; empty
// pieces are skipped. nullopt when a piece is not a number the C library
// would read, or there are more than 10 bytes.
std::optional<std::vector<uint8_t>> parseSignatureText(const std::string& text, std::string& error);

// Decimal text as the C library's integer conversion reads it (no digits: 0).
int64_t parseDecimal(const std::string& text);

std::array<uint8_t, kSettingsRecordSize> encodeRecord(const SettingsRecord& r);
SettingsRecord decodeRecord(std::span<const uint8_t> bytes);

// Why a record cannot drive the carver, or an empty text: the one check
// the writer applies before it stores a record and the reader applies to
// every record it reads.
std::string settingsRecordProblem(const SettingsRecord& r);

// The record the dialog's fields describe, at index `index`; nullopt with
// the dialog's message when a field is refused.
std::optional<SettingsRecord> recordFromFields(const SettingsFields& f, uint8_t index, std::string& message);

// Appends a record to the settings file; every outcome is said to `messages`
// ("everything initialized well....." on success).
bool appendSettingsRecord(const std::filesystem::path& file, const SettingsFields& fields, MessageSink& messages);

// How many records a file of `whole` whole records holds when its last
// record's index is `lastIndex`: the index counts records modulo 256, so the
// largest count not above `whole` that agrees with it (at most `whole`).
uint64_t recordCount(uint64_t whole, uint8_t lastIndex);

// The records of a settings file, each checked as outside input: a bad one
// is skipped with a warning naming its place, the rest are read. `chosen`
// is a file the user picked (an error when it cannot be used at all; the
// default file is skipped silently when missing). `indexBase` is added to
// each record's index.
std::vector<SettingsRecord> readSettingsFile(const std::filesystem::path& file, int indexBase, bool chosen,
                                             MessageSink& messages);

std::string utf16ToText(const std::u16string& s);

}  // namespace brindle
