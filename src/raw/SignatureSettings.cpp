/*
 * Turns the settings dialog's text fields into fixed 177-byte records and reads them back from the
 * settings file. On the writing side, recordFromFields parses the texts and checks the result with
 * settingsRecordProblem, and appendSettingsRecord encodes that record onto the file's end with an
 * index equal to the number of whole records already there. On the reading side, readSettingsFile
 * decodes the last record to learn the record count through recordCount. It then decodes every
 * record in turn, running the same check and skipping any record that fails it.
 */
#include "raw/SignatureSettings.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "base/ByteReader.h"
#include "base/TextCodec.h"

namespace brindle {

namespace {

// Record layout (little-endian).
constexpr size_t kExtension = 0;         // 10 bytes: 4 UTF-16 characters and a 0
constexpr size_t kStartOffset = 10;      // u16
constexpr size_t kExtensionLength = 12;  // u8, as typed
constexpr size_t kStartSignature = 13;   // 10 bytes
constexpr size_t kEndSignature = 23;     // 10 bytes
constexpr size_t kStartLength = 33;      // u8
constexpr size_t kEndLength = 34;        // u8
constexpr size_t kIndex = 35;            // u8
constexpr size_t kSizeOffset = 36;       // i32, -1 = none
constexpr size_t kSizeBytes = 40;        // i32
// Bytes 49 to 52 lie between the flag and the approximate size; encodeRecord leaves them zero and
// decodeRecord never reads them.
constexpr size_t kHeaderSize = 44;       // i32
constexpr size_t kIncludesHeader = 48;   // u8
constexpr size_t kApproximate = 53;      // i64
constexpr size_t kSkip = 61;             // i64
constexpr size_t kCategory = 69;         // 100 bytes: 50 UTF-16 characters
// The 8 bytes after the category are likewise left zero and never read; the assert ties this
// layout to kSettingsRecordSize.
static_assert(kCategory + 100 + 8 == kSettingsRecordSize);

constexpr const char* kInvalidFile = "Please select a valid file..";

// Decodes by the lead byte alone, taking the low six bits of each following byte, e.g. C3 A9 gives
// (0x03 << 6) | 0x29 = 0xE9. A lead byte without enough bytes after it is kept as its own value.
std::u16string fromUtf8(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    char32_t cp = c;
    size_t n = 1;
    if (c >= 0xF0 && i + 3 < s.size()) {
      cp = (c & 0x07u) << 18 | (s[i + 1] & 0x3Fu) << 12 | (s[i + 2] & 0x3Fu) << 6 | (s[i + 3] & 0x3Fu);
      n = 4;
    } else if (c >= 0xE0 && i + 2 < s.size()) {
      cp = (c & 0x0Fu) << 12 | (s[i + 1] & 0x3Fu) << 6 | (s[i + 2] & 0x3Fu);
      n = 3;
    } else if (c >= 0xC0 && i + 1 < s.size()) {
      cp = (c & 0x1Fu) << 6 | (s[i + 1] & 0x3Fu);
      n = 2;
    }
    // Code points beyond 16 bits become a surrogate pair: U+1F600 less 0x10000 is 0xF600, giving
    // 0xD800 + 0x3D and 0xDC00 + 0x200.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += n;
  }
  return out;
}

// Writes the low `n` bytes of `v`, least significant first: 0x1234 with n = 2 gives 34 12.
void put(std::span<uint8_t> b, size_t at, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

std::string settingsRecordProblem(const SettingsRecord& r) {
  if (r.extension.empty()) return "extention length is zero..";
  // Stored texts end at their first NUL: one inside would cut them short.
  if (r.extension.find(u'\0') != std::u16string::npos || r.category.find(u'\0') != std::u16string::npos)
    return "the extension and the category cannot hold a NUL character";
  if (r.startSignature.empty()) return "signature length is zero..";
  if (r.startSignature.size() > kMaxSignatureBytes || r.endSignature.size() > kMaxSignatureBytes)
    return "a signature holds at most 10 bytes";
  // An offset of 510 with a 3-byte signature ends at 513 and is refused.
  if (r.startOffset + r.startSignature.size() > 512)
    return "the start signature must end within the first 512 bytes (offset + length)";
  if (r.sizeBytes < 0 || r.sizeBytes > 8) return "the size field holds at most 8 bytes";
  // Widened to 64 bits so the sum cannot overflow; a negative offset (no size field) skips the
  // check.
  if (r.sizeOffset >= 0 && int64_t{r.sizeOffset} + r.sizeBytes > 512)
    return "the size field must end within the first 512 bytes (offset + byte count)";
  return {};
}

std::string utf16ToText(const std::u16string& s) { return text::toUtf8(s); }

// Out-of-range text gives 0, as does text with no digits; anything after the digits is ignored.
int64_t parseDecimal(const std::string& text) {
  errno = 0;
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  return errno == ERANGE ? 0 : v;
}

std::optional<std::vector<uint8_t>> parseSignatureText(const std::string& text, std::string& error) {
  std::vector<uint8_t> bytes;
  size_t pos = 0;
  // The `<=` lets the piece after the last comma be read; setting pos past the end is what stops
  // the loop.
  while (pos <= text.size()) {
    const size_t comma = text.find(',', pos);
    const std::string piece = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    pos = comma == std::string::npos ? text.size() + 1 : comma + 1;
    if (piece.empty()) continue;
    // Base 16 takes an optional 0x prefix, and only the low byte is kept, so "1FF" gives 0xFF;
    // "0x89,,50" gives 89 50.
    const unsigned long v = std::strtoul(piece.c_str(), nullptr, 16);
    bytes.push_back(static_cast<uint8_t>(v & 0xFF));
  }
  if (bytes.size() > kMaxSignatureBytes) {
    error = "a signature holds at most 10 bytes";
    return std::nullopt;
  }
  return bytes;
}

std::array<uint8_t, kSettingsRecordSize> encodeRecord(const SettingsRecord& r) {
  // Zero-filled, so short texts are padded with zeros and a 4-character extension still ends in a
  // zero unit at bytes 8 and 9.
  std::array<uint8_t, kSettingsRecordSize> b{};
  for (size_t i = 0; i < 4 && i < r.extension.size(); ++i) put(b, kExtension + 2 * i, r.extension[i], 2);
  put(b, kStartOffset, r.startOffset, 2);
  b[kExtensionLength] = r.extensionLength;
  for (size_t i = 0; i < r.startSignature.size() && i < kMaxSignatureBytes; ++i) b[kStartSignature + i] = r.startSignature[i];
  for (size_t i = 0; i < r.endSignature.size() && i < kMaxSignatureBytes; ++i) b[kEndSignature + i] = r.endSignature[i];
  // The stored length is the signature's full size, even where only 10 bytes were copied.
  b[kStartLength] = static_cast<uint8_t>(r.startSignature.size());
  b[kEndLength] = static_cast<uint8_t>(r.endSignature.size());
  b[kIndex] = r.index;
  // A sizeOffset of -1 is stored as FF FF FF FF and read back as -1 through the int32_t cast.
  put(b, kSizeOffset, static_cast<uint32_t>(r.sizeOffset), 4);
  put(b, kSizeBytes, static_cast<uint32_t>(r.sizeBytes), 4);
  put(b, kHeaderSize, static_cast<uint32_t>(r.headerSize), 4);
  b[kIncludesHeader] = r.sizeIncludesHeader ? 1 : 0;
  put(b, kApproximate, static_cast<uint64_t>(r.approximateSize), 8);
  put(b, kSkip, static_cast<uint64_t>(r.skipSize), 8);
  for (size_t i = 0; i < 50 && i < r.category.size(); ++i) put(b, kCategory + 2 * i, r.category[i], 2);
  return b;
}

SettingsRecord decodeRecord(std::span<const uint8_t> bytes) {
  ByteReader in(bytes);
  SettingsRecord r;
  r.extension = text::utf16le(in.bytes(kExtension, 10));
  r.startOffset = in.le16(kStartOffset);
  r.extensionLength = in.u8(kExtensionLength);
  // The length bytes are read first so that at most the 10-byte field is taken from the record.
  const size_t startLength = in.u8(kStartLength), endLength = in.u8(kEndLength);
  const auto start = in.bytes(kStartSignature, std::min(startLength, kMaxSignatureBytes));
  const auto end = in.bytes(kEndSignature, std::min(endLength, kMaxSignatureBytes));
  r.startSignature.assign(start.begin(), start.end());
  r.endSignature.assign(end.begin(), end.end());
  if (startLength > kMaxSignatureBytes) r.startSignature.resize(startLength);  // refused by the reader's checks
  if (endLength > kMaxSignatureBytes) r.endSignature.resize(endLength);
  r.index = in.u8(kIndex);
  r.sizeOffset = static_cast<int32_t>(in.le32(kSizeOffset));
  r.sizeBytes = static_cast<int32_t>(in.le32(kSizeBytes));
  r.headerSize = static_cast<int32_t>(in.le32(kHeaderSize));
  r.sizeIncludesHeader = in.u8(kIncludesHeader) != 0;
  r.approximateSize = static_cast<int64_t>(in.le64(kApproximate));
  r.skipSize = static_cast<int64_t>(in.le64(kSkip));
  r.category = text::utf16le(in.bytes(kCategory, 100));
  return r;
}

std::optional<SettingsRecord> recordFromFields(const SettingsFields& f, uint8_t index, std::string& message) {
  SettingsRecord r;
  if (f.extension.empty()) {
    message = "extention length is zero..";
    return std::nullopt;
  }
  const std::u16string ext = fromUtf8(f.extension);
  r.extension = ext.substr(0, 4);
  // The length counts every UTF-16 unit before the cut to 4, so "jpeg2" stores "jpeg" with length
  // 5.
  r.extensionLength = static_cast<uint8_t>(ext.size());
  std::string error;
  const auto start = parseSignatureText(f.startSignature, error);
  if (!start) {
    message = "start signature refused: " + error;
    return std::nullopt;
  }
  const auto end = parseSignatureText(f.endSignature, error);
  if (!end) {
    message = "end signature refused: " + error;
    return std::nullopt;
  }
  r.startSignature = *start;
  r.endSignature = *end;
  r.startOffset = static_cast<uint16_t>(parseDecimal(f.startOffset));
  const int64_t sizeOffset = parseDecimal(f.sizeOffset);
  // A size offset of 0, or one with no digits, means no size field and becomes -1.
  r.sizeOffset = sizeOffset == 0 ? -1 : static_cast<int32_t>(sizeOffset);
  r.sizeBytes = static_cast<int32_t>(parseDecimal(f.sizeBytes));
  r.headerSize = static_cast<int32_t>(parseDecimal(f.headerSize));
  r.sizeIncludesHeader = f.sizeIncludesHeader;
  r.approximateSize = parseDecimal(f.approximateSize);
  r.skipSize = parseDecimal(f.skipSize);
  r.category = fromUtf8(f.category).substr(0, 50);
  r.index = index;
  if (const std::string problem = settingsRecordProblem(r); !problem.empty()) {
    // Messages that end in a dot, such as "signature length is zero..", pass unchanged; the rest
    // get a "refused: " prefix.
    message = problem.back() == '.' ? problem : "refused: " + problem;
    return std::nullopt;
  }
  return r;
}

bool appendSettingsRecord(const std::filesystem::path& file, const SettingsFields& fields, MessageSink& messages) {
  if (file.empty()) {
    messages.error("Select valid file to save the entries.");
    return false;
  }
  std::error_code ec;
  // The error_code overloads report failure instead of throwing; a missing file counts as empty,
  // so its first record gets index 0.
  const uint64_t length = std::filesystem::exists(file, ec) ? std::filesystem::file_size(file, ec) : 0;
  std::string message;
  // A 354-byte file holds two records, so the new one gets index 2. The uint8_t cast wraps the
  // index after 255.
  const auto record = recordFromFields(fields, static_cast<uint8_t>(length / kSettingsRecordSize), message);
  if (!record) {
    messages.error(message);
    return false;
  }
  std::ofstream out(file, std::ios::binary | std::ios::app);
  if (!out) {
    messages.error("Select valid file to save the entries.");
    return false;
  }
  const auto bytes = encodeRecord(*record);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    messages.error("the record could not be written");
    return false;
  }
  messages.inform("everything initialized well.....");
  return true;
}

uint64_t recordCount(uint64_t whole, uint8_t lastIndex) {
  const uint64_t stated = uint64_t{lastIndex} + 1;
  if (whole < stated) return whole;  // never more than the file holds
  // With whole = 301 and lastIndex = 43, the stated count is 44, and (301 - 44) % 256 = 1 gives
  // 300. With whole = 300 the remainder is 0 and all 300 are read.
  return whole - (whole - stated) % 256;
}

std::vector<SettingsRecord> readSettingsFile(const std::filesystem::path& file, int indexBase, bool chosen,
                                             MessageSink& messages) {
  std::vector<SettingsRecord> out;
  if (file.empty()) return out;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    if (chosen) messages.error("Cannot open the selected file");
    return out;
  }
  in.seekg(0, std::ios::end);
  // A failed tellg gives -1, clamped to 0 so the file is refused as too short.
  const auto length = static_cast<uint64_t>(std::max<std::streamoff>(0, in.tellg()));
  auto refuse = [&] {
    if (chosen) messages.error(kInvalidFile);
    return std::vector<SettingsRecord>{};
  };
  if (length < kSettingsRecordSize) return refuse();
  // The last record must begin within the first 1 MiB of the file.
  if (length - kSettingsRecordSize > kMaxLastRecordOffset) return refuse();
  std::array<uint8_t, kSettingsRecordSize> last{};
  in.seekg(static_cast<std::streamoff>(length - kSettingsRecordSize));
  in.read(reinterpret_cast<char*>(last.data()), last.size());
  const SettingsRecord lastRecord = decodeRecord(last);
  // A good last record's index says how many records there are, modulo 256
  // (the index is one byte): the most the file holds that agrees with it.
  // A damaged one's is not trusted.
  const uint64_t whole = length / kSettingsRecordSize;
  const uint64_t count = settingsRecordProblem(lastRecord).empty() ? recordCount(whole, lastRecord.index) : whole;
  if (count > 256)
    messages.inform(file.filename().string() + " holds " + std::to_string(count) +
                    " records; installations that read at most 256 see only some of them");
  in.seekg(0);
  // count never exceeds whole, so these sequential reads stay inside the file; any bytes after the
  // last whole record are not read.
  for (uint64_t i = 0; i < count; ++i) {
    std::array<uint8_t, kSettingsRecordSize> bytes{};
    in.read(reinterpret_cast<char*>(bytes.data()), bytes.size());
    SettingsRecord r = decodeRecord(bytes);
    // A bad record is left out; the good ones around it still count.
    if (const std::string problem = settingsRecordProblem(r); !problem.empty()) {
      messages.warn(file.filename().string() + ": record " + std::to_string(i + 1) + " (at byte " +
                    std::to_string(i * kSettingsRecordSize) + ") skipped: " + problem);
      continue;
    }
    // The sum wraps as a byte: index 250 with a base of 10 becomes 4.
    r.index = static_cast<uint8_t>(r.index + indexBase);
    out.push_back(std::move(r));
  }
  // A file with no good record is refused just like one too short to hold a record.
  if (out.empty()) return refuse();
  return out;
}

}  // namespace brindle
