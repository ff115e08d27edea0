/*
 * Turns a SaveOutcome into a status and a reason, and makes disk names into distinct host names.
 * OutputFolder::claimName calls safeHostName with its taken set. writeReport streams the JSON
 * array through a string reserved at 1 MiB, writing it out whenever it nears that size.
 */
#include "base/SaveReport.h"

#include "base/HostIo.h"
#include "base/JsonText.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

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
  // min keeps room at 0 instead of wrapping when suffix and extension already fill 255 bytes.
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
  // Reached only for a value outside the enum.
  return "failed";
}

SaveStatus saveStatusOf(const SaveOutcome& o) {
  // Failed when there is no file, or nothing was written and a reason was given.
  if (!o.created || (o.written == 0 && !o.reason.empty())) return SaveStatus::Failed;
  if (o.written < o.expected || o.unreadable > 0 || !o.reason.empty()) return SaveStatus::Short;
  return SaveStatus::Complete;
}

std::string shortReason(const SaveOutcome& o) {
  // The save's own reason comes first, then unreadable bytes, then the byte count.
  if (!o.reason.empty()) return o.reason;
  if (o.unreadable > 0)
    return std::to_string(o.unreadable) + " bytes could not be read from the disk and were written as zeros";
  if (o.written < o.expected)
    return std::to_string(o.written) + " of " + std::to_string(o.expected) + " bytes written";
  return {};
}

std::string safeHostName(const std::string& name, std::set<std::string>& taken, std::string* firstChoice) {
  std::string clean;
  clean.reserve(name.size());
  for (char c : name) clean += (c == '/' || c == '\0') ? '_' : c;
  if (clean.empty()) clean = "_unnamed";
  // Prefixing "_" makes these names into ordinary entries: "_." and "_..".
  if (clean == "." || clean == "..") clean = "_" + clean;
  // The extension stays when the name must be shortened or numbered.
  const size_t dot = clean.rfind('.');
  // dot > 0 means a name like ".bashrc" has no extension. An extension is at most 32 bytes with
  // its dot. Example: "report.final.pdf" gives stem "report.final" and ext ".pdf".
  const bool hasExt = dot != std::string::npos && dot > 0 && clean.size() - dot <= 32;
  const std::string stem = hasExt ? clean.substr(0, dot) : clean;
  const std::string ext = hasExt ? clean.substr(dot) : "";
  std::string candidate = fitName(stem, "", ext);
  if (firstChoice) *firstChoice = candidate;
  // Counts up from 1 until the name is free. With "a.txt" and "a (1).txt" both taken, the result
  // is "a (2).txt".
  for (unsigned n = 1; taken.count(candidate); ++n) candidate = fitName(stem, " (" + std::to_string(n) + ")", ext);
  // Inserted here, so the next call sees it even before anything is created.
  taken.insert(candidate);
  return candidate;
}

namespace {

void appendText(std::string& out, const std::string& s) { appendJsonString(out, s); }

void appendTextOrNull(std::string& out, const std::string& s) {
  if (s.empty())
    out += "null";
  else
    appendText(out, s);
}

}  // namespace

// Written object by object: a save of a million files must not build the
// whole document in memory first.
int writeReport(int fd, const std::vector<SavedFile>& files) {
  std::string text = "[";
  text.reserve(1 << 20);
  for (size_t i = 0; i < files.size(); ++i) {
    const SavedFile& f = files[i];
    // Only the first object has no leading comma.
    text += i ? ",\n  {\"path\": " : "\n  {\"path\": ";
    appendText(text, f.path);
    text += ", \"host_path\": ";
    appendText(text, f.hostPath);
    text += ", \"size\": ";
    appendNumber(text, f.size);
    text += ", \"written\": ";
    appendNumber(text, f.written);
    text += ", \"unreadable\": ";
    appendNumber(text, f.unreadable);
    text += ", \"sha256\": ";
    appendTextOrNull(text, f.sha256);
    text += f.deleted ? ", \"deleted\": true, \"status\": " : ", \"deleted\": false, \"status\": ";
    text += '"';
    text += saveStatusName(f.status);
    text += '"';
    text += ", \"reason\": ";
    appendTextOrNull(text, f.reason);
    if (!f.check.empty()) {
      text += ", \"check\": ";
      appendText(text, f.check);
    }
    text += "}";
    // One object can push past the threshold, which the 4096 bytes of slack leave room for. A
    // write error returns at once, leaving a partial document.
    if (text.size() >= (1 << 20) - 4096) {
      if (const int error = hostio::writeText(fd, text)) return error;
      text.clear();
    }
  }
  // No entries give "[]\n".
  text += files.empty() ? "]\n" : "\n]\n";
  return hostio::writeText(fd, text);
}

}  // namespace brindle
