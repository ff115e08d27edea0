// The save of a selection: where each entry lands, host names, the report,
// the stop flag, and the saved files of real NTFS volumes against The Sleuth
// Kit's icat.
#include "browse/SelectionSaver.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "browse/Walk.h"
#include "fs/ntfs/NtfsAdapter.h"
#include "support/Engines.h"
#include "support/Fixtures.h"
#include "support/NtfsBuilder.h"

namespace brindle {
namespace {

namespace fs = std::filesystem;

// taken carries over from one call to the next, so a repeated name gets " (n)" before its
// extension, or at its end when it has none; the names "." and ".." get a leading "_", an empty
// name becomes "_unnamed", and "/" and NUL become "_".
TEST(SafeHostName, NamesFromTheDiskStayInsideTheirFolder) {
  std::set<std::string> taken;
  const std::string emoji = "\xF0\x9F\x98\x80";  // 4 bytes
  std::string longName;
  // 100 emoji of 4 bytes each plus ".txt" make 404 bytes, which must be cut to fit a 255-byte host
  // name.
  for (int i = 0; i < 100; ++i) longName += emoji;
  longName += ".txt";  // 404 bytes
  struct Case {
    std::string name, host;
  } cases[] = {{"a.txt", "a.txt"},
               {"a.txt", "a (1).txt"},
               {"a.txt", "a (2).txt"},
               {"..", "_.."},
               {".", "_."},
               {"", "_unnamed"},
               {"dir/../../etc", "dir_.._.._etc"},
               {std::string("nul\0in", 6), "nul_in"},
               {"noext", "noext"},
               {"noext", "noext (1)"}};
  // The cases run in order against the same taken set, so the second and third "a.txt" see the
  // earlier ones.
  for (const auto& c : cases) EXPECT_EQ(safeHostName(c.name, taken), c.host) << c.name;
  const std::string shortened = safeHostName(longName, taken);
  EXPECT_LE(shortened.size(), 255u);
  EXPECT_EQ(shortened.substr(shortened.size() - 4), ".txt");
  // Each character before ".txt" is 4 bytes and ".txt" is 4 bytes, so any cut on a character
  // boundary gives a multiple of 4; for example, 62 emoji and ".txt" make 252 bytes, while a split
  // emoji would leave 1 to 3 stray bytes.
  EXPECT_EQ(shortened.size() % 4, 0u) << "no character cut in half";
  // The shortened name is now in taken, so a second call with the same long name must give another
  // name.
  EXPECT_NE(safeHostName(longName, taken), shortened);
}

// Members are built in declaration order, so the disk exists before the parser views it, the
// parser before the model wraps it, and progress before job, which is constructed from it.
struct BuiltVolume {
  explicit BuiltVolume(const test::NtfsBuilder& b, uint64_t bytes = 4 << 20)
      : disk(b.build(bytes)), parser(test::viewOf(*disk)), model(parser, "ROOT") {
    StandaloneJob parsing;
    EXPECT_TRUE(parser.parse(ParseSettings{}, parsing).completed());
  }
  // The root's contents into `out`, as `save --path /` does.
  SaveSummary saveAll(const SaveOptions& options) {
    // The saver uses the volume's own job, so a stop requested on v.job before the call applies to
    // this save.
    SelectionSaver saver(model, job);
    return saver.saveFolderContents(model.root(), "/", options);
  }
  // Resolves each volume path to an entry and pairs the entry with that path; a path that does not
  // resolve fails the test and is left out of the selection.
  SaveSummary saveSelected(const std::vector<std::string>& paths, const fs::path& out) {
    std::vector<Selected> selection;
    for (const std::string& p : paths) {
      const auto e = resolvePath(model, p);
      EXPECT_TRUE(e) << p;
      if (e) selection.push_back({*e, p});
    }
    SelectionSaver saver(model, job);
    return saver.save(selection, SaveOptions{out});
  }
  std::unique_ptr<test::MemoryDisk> disk;
  RecordingProgressSink progress;
  StandaloneJob job{progress};
  NtfsParser parser;
  NtfsAdapter model;
};

// Every regular file below a folder, by its path from there, with its bytes.
std::map<std::string, std::string> filesBelow(const fs::path& out) {
  // Keys are paths relative to out with "/" separators; folders appear only through the files they
  // hold, so empty folders and anything that is not a regular file leave no trace.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(out)) {
    if (!e.is_regular_file()) continue;
    auto bytes = test::readFile(e.path());
    files[e.path().lexically_relative(out).generic_string()] = std::string(bytes.begin(), bytes.end());
  }
  return files;
}

// Record 5 is the parent of every top-level name here, and the names try to leave the output
// folder, collide, contain a slash, name a metadata file, take the report's name, or carry
// surrounding blanks.
TEST(SelectionSaver, HostileAndRepeatedNamesLandInsideTheOutputFolder) {
  test::NtfsBuilder b;
  b.record(16).fileName(5, u"..", 0, true);
  b.record(17).fileName(16, u"escape.txt", 0).residentData("one");
  b.record(18).fileName(5, u"same.txt").residentData("first");
  b.record(19).fileName(5, u"same.txt").residentData("second");
  b.record(20).fileName(5, u"a/b", 0).residentData("slash");
  b.record(21).fileName(5, u"$BadClus").residentData("never");
  b.record(22).fileName(5, u"brindle-report.json").residentData("a file of the volume");
  b.record(23).fileName(5, u" spaced folder ", 0, true);  // blanks kept for the folder and below
  b.record(24).fileName(23, u" inner.txt ", 0).residentData("inner");
  BuiltVolume v(b);
  test::TempDir dir;
  const fs::path out = dir / "out";
  int error = 0;
  // The output folder is opened before the save so that the report's name can be claimed first.
  const auto folder = OutputFolder::open(out, false, error);
  ASSERT_TRUE(folder) << error;
  // The first claim returns the name unchanged and reserves it, which is why the volume's own
  // brindle-report.json is expected under "brindle-report (1).json".
  EXPECT_EQ(folder->claimName(kReportName), kReportName) << "claimed before the save, as the report's";
  const SaveSummary s = v.saveAll(SaveOptions{folder});
  EXPECT_FALSE(s.stopped);
  // Seven files are counted: escape.txt, both same.txt, a/b, $BadClus, brindle-report.json and
  // inner.txt; $BadClus is the one skipped, leaving six saved.
  EXPECT_EQ(s.found, 7u) << "folders are not counted; $BadClus is";
  EXPECT_EQ(s.skipped, 1u);
  EXPECT_EQ(s.failed, 0u);
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(out)) {
    const fs::path canonical = fs::weakly_canonical(e.path());
    // rfind(prefix, 0) == 0 tests that the canonical path starts with the output folder's
    // canonical path; weakly_canonical resolves ".." and links, so an entry outside out would fail
    // here.
    EXPECT_EQ(canonical.string().rfind(fs::weakly_canonical(out).string(), 0), 0u) << e.path();
    if (e.is_regular_file()) {
      auto bytes = test::readFile(e.path());
      files[e.path().lexically_relative(out).generic_string()] = std::string(bytes.begin(), bytes.end());
    }
  }
  // ".." becomes "_..", the second same.txt becomes "same (1).txt", "a/b" becomes "a_b", and
  // blanks around names are kept.
  const std::map<std::string, std::string> expected = {{"_../escape.txt", "one"},
                                                       {"same.txt", "first"},
                                                       {"same (1).txt", "second"},
                                                       {"a_b", "slash"},
                                                       {" spaced folder / inner.txt ", "inner"},
                                                       {"brindle-report (1).json", "a file of the volume"}};
  EXPECT_EQ(files, expected);
  ASSERT_EQ(s.files.size(), 6u);
  // path keeps the volume's own name ".." while hostPath holds the sanitized one, so the report
  // shows both.
  EXPECT_EQ(s.files[0].path, "/../escape.txt");
  EXPECT_EQ(s.files[0].hostPath, "_../escape.txt");
  EXPECT_EQ(s.files[0].status, SaveStatus::Complete);
}

