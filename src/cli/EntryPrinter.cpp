/*
 * Turns browse entries into text on stdout. Each visit is appended to one growing string buffer,
 * either as a fixed-width text line or as one JSON object. The buffer is written out when it
 * reaches the flush threshold, and once more when the printer is destroyed. The destructor also
 * closes the JSON array, so the array is only well formed once the printer goes out of scope.
 * Names in text lines pass through appendTerminalSafe, which escapes every byte a terminal would
 * interpret.
 */
#include "cli/EntryPrinter.h"

#include <cstdio>

#include "base/JsonText.h"
#include "base/TextCodec.h"

namespace brindle::cli {

namespace {

// Writes one byte as a three-digit octal escape, most significant digit first: ESC (0x1B, binary
// 00 011 011) becomes \033.
void appendOctal(std::string& out, unsigned char c) {
  out += '\\';
  out += static_cast<char>('0' + (c >> 6));
  out += static_cast<char>('0' + ((c >> 3) & 7));
  out += static_cast<char>('0' + (c & 7));
}

// Pads with spaces up to the width; text that is already as wide or wider is kept whole and never
// cut.
void appendPadded(std::string& out, const std::string& text, size_t width, bool right) {
  const size_t pad = text.size() < width ? width - text.size() : 0;
  if (right) out.append(pad, ' ');
  out += text;
  if (!right) out.append(pad, ' ');
}

void appendTimeOrNull(std::string& out, const std::optional<Timestamp>& t) {
  if (t)
    out += '"', appendIsoUtc(out, *t), out += '"';
  else
    out += "null";
}

}  // namespace

// Printable ASCII is copied as it is, and a UTF-8 sequence outside C1 is copied whole. Anything
// else is escaped. When utf8SequenceAt reports no sequence (0), only that one byte is escaped, for
// example 0xFF as \377, and the walk resumes at the next byte.
void appendTerminalSafe(std::string& out, std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const size_t n = text::utf8SequenceAt(s, i);
      // U+0080..U+009F (C2 80..C2 9F) are control characters too.
      const bool control = n == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0;
      if (n > 0 && !control) {
        out.append(s.data() + i, n);
        i += n;
        continue;
      }
      // A C1 character escapes both of its bytes, so C2 85 becomes \302\205.
      const size_t take = n > 0 ? n : 1;
      for (size_t k = 0; k < take; ++k) appendOctal(out, static_cast<unsigned char>(s[i + k]));
      i += take;
      continue;
    }
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default: appendOctal(out, c);
    }
    ++i;
  }
}

EntryPrinter::~EntryPrinter() {
  // When nothing was printed, the output is still a valid empty array.
  if (json_) buffer_ += printed_ ? "\n]\n" : "[]\n";
  flush();
}

void EntryPrinter::print(const Visit& v) {
  if (json_)
    printJson(v);
  else
    printText(v);
  if (buffer_.size() >= kFlushAt) flush();
}

// "r *      1.20 KB  12/13/2026  02:04 AM  /path"
void EntryPrinter::printText(const Visit& v) {
  const Description d = model_.describe(v.entry);
  buffer_ += v.folder ? 'd' : 'r';
  buffer_ += ' ';
  buffer_ += model_.isDeleted(v.entry) ? '*' : ' ';
  buffer_ += ' ';
  appendPadded(buffer_, d.size, 12, true);
  buffer_ += "  ";
  appendPadded(buffer_, d.modified, 20, false);
  buffer_ += "  ";
  appendTerminalSafe(buffer_, v.path);
  buffer_ += '\n';
}

// The members in name order, as a JSON library writes an object.
void EntryPrinter::printJson(const Visit& v) {
  const EntryFacts f = model_.facts(v.entry);
  // The first object opens the array and later ones start with a comma, so no trailing comma is
  // left before the closing bracket.
  buffer_ += printed_ ? ",\n  {\"accessed\":" : "[\n  {\"accessed\":";
  printed_ = true;
  appendTimeOrNull(buffer_, f.accessedAt);
  buffer_ += ",\"attributes\":";
  appendJsonString(buffer_, f.attributes);
  buffer_ += ",\"created\":";
  appendTimeOrNull(buffer_, f.createdAt);
  buffer_ += model_.isDeleted(v.entry) ? ",\"deleted\":true,\"modified\":" : ",\"deleted\":false,\"modified\":";
  appendTimeOrNull(buffer_, f.modifiedAt);
  buffer_ += ",\"path\":";
  appendJsonString(buffer_, v.path);
  buffer_ += ",\"size\":";
  appendNumber(buffer_, f.sizeBytes);
  buffer_ += v.folder ? ",\"type\":\"dir\"}" : ",\"type\":\"file\"}";
}

void EntryPrinter::flush() {
  std::fwrite(buffer_.data(), 1, buffer_.size(), stdout);
  buffer_.clear();
}

}  // namespace brindle::cli
