// What the ext tests share: opening a fixture's ext volume, listing it,
// saving it, and reading the oracle's line formats.
#pragma once

#include <map>
#include <sstream>
#include <string>

#include "browse/SelectionSaver.h"
#include "browse/Walk.h"
#include "disk/MemoryReader.h"
#include "fs/ext/ExtAdapter.h"
#include "support/Engines.h"
#include "support/Fixtures.h"

namespace brindle::test {

// The Linux partition of every ext fixture starts here (sectors).
inline constexpr uint64_t kExtStart = 2048;

// The volume at `startSector`, of `sectors` sectors (0: as the fixture's
// disk less its first MiB).
inline Volume extVolume(const std::string& fixture, uint64_t startSector = kExtStart, uint64_t sectors = 0) {
  const uint64_t bytes =
      sectors ? sectors * 512 : (std::stoull(oracleText(fixture, "virtual_size")) / 1048576 - 1) << 20;
  return volumeAt(FileSystemKind::Ext, startSector * 512, bytes);
}

struct OpenedExt {
  explicit OpenedExt(const std::string& fixture, const Volume& v) : session(openFixture(fixture)) {
    StandaloneJob job(progress);
    ParseOutput out = session->parse(v, ParseSettings{}, job);
    volume = std::move(out.volume);
    failure = out.result.failure;
  }
  explicit OpenedExt(const std::string& fixture) : OpenedExt(fixture, extVolume(fixture)) {}
  std::unique_ptr<Session> session;
  RecordingProgressSink progress;
  std::unique_ptr<ParsedVolume> volume;
  std::string failure;
};

struct ListedEntry {
  Entry entry;
  bool folder = false;
  bool deleted = false;
  uint64_t size = 0;
};
inline std::map<std::string, ListedEntry> listEntries(const BrowseModel& m) {
  std::map<std::string, ListedEntry> out;
  walk(m, m.root(), "/", true, [&](const Visit& v) {
    out.emplace(v.path, ListedEntry{v.entry, v.folder, m.isDeleted(v.entry), m.describe(v.entry).sizeBytes});
  });
  return out;
}

// Everything under the root saved to `dir`, by path in the volume.
inline std::map<std::string, SavedFile> saveEverything(const BrowseModel& m, const std::filesystem::path& dir) {
  StandaloneJob job;
  SelectionSaver saver(m, job);
  const SaveSummary s = saver.saveFolderContents(m.root(), "/", SaveOptions{dir});
  std::map<std::string, SavedFile> out;
  for (const SavedFile& f : s.files) out[f.path] = f;
  return out;
}

// "<sha>  <inode>  <path>" (withInode) or "<sha>  <path>" lines: path -> sha.
inline std::map<std::string, std::string> shaByPath(const std::string& fixture, const std::string& file,
                                                    bool withInode) {
  std::map<std::string, std::string> out;
  std::istringstream in(oracleText(fixture, file));
  for (std::string line; std::getline(in, line);) {
    std::istringstream l(line);
    std::string sha, inode, path;
    l >> sha;
    if (withInode) l >> inode;
    std::getline(l >> std::ws, path);
    if (!path.empty()) out["/" + path] = sha;
  }
  return out;
}

// Lines of fls -r -p -d: "r/r * 14:\tpath", "r/r * 24(realloc):\tpath".
struct TskDeleted {
  char type = 0;  // of the name: 'r', 'd', ...
  uint32_t inode = 0;
  bool realloc = false;  // the inode is in use by another file now
};
inline std::map<std::string, TskDeleted> flsDeleted(const std::string& fixture, const std::string& file) {
  std::map<std::string, TskDeleted> out;
  std::istringstream in(oracleText(fixture, file));
  for (std::string line; std::getline(in, line);) {
    const size_t tab = line.find('\t'), star = line.find("* ");
    if (tab == std::string::npos || star == std::string::npos || star > tab) continue;
    TskDeleted d;
    d.type = line[0];
    d.inode = static_cast<uint32_t>(std::stoul(line.substr(star + 2)));
    d.realloc = line.substr(0, tab).find("realloc") != std::string::npos;
    out["/" + line.substr(tab + 1)] = d;
  }
  return out;
}

// "key word value word value ..." lines of notes.txt: the line whose first
// two words are `key` and `name`, as word -> value.
inline std::map<std::string, std::string> noteFields(const std::string& fixture, const std::string& file,
                                                     const std::string& key, const std::string& name) {
  std::istringstream in(oracleText(fixture, file));
  for (std::string line; std::getline(in, line);) {
    std::istringstream l(line);
    std::string k, n;
    l >> k >> n;
    if (k != key || n != name) continue;
    std::map<std::string, std::string> out;
    for (std::string w, v; l >> w >> v;) out[w] = v;
    return out;
  }
  return {};
}

// The second word of the first line of an oracle file that starts with `key`.
inline std::string noteWord(const std::string& fixture, const std::string& file, const std::string& key) {
  std::istringstream in(oracleText(fixture, file));
  for (std::string line; std::getline(in, line);) {
    std::istringstream l(line);
    std::string k, v;
    l >> k >> v;
    if (k == key) return v;
  }
  return "";
}

}  // namespace brindle::test