// Files past the writer's stage and past the size where their hash moves to
// the read-back thread: the report still carries each file's sha256, and the
// files their bytes.
TEST(SelectionSaver, ReportHashesOfSmallGrownAndLargeFiles) {
  // C is the builder's cluster size; large.bin is 0x600 clusters less 7 bytes, so its last cluster
  // is only partly used, grown.bin is exactly 0x200 clusters, and small.txt is resident.
  constexpr uint64_t C = test::NtfsBuilder::kCluster;
  test::NtfsBuilder b;
  // Mapping pairs: 0x22 = two length bytes, two offset bytes.
  b.record(16).fileName(5, u"large.bin").nonResidentData({0x22, 0x00, 0x06, 0x00, 0x01, 0x00}, 0x600 * C - 7, 0, 0x5FF);
  b.record(17).fileName(5, u"grown.bin").nonResidentData({0x22, 0x00, 0x02, 0x00, 0x08, 0x00}, 0x200 * C, 0, 0x1FF);
  b.record(18).fileName(5, u"small.txt").residentData("small");
  BuiltVolume v(b, 16 << 20);
  std::mt19937 rng(11);
  // The fixed seed fills clusters 0x100 to 0x9FF with repeatable bytes, covering the two ranges
  // the expected slices read: 0x100 to 0x6FF for large.bin and 0x800 to 0x9FF for grown.bin.
  for (uint64_t at = 0x100 * C; at < 0xA00 * C; ++at) v.disk->bytes[at] = static_cast<uint8_t>(rng());
  // Copies n bytes of the disk starting at the first byte of the given cluster.
  auto slice = [&](uint64_t cluster, uint64_t n) {
    return std::vector<uint8_t>(v.disk->bytes.begin() + static_cast<std::ptrdiff_t>(cluster * C),
                                v.disk->bytes.begin() + static_cast<std::ptrdiff_t>(cluster * C + n));
  };
  const std::map<std::string, std::vector<uint8_t>> expected = {
      {"/large.bin", slice(0x100, 0x600 * C - 7)},
      {"/grown.bin", slice(0x800, 0x200 * C)},
      {"/small.txt", {'s', 'm', 'a', 'l', 'l'}}};
  test::TempDir dir;
  // SaveOptions is given only an output path here.
  const SaveSummary s = v.saveAll(SaveOptions{dir / "out"});
  EXPECT_EQ(s.failed, 0u);
  std::map<std::string, std::string> hashes;
  for (const SavedFile& f : s.files) hashes[f.path] = f.sha256;
  for (const auto& [path, bytes] : expected) {
    EXPECT_EQ(hashes[path], test::sha256Hex(bytes)) << path;
    // substr(1) drops the leading "/" of the volume path so it joins below the output folder.
    EXPECT_EQ(test::readFile(dir / "out" / path.substr(1)), bytes) << path;
  }
}

