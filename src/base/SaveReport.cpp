#include "base/SaveReport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

namespace brindle {

namespace fs = std::filesystem;

namespace {

constexpr size_t kHostNameMax = 255;  // bytes, as Linux file systems allow

// Cuts UTF-8 text to at most `bytes` without splitting a character.
std::string cutUtf8(const std::string& s, size_t bytes) {
  if (s.size() <= bytes) return s;
  size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

// stem + suffix + extension within the host's limit.
std::string fitName(const std::string& stem, const std::string& suffix, const std::string& ext) {
  const size_t room = kHostNameMax - std::min(kHostNameMax, suffix.size() + ext.size());
  return cutUtf8(stem, room) + suffix + ext;
}

}  // namespace

const char* saveStatusName(SaveStatus status) {
  switch (status) {
    case SaveStatus::Complete: return "complete";
    case SaveStatus::Short: return "short";
    case SaveStatus::Failed: return "failed";
  }
  return "failed";
}

std::string safeHostName(const std::string& name, std::set<std::string>& taken) {
  std::string clean;
  clean.reserve(name.size());
  for (char c : name) clean += (c == '/' || c == '\0') ? '_' : c;
  if (clean.empty()) clean = "_unnamed";
  if (clean == "." || clean == "..") clean = "_" + clean;
  // The extension stays when the name must be shortened or numbered.
  const size_t dot = clean.rfind('.');
  const bool hasExt = dot != std::string::npos && dot > 0 && clean.size() - dot <= 32;
  const std::string stem = hasExt ? clean.substr(0, dot) : clean;
  const std::string ext = hasExt ? clean.substr(dot) : "";
  std::string candidate = fitName(stem, "", ext);
  for (unsigned n = 1; taken.count(candidate); ++n) candidate = fitName(stem, " (" + std::to_string(n) + ")", ext);
  taken.insert(candidate);
  return candidate;
}

namespace {

// Quoted and escaped. Plain printable ASCII, which most names are, is copied
// as it is; anything else goes through the JSON library, with bytes that are
// not UTF-8 shown as U+FFFD rather than failing the report.
void appendText(std::string& out, const std::string& s) {
  const bool plain = std::all_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x7F && c != '"' && c != '\\';
  });
  if (plain) {
    out += '"';
    out += s;
    out += '"';
  } else {
    out += nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

void appendTextOrNull(std::string& out, const std::string& s) {
  if (s.empty())
    out += "null";
  else
    appendText(out, s);
}

}  // namespace

// Written object by object: a save of a million files must not build the
// whole document in memory first.
bool writeReport(const fs::path& file, const std::vector<SavedFile>& files, std::string& error) {
  std::ofstream out(file, std::ios::trunc | std::ios::binary);
  std::string text = "[";
  text.reserve(1 << 20);
  for (size_t i = 0; i < files.size(); ++i) {
    const SavedFile& f = files[i];
    text += i ? ",\n  {\"path\": " : "\n  {\"path\": ";
    appendText(text, f.path);
    text += ", \"host_path\": ";
    appendText(text, f.hostPath);
    text += ", \"size\": " + std::to_string(f.size) + ", \"written\": " + std::to_string(f.written) +
            ", \"unreadable\": " + std::to_string(f.unreadable) + ", \"sha256\": ";
    appendTextOrNull(text, f.sha256);
    text += f.deleted ? ", \"deleted\": true, \"status\": " : ", \"deleted\": false, \"status\": ";
    appendText(text, saveStatusName(f.status));
    text += ", \"reason\": ";
    appendTextOrNull(text, f.reason);
    text += "}";
    if (text.size() >= (1 << 20) - 4096) {
      out.write(text.data(), static_cast<std::streamsize>(text.size()));
      text.clear();
    }
  }
  text += files.empty() ? "]\n" : "\n]\n";
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
  if (!out) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace brindle
