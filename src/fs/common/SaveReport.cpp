#include "fs/common/SaveReport.h"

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

// Written object by object: a save of a million files must not build the
// whole document in memory first.
bool writeReport(const fs::path& file, const std::vector<SavedFile>& files, std::string& error) {
  std::ofstream out(file, std::ios::trunc);
  auto text = [](const std::string& s) { return nlohmann::json(s).dump(); };  // quoted and escaped
  auto textOrNull = [&](const std::string& s) { return s.empty() ? std::string("null") : text(s); };
  out << "[";
  for (size_t i = 0; i < files.size(); ++i) {
    const SavedFile& f = files[i];
    out << (i ? ",\n  " : "\n  ") << "{\"path\": " << text(f.path) << ", \"host_path\": " << text(f.hostPath)
        << ", \"size\": " << f.size << ", \"written\": " << f.written << ", \"unreadable\": " << f.unreadable
        << ", \"sha256\": " << textOrNull(f.sha256) << ", \"deleted\": " << (f.deleted ? "true" : "false")
        << ", \"status\": " << text(f.status) << ", \"reason\": " << textOrNull(f.reason) << "}";
  }
  out << (files.empty() ? "]\n" : "\n]\n");
  out.flush();
  if (!out) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace brindle