// A plain file named "sub" takes the place the folder "sub" needs, so creating that folder must
// fail.
TEST(SelectionSaver, FailuresAreCountedAndReported) {
  test::NtfsBuilder b;
  b.record(16).fileName(5, u"sub", 1, true);
  b.record(17).fileName(16, u"a.txt").residentData("a");
  BuiltVolume v(b);
  test::TempDir dir;
  const fs::path out = dir / "out";
  fs::create_directories(out);
  // This file is written before the save, so the save meets it already in place.
  std::ofstream(out / "sub") << "a file where the folder should go";
  // Told to replace files, the save still cannot make a folder over one.
  const SaveSummary s = v.saveAll(SaveOptions{out, true});
  // The folder counts as one failure and a.txt below it as another, but only a.txt gets an entry
  // in files, since folders are reported through failedFolders.
  EXPECT_EQ(s.failed, 2u) << "the folder and the file below it";
  ASSERT_EQ(s.failedFolders.size(), 1u);
  ASSERT_EQ(s.files.size(), 1u);
  EXPECT_EQ(s.files[0].status, SaveStatus::Failed);
  EXPECT_FALSE(s.files[0].reason.empty());

  {
    // The fd is opened and closed inside this block, so the report is complete on disk before it
    // is read back below.
    const int fd = ::open((dir / "report.json").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(writeReport(fd, s.files), 0);
    ::close(fd);
  }
  std::ifstream in(dir / "report.json");
  const auto j = nlohmann::json::parse(in);
  // The report is a JSON array with one object per file; a failed file has a null sha256 and a
  // reason string.
  EXPECT_EQ(j[0]["path"], "/sub/a.txt");
  EXPECT_EQ(j[0]["status"], "failed");
  EXPECT_TRUE(j[0]["sha256"].is_null());
  EXPECT_TRUE(j[0]["reason"].is_string());
}

// A selection of files and folders lands below the output folder with its
// paths from the deepest folder that holds all of it.
TEST(SelectionSaver, AMixedSelectionKeepsItsPathsFromTheirCommonFolder) {
  // Each case selects paths and expects host paths relative to the deepest folder that holds them
  // all; for example, /Docs/a.txt alone lands as "a.txt", /Docs/a.txt with /Pics/b.jpg keeps
  // "Docs/" and "Pics/" from the root, and a lone folder keeps its own name.
  test::NtfsBuilder b;
  b.record(16).fileName(5, u"Docs", 1, true);
  b.record(17).fileName(16, u"a.txt").residentData("a");
  b.record(18).fileName(16, u"Inner", 1, true);
  b.record(19).fileName(18, u"deep.txt").residentData("deep");
  b.record(20).fileName(5, u"Pics", 1, true);
  b.record(21).fileName(20, u"b.jpg").residentData("b");
  b.record(22).fileName(5, u"top.txt").residentData("top");
  BuiltVolume v(b);
  struct Case {
    std::vector<std::string> select;
    std::map<std::string, std::string> files;
  } cases[] = {
      {{"/Docs"}, {{"Docs/a.txt", "a"}, {"Docs/Inner/deep.txt", "deep"}}},
      {{"/Docs/a.txt", "/Pics/b.jpg"}, {{"Docs/a.txt", "a"}, {"Pics/b.jpg", "b"}}},
      {{"/Docs/a.txt"}, {{"a.txt", "a"}}},
      {{"/Docs/Inner/deep.txt", "/Docs/a.txt"}, {{"Inner/deep.txt", "deep"}, {"a.txt", "a"}}},
      // A file inside a selected folder is saved once, with its folder.
      {{"/Docs/a.txt", "/Docs"}, {{"Docs/a.txt", "a"}, {"Docs/Inner/deep.txt", "deep"}}},
      {{"/Docs/Inner", "/top.txt"}, {{"Docs/Inner/deep.txt", "deep"}, {"top.txt", "top"}}},
      // The root is the whole volume.
      {{"/"},
       {{"Docs/a.txt", "a"}, {"Docs/Inner/deep.txt", "deep"}, {"Pics/b.jpg", "b"}, {"top.txt", "top"}}},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& p : c.select) what += p + " ";
    // Each case saves into a fresh temporary folder, so files from earlier cases cannot count.
    test::TempDir dir;
    const SaveSummary s = v.saveSelected(c.select, dir / "out");
    EXPECT_EQ(s.failed, 0u) << what;
    // saved and found both equal the expected number of files, so a file selected both alone and
    // inside its folder counts once.
    EXPECT_EQ(s.saved, c.files.size()) << what;
    EXPECT_EQ(s.found, c.files.size()) << what;
    std::map<std::string, std::string> got = filesBelow(dir / "out");
    // The report names every file by its path in the volume and on the host.
    for (const SavedFile& f : s.files) {
      EXPECT_EQ(f.status, SaveStatus::Complete) << what << f.path;
      // Every report entry's host path must be one of the files actually found below the output
      // folder.
      EXPECT_TRUE(got.count(f.hostPath)) << what << f.hostPath;
    }
    EXPECT_EQ(got, c.files) << what;
  }
}

// A Stop raised before the save starts is never lost: nothing is written,
// and the summary says it was stopped.
TEST(SelectionSaver, AStopBeforeTheStartSavesNothing) {
  test::NtfsBuilder b;
  b.record(16).fileName(5, u"a.txt").residentData("a");
  BuiltVolume v(b);
  // The stop is requested on the job before the saver is built, so the save starts already
  // stopped.
  v.job.requestStop();
  test::TempDir dir;
  // The path converts to SaveOptions as in the other tests.
  const SaveSummary s = v.saveAll(dir / "out");
  EXPECT_TRUE(s.stopped);
  EXPECT_EQ(s.saved, 0u);
  EXPECT_TRUE(filesBelow(dir / "out").empty());
}

// Names with quotes, escapes, control characters and bytes that are not
// UTF-8 still make a report that parses, each name as it was (U+FFFD for
// the bytes that are not text).
TEST(SaveReport, EveryNameSurvivesTheJson) {
  // Each pair is a name as stored and as it must read after the JSON round trip; only the byte
  // that is not UTF-8 changes, to U+FFFD.
  const std::vector<std::pair<std::string, std::string>> names = {
      {"plain.txt", "plain.txt"},
      {"say \"hi\".txt", "say \"hi\".txt"},
      {"back\\slash", "back\\slash"},
      {"tab\tnew\nline\x01", "tab\tnew\nline\x01"},
      {"caf\xc3\xa9 \xe6\x97\xa5", "caf\xc3\xa9 \xe6\x97\xa5"},
      {"bad\xff byte", "bad\xef\xbf\xbd byte"},
  };
  std::vector<SavedFile> files;
  for (const auto& [name, shown] : names) {
    SavedFile f;
    f.path = "/" + name;
    f.hostPath = name;
    f.size = 3;
    f.written = 3;
    f.sha256 = "ab";
    f.status = SaveStatus::Complete;
    files.push_back(f);
  }
  test::TempDir dir;
  {
    const int fd = ::open((dir / "r.json").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // writeReport returns 0 when the whole report was written to the descriptor.
    EXPECT_EQ(writeReport(fd, files), 0);
    ::close(fd);
  }
  std::ifstream in(dir / "r.json");
  const auto j = nlohmann::json::parse(in);
  ASSERT_EQ(j.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    // The report's keys are path, host_path, size, sha256, reason and deleted; reason is null for
    // a complete file.
    EXPECT_EQ(j[i]["path"], "/" + names[i].second);
    EXPECT_EQ(j[i]["host_path"], names[i].second);
    EXPECT_EQ(j[i]["size"], 3);
    EXPECT_EQ(j[i]["sha256"], "ab");
    EXPECT_TRUE(j[i]["reason"].is_null());
    EXPECT_EQ(j[i]["deleted"], false);
  }
}

// Modification times as fls -l prints them, by path ("2026-12-13 02:04:41 (UTC)").
std::map<std::string, std::string> flsModified(const std::string& fixture) {
  // Returns an empty map when a fixture has no fls-long.txt, and the test then skips its time
  // checks.
  std::map<std::string, std::string> out;
  if (!fs::exists(test::oracleDir(fixture) / "fls-long.txt")) return out;
  std::istringstream in(test::oracleText(fixture, "fls-long.txt"));
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    // The text up to the first tab is dropped; the rest is split on tabs into f, where f[0] is the
    // path and f[1] the modification time, and lines with fewer than two such fields are ignored.
    std::stringstream rest(line.substr(line.find('\t') + 1));
    for (std::string x; std::getline(rest, x, '\t');) f.push_back(x);
    if (f.size() >= 2) out["/" + f[0]] = f[1];
  }
  return out;
}

std::string hostModified(const fs::path& p) {
  // Formats the host file's modification seconds in UTC in fls's format, so the two strings
  // compare directly; a stat failure gives "", which cannot equal an oracle time.
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return "";
  std::tm t{};
  gmtime_r(&st.st_mtim.tv_sec, &t);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S (UTC)", &t);
  return text;
}

// Every file of the fixture volumes, live or deleted with intact clusters,
// comes back with icat's bytes and the volume's modification time.
struct SaveCase {
  // The fixture's name and the parse mode used to read it.
  const char* fixture;
  ParseMode mode;
};
// Lets gtest print a case in failure messages.
std::ostream& operator<<(std::ostream& o, const SaveCase& c) { return o << c.fixture << " mode " << int(c.mode); }

class SaveAgainstIcat : public ::testing::TestWithParam<SaveCase> {};

TEST_P(SaveAgainstIcat, ContentMatches) {
  const std::string fixture = GetParam().fixture;
  ParseSettings settings;
  settings.mode = GetParam().mode;
  auto session = test::openFixture(fixture);
  // virtual_size is the disk size in bytes; the volume starts at sector 2048 of 512 bytes (1 MiB)
  // and is taken as the whole MiB count less one, so a 64 MiB disk gives (64 - 1) << 20 = 66060288
  // bytes.
  const uint64_t size = (std::stoull(test::oracleText(fixture, "virtual_size")) / 1048576 - 1) << 20;
  StandaloneJob job;
  auto volume = session->parse(test::volumeAt(FileSystemKind::Ntfs, 2048 * 512, size), settings, job).volume;
  ASSERT_TRUE(volume);
  test::TempDir dir;
  SelectionSaver saver(volume->model(), job);
  const SaveSummary s = saver.saveFolderContents(volume->model().root(), "/", SaveOptions{dir.path()});
  EXPECT_EQ(s.failed, 0u);
  std::map<std::string, const SavedFile*> byPath;
  // Each saved file is indexed by its volume path to look up each oracle line.
  for (const SavedFile& f : s.files) byPath[f.path] = &f;
  const auto modified = flsModified(fixture);
  size_t checked = 0, timed = 0;
  // Both the live files and the deleted files with intact clusters are checked against their icat
  // hashes.
  for (const char* oracle : {"files.sha256", "deleted.sha256"}) {
    std::istringstream in(test::oracleText(fixture, oracle));
    for (std::string line; std::getline(in, line);) {
      std::istringstream l(line);
      std::string sha, inode, path;
      l >> sha >> inode;
      // getline after skipping whitespace reads the rest of the line, so a path with spaces stays
      // whole.
      std::getline(l >> std::ws, path);
      const SavedFile* f = byPath.count("/" + path) ? byPath["/" + path] : nullptr;
      // A deleted file whose folder is gone is matched by its last name component under
      // /ORPHAN_ENTRY/; when several match, the last in path order is taken.
      if (!f) {
        for (const auto& [p, saved] : byPath)  // a deleted file whose folder is gone
          if (p.rfind("/ORPHAN_ENTRY/", 0) == 0 && p.substr(p.rfind('/') + 1) == path.substr(path.rfind('/') + 1))
            f = saved;
      }
      ASSERT_TRUE(f) << "not saved: " << path;
      EXPECT_EQ(f->sha256, sha) << path;
      // Both the hash in the report and the bytes written on the host must match icat's.
      EXPECT_EQ(test::sha256OfFile(dir / f->hostPath), sha) << path;
      EXPECT_EQ(f->status, SaveStatus::Complete) << path;
      // Only paths that fls lists with a time have their host modification time checked.
      if (modified.count("/" + path)) {
        EXPECT_EQ(hostModified(dir / f->hostPath), modified.at("/" + path)) << path;
        ++timed;
      }
      ++checked;
    }
  }
  // More than five files must be checked, so an empty or misread oracle fails instead of passing.
  EXPECT_GT(checked, 5u);
  if (!modified.empty()) {
    EXPECT_GT(timed, 5u);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SaveAgainstIcat,
                         ::testing::Values(SaveCase{"ntfs-mbr-dyn1m", ParseMode::Standard},
                                           SaveCase{"ntfs-rich", ParseMode::Standard},
                                           SaveCase{"ntfs-noboot", ParseMode::Deep}),
                         [](const ::testing::TestParamInfo<SaveCase>& p) {
                           // The fixture name with "-" replaced by "_", plus "_deep" in deep mode,
                           // becomes the gtest name; for example, "ntfs-noboot" in deep mode gives
                           // "ntfs_noboot_deep".
                           std::string n = std::string(p.param.fixture) + (p.param.mode == ParseMode::Deep ? "_deep" : "");
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

}  // namespace
}  // namespace brindle

namespace brindle {
namespace {

// A save into a folder that already holds what the volume's names would
// take: the user's files stay as they were, a link is never written through,
// and the saved entries take the next free names.
TEST(SelectionSaver, WhatTheOutputFolderHeldStaysAsItWas) {
  // readme.txt collides with a file the user already has, and Fragmented collides with a link to
  // another folder.
  test::NtfsBuilder b;
  b.record(16).fileName(5, u"readme.txt").residentData("from the volume");
  b.record(17).fileName(5, u"Fragmented", 0, true);
  b.record(18).fileName(17, u"part.bin").residentData("part");
  BuiltVolume v(b);
  test::TempDir dir;
  const fs::path out = dir / "out";
  fs::create_directories(out);
  fs::create_directories(dir / "elsewhere");
  std::ofstream(out / "readme.txt") << "the user's own";
  // The link points outside out; a save that followed it would write part.bin into elsewhere.
  fs::create_directory_symlink(dir / "elsewhere", out / "Fragmented");
  const SaveSummary s = v.saveAll(SaveOptions{out});
  EXPECT_EQ(s.failed, 0u);
  // Both readme.txt and Fragmented take the next free names, so two entries are counted as
  // renamed.
  EXPECT_EQ(s.renamed, 2u);
  const std::map<std::string, std::string> expected = {{"readme.txt", "the user's own"},
                                                       {"readme (1).txt", "from the volume"},
                                                       {"Fragmented (1)/part.bin", "part"}};
  EXPECT_EQ(filesBelow(out), expected);
  // elsewhere staying empty shows that nothing was written through the link.
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
  std::map<std::string, std::string> hostPaths;
  for (const SavedFile& f : s.files) hostPaths[f.path] = f.hostPath;
  EXPECT_EQ(hostPaths["/readme.txt"], "readme (1).txt") << "the report says where it went";
}

// A host that stops taking bytes (a full disk; here a file size limit): a
// file that could not be written whole is failed and removed, whether it was
// written here or by the writer thread, and the files that fit are complete.
TEST(SelectionSaver, AFileThatCouldNotBeWrittenWholeIsRemoved) {
  // large.bin and medium.bin are non-resident and are expected to be stopped by the 256 KiB file
  // size limit set below, while small.txt fits.
  constexpr uint64_t C = test::NtfsBuilder::kCluster;
  test::NtfsBuilder b;
  b.record(16).fileName(5, u"large.bin").nonResidentData({0x22, 0x00, 0x02, 0x00, 0x01}, 0x200 * C, 0, 0x1FF);
  b.record(17).fileName(5, u"medium.bin").nonResidentData({0x21, 0xA0, 0x00, 0x03}, 0xA0 * C, 0, 0x9F);
  b.record(18).fileName(5, u"small.txt").residentData("small");
  BuiltVolume v(b, 16 << 20);
  test::TempDir dir;
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the process.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit limited = before;
  // The soft limit is lowered to 256 KiB; the hard limit stays as it was, so it can be restored
  // below.
  limited.rlim_cur = 256 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  const SaveSummary s = v.saveAll(SaveOptions{dir / "out"});
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, oldHandler);
  std::map<std::string, const SavedFile*> byPath;
  for (const SavedFile& f : s.files) byPath[f.path] = &f;
  for (const char* path : {"/large.bin", "/medium.bin"}) {
    ASSERT_TRUE(byPath.count(path)) << path;
    const SavedFile& f = *byPath[path];
    EXPECT_EQ(f.status, SaveStatus::Failed) << path;
    EXPECT_EQ(f.written, 0u) << path;
    EXPECT_TRUE(f.sha256.empty()) << path;
    EXPECT_NE(f.reason.find(std::strerror(EFBIG)), std::string::npos) << path << ": " << f.reason;
    // path + 1 skips the leading "/" of the C string.
    EXPECT_FALSE(fs::exists(dir / "out" / (path + 1))) << path << " is not left behind under its name";
  }
  EXPECT_EQ(byPath["/small.txt"]->status, SaveStatus::Complete);
  EXPECT_EQ(s.failed, 2u);
  EXPECT_EQ(s.saved, 1u);
}

}  // namespace
}  // namespace brindle
