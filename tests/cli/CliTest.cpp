// brindle-cli as scripts use it: output, JSON fields and exit statuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "support/Fixtures.h"

namespace brindle {
namespace {

// Prefixes the CLI path and a space to args. Several tests below call it inside reopened unnamed
// namespaces, which are the same namespace within one translation unit.
std::string cli(const std::string& args) { return test::cliPath().string() + " " + args; }

// info --json must report version 1, the oracle's virtual size, 32u << 20 = 33554432-byte blocks,
// 512-byte logical sectors, and no differencing parent.
TEST(CliInfo, JsonCarriesTheContainerGeometry) {
  const auto r = test::run(cli("info --json " + test::fixturePath("ntfs-mbr-dyn32m").string()));
  ASSERT_EQ(r.status, 0);
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["version"], 1);
  // oracleText returns text, so std::stoull turns it into the number the JSON holds before
  // comparing.
  EXPECT_EQ(j["virtual_size"], std::stoull(test::oracleText("ntfs-mbr-dyn32m", "virtual_size")));
  EXPECT_EQ(j["block_size"], 32u << 20);
  EXPECT_EQ(j["logical_sector_size"], 512);
  EXPECT_EQ(j["differencing"], false);
}

// Global options given before the subcommand replace the container's own values. --disk-size-mb 8
// gives virtual_size 8 << 20 = 8388608, and --block-size 1048576 gives 1 << 20.
TEST(CliInfo, OverridesComeFromGlobalOptions) {
  // Here --json comes before info as a global option, whereas the previous test passes it after
  // the subcommand; both placements must yield JSON.
  const auto r = test::run(
      cli("--json --disk-size-mb 8 --block-size 1048576 info " + test::fixturePath("ntfs-mbr-dyn32m").string()));
  ASSERT_EQ(r.status, 0);
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["virtual_size"], 8u << 20);
  EXPECT_EQ(j["block_size"], 1u << 20);
}

// Status 1 means the work failed, as with a missing container. Status 2 means the command line is
// wrong: no container, an unknown subcommand, or image without --out.
TEST(CliExitStatus, FailuresAndBadArguments) {
  test::TempDir dir;
  struct Case {
    std::string args;
    int status;
  } cases[] = {
      {"info " + (dir / "missing.vhdx").string(), 1},
      {"info", 2},
      {"frobnicate", 2},
      {"image " + test::fixturePath("ntfs-mbr-dyn1m").string(), 2},
      {"image " + (dir / "missing.vhdx").string() + " --out " + dir.path().string(), 1},
  };
  // Stderr is discarded because only the exit status is checked here.
  for (const auto& c : cases) EXPECT_EQ(test::run(cli(c.args) + " 2>/dev/null").status, c.status) << c.args;
}

TEST(CliImage, WritesTheImageNamedAfterTheContainer) {
  test::TempDir dir;
  const auto r = test::run(cli("image " + test::fixturePath("ntfs-mbr-fixed").string() + " --out " +
                               dir.path().string() + " --json"));
  ASSERT_EQ(r.status, 0) << r.out;
  const auto j = nlohmann::json::parse(r.out);
  // The image path is the --out folder joined with the container's file name plus ".img".
  EXPECT_EQ(j["image"], (dir / "ntfs-mbr-fixed.vhdx.img").string());
  // outcome "saved" and the hash check below together show the image was both reported and written
  // whole.
  EXPECT_EQ(j["outcome"], "saved");
  EXPECT_EQ(test::sha256OfFile(dir / "ntfs-mbr-fixed.vhdx.img"), test::oracleText("ntfs-mbr-fixed", "raw.sha256"));
}

}  // namespace
}  // namespace brindle

namespace brindle {
namespace {

// mbr-mixed holds four volumes, listed by index in order. The first is NTFS at sector 2048, and
// the last, index 3, is extX.
TEST(CliVolumes, JsonListsTheVolumesInOrder) {
  const auto r = test::run(test::cliPath().string() + " volumes --json " + test::fixturePath("mbr-mixed").string());
  ASSERT_EQ(r.status, 0);
  const auto j = nlohmann::json::parse(r.out);
  ASSERT_EQ(j.size(), 4u);
  EXPECT_EQ(j[0]["index"], 0);
  EXPECT_EQ(j[0]["fs"], "NTFS");
  // size_text is compared exactly, internal spaces included, so a change in its padding fails this
  // test.
  EXPECT_EQ(j[0]["size_text"], "40   MB");
  EXPECT_EQ(j[0]["start_sector"], 2048);
  EXPECT_EQ(j[3]["fs"], "extX");
  EXPECT_EQ(j[3]["index"], 3);
}

// What the advanced options would offer for an NTFS volume: its $MFT copies
// and the cluster sizes, 64 KiB clusters ("128") last.
TEST(CliCandidates, NtfsListsMftCopiesAndClusterChoices) {
  const auto r = test::run(test::cliPath().string() + " --json candidates " +
                           test::fixturePath("ntfs-mbr-dyn1m").string() + " --volume 0");
  ASSERT_EQ(r.status, 0);
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["cluster_sectors"], nlohmann::json({"8", "4", "2", "16", "32", "64", "128"}));
  ASSERT_FALSE(j["entries"].empty());
  // The first $MFT copy offered is entry 0, written as "MFT_ENTRY:0". The heap list stays empty
  // for this NTFS volume.
  EXPECT_EQ(j["entries"][0], "MFT_ENTRY:0");
  EXPECT_TRUE(j["heap"].empty());
}

TEST(CliVolumes, TableHasTheFourColumns) {
  const auto r = test::run(test::cliPath().string() + " volumes " + test::fixturePath("ext4-bare").string());
  ASSERT_EQ(r.status, 0);
  // rfind with position 0 matches only at the start, so this checks that the output begins with
  // the heading line.
  EXPECT_EQ(r.out.rfind("VOLUME  FILE_SYSTEM  VOLUME_SIZE  START_SECTOR\n", 0), 0u) << r.out;
  // The ext4-bare row reads index 0, extX, a 64 MB size and start sector 0, spaced under the four
  // columns.
  EXPECT_NE(r.out.find("0       extX         64  MB       0"), std::string::npos) << r.out;
}

TEST(CliVolumes, SweepOptionsNeedTheSweep) {
  const std::string disk = test::fixturePath("mbr-zeroed").string();
  // --no-skip belongs to the sweep, so without --advanced it is refused as a usage error, status
  // 2.
  EXPECT_EQ(test::run(test::cliPath().string() + " volumes --no-skip " + disk + " 2>/dev/null").status, 2);
  const auto r = test::run(test::cliPath().string() + " volumes --json --advanced " + disk);
  ASSERT_EQ(r.status, 0);
  // On the mbr-zeroed disk the --advanced sweep still finds exactly one volume.
  EXPECT_EQ(nlohmann::json::parse(r.out).size(), 1u);
}

}  // namespace
}  // namespace brindle

namespace brindle {
namespace {

std::string disk1m() { return test::fixturePath("ntfs-mbr-dyn1m").string(); }

// Collects each entry's "path" field in the order the CLI printed them, so comparisons check order
// as well as content.
std::vector<std::string> paths(const nlohmann::json& j) {
  std::vector<std::string> out;
  for (const auto& e : j) out.push_back(e["path"]);
  return out;
}

TEST(CliLs, FolderRecursiveAndDeletedOnly) {
  // This local string named cli shadows the cli() function for the rest of the test.
  const std::string cli = test::cliPath().string();
  auto r = test::run(cli + " ls --json " + disk1m() + " --volume 0 --path /Documents");
  ASSERT_EQ(r.status, 0);
  // Without --recursive only the direct children of /Documents come back, the Reports folder
  // included. The non-ASCII name must match byte for byte as UTF-8.
  EXPECT_EQ(paths(nlohmann::json::parse(r.out)),
            (std::vector<std::string>{"/Documents/Reports", "/Documents/todo.txt", "/Documents/Résumé – naïve.txt"}));

  r = test::run(cli + " ls --json " + disk1m() + " --volume 0 --path /Documents --recursive");
  const auto all = nlohmann::json::parse(r.out);
  EXPECT_EQ(all.size(), 6u);
  // all[2] relies on the order in which the recursive listing emits entries; a change in that
  // order moves q1-summary.txt away from index 2.
  const auto& q1 = all[2];
  EXPECT_EQ(q1["path"], "/Documents/Reports/2022/q1-summary.txt");
  EXPECT_EQ(q1["type"], "file");
  EXPECT_EQ(q1["size"], 6000);
  EXPECT_EQ(q1["deleted"], false);
  EXPECT_EQ(q1["attributes"], "-A");
  EXPECT_EQ(q1["modified"].get<std::string>().size(), 20u);  // "2026-12-13T01:38:58Z"

  // With --recursive over the whole volume, --deleted-only leaves only the one deleted file.
  r = test::run(cli + " ls --json " + disk1m() + " --volume 0 --recursive --deleted-only");
  EXPECT_EQ(paths(nlohmann::json::parse(r.out)), (std::vector<std::string>{"/deleted-notes.txt"}));
}

TEST(CliLs, CustomVolumeAndMissingPath) {
  const std::string cli = test::cliPath().string();
  // --at 2048 --fs ntfs names a custom volume by its start sector and file system instead of by
  // --volume index, and the lowercase "ntfs" is accepted.
  auto r = test::run(cli + " ls --json " + disk1m() + " --at 2048 --fs ntfs --path /Pictures");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(paths(nlohmann::json::parse(r.out)), (std::vector<std::string>{"/Pictures/noise-300k.bin"}));
  // A missing path and volume index 3, which this disk lacks, are run-time failures with status 1.
  // --at without --fs, and no volume at all, are usage errors with status 2.
  EXPECT_EQ(test::run(cli + " ls " + disk1m() + " --volume 0 --path /nope 2>/dev/null").status, 1);
  EXPECT_EQ(test::run(cli + " ls " + disk1m() + " --volume 3 2>/dev/null").status, 1);
  EXPECT_EQ(test::run(cli + " ls " + disk1m() + " --at 2048 2>/dev/null").status, 2) << "--at needs --fs";
  EXPECT_EQ(test::run(cli + " ls " + disk1m() + " 2>/dev/null").status, 2) << "no volume chosen";
}

TEST(CliSearch, AlternativesAnyCaseAnywhereInTheName) {
  const std::string cli = test::cliPath().string();
  // In single quotes the shell passes 'Q1|\.BIN$' as it stands. It matches q1-summary.txt (Q1
  // anywhere, any case) and noise-300k.bin (".bin" at the end, any case).
  auto r = test::run(cli + " search --json " + disk1m() + " --volume 0 'Q1|\\.BIN$'");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(paths(nlohmann::json::parse(r.out)),
            (std::vector<std::string>{"/Documents/Reports/2022/q1-summary.txt", "/Pictures/noise-300k.bin"}));
  r = test::run(cli + " search --json " + disk1m() + " --volume 0 'Reports'");
  // Reports is only a folder name, and folders are not matched, so the result is empty.
  EXPECT_TRUE(nlohmann::json::parse(r.out).empty()) << "folder names are not matched";
  // "*.txt" is a glob, and as a pattern its leading "*" has nothing to repeat. It is refused with
  // status 2 and the message below.
  r = test::run(cli + " search " + disk1m() + " --volume 0 '*.txt' 2>&1");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("such characters are not allowed for search.Try again with different pattern."),
            std::string::npos);
}

}  // namespace
}  // namespace brindle

namespace brindle {
namespace {

// A volume size (or start) that reaches past the disk ends the carve at the
// disk's end instead of sweeping zeros far beyond it.
TEST(CliCarve, VolumeSizesBeyondTheDiskStopAtItsEnd) {
  const std::string disk = test::fixturePath("ntfs-mbr-dyn1m").string();
  // timeout 120 bounds the run. With --size-mb 99999999 the carve must stop at the disk's end well
  // within that time instead of sweeping zeros beyond it.
  const auto r = test::run("timeout 120 " + test::cliPath().string() + " --json carve " + disk +
                           " --at 2048 --fs NTFS --size-mb 99999999 --list-only");
  ASSERT_EQ(r.status, 0);
  EXPECT_TRUE(nlohmann::json::parse(r.out).is_array());
  // A start past the disk's end is said, for every command that takes one.
  for (const char* command : {"carve --list-only", "candidates", "ls"}) {
    const auto past = test::run(test::cliPath().string() + " " + command + " " + disk +
                                " --at 99999999 --fs NTFS 2>&1 >/dev/null");
    EXPECT_EQ(past.status, 1) << command;
    EXPECT_NE(past.out.find("sector 99999999 is past the end of the disk"), std::string::npos) << past.out;
  }
}

// --whole-disk carves the virtual disk from its first byte: the fixture's
// files are found where the manifest puts them, plus the volume's start.
TEST(CliCarve, TheWholeDiskWithoutAVolume) {
  const auto r = test::run(test::cliPath().string() + " --json carve " + test::fixturePath("carve").string() +
                           " --whole-disk --list-only");
  ASSERT_EQ(r.status, 0) << r.out;
  std::set<std::pair<uint64_t, uint64_t>> found, expected;
  // Findings are keyed by position and length in a set, so their order does not matter.
  for (const auto& f : nlohmann::json::parse(r.out)) found.insert({f["position"].get<uint64_t>(), f["length"].get<uint64_t>()});
  std::istringstream manifest(test::oracleText("carve", "embedded.txt"));
  std::string category, extension, sha;
  uint64_t position = 0, length = 0;
  while (manifest >> category >> extension >> position >> length >> sha) expected.insert({2048 * 512 + position, length});
  EXPECT_EQ(found, expected);
  const auto both = test::run(test::cliPath().string() + " carve " + test::fixturePath("carve").string() +
                              " --whole-disk --volume 0 --list-only 2>&1");
  // --whole-disk and --volume both name what to carve, so giving both is a usage error, status 2.
  EXPECT_EQ(both.status, 2) << "one way to name the volume";
}

// Files made by their own tools (ImageMagick, ffmpeg, 7z, sqlite3, cwebp,
// heif-enc, ps2pdf, python's zipfile), half at unaligned offsets: at any
// offset each is saved byte-exact, checked by its structure and named by its
// content; the block scan finds the aligned ones.
TEST(CliCarve, ToolMadeFilesAtAnyOffsetComeBackByteExact) {
  std::istringstream manifest(test::oracleText("carve-mixed", "embedded.txt"));
  struct Embedded {
    std::string category, extension, sha256;
    uint64_t position, length;
  };
  std::vector<Embedded> files;
  Embedded e;
  while (manifest >> e.category >> e.extension >> e.position >> e.length >> e.sha256) files.push_back(e);
  // Requiring at least 20 files catches a manifest that was read only partly.
  ASSERT_GE(files.size(), 20u);
  test::TempDir dir;
  const auto r = test::run(cli("--quiet carve " + test::fixturePath("carve-mixed").string() +
                               " --volume 0 --any-offset --out " + dir.path().string()));
  ASSERT_EQ(r.status, 0) << r.out;
  std::ifstream in(dir / "brindle-report.json");
  const auto report = nlohmann::json::parse(in);
  // Report entries are indexed by sha256, so each embedded file is found by its content whatever
  // name or order the carve gave it.
  std::map<std::string, nlohmann::json> bySha;
  for (const auto& f : report) bySha[f["sha256"].get<std::string>()] = f;
  for (const Embedded& f : files) {
    SCOPED_TRACE(f.extension + " at " + std::to_string(f.position));
    ASSERT_TRUE(bySha.count(f.sha256));
    const auto& saved = bySha[f.sha256];
    EXPECT_EQ(saved["status"], "complete");
    EXPECT_EQ(saved["check"], "checked");
    const std::string host = saved["host_path"].get<std::string>();
    // The host path is the category folder, the file's position, a space, and "." plus the
    // extension. With category "x", a png found at 1536 would become "x/1536 .png".
    EXPECT_EQ(host, f.category + "/" + std::to_string(f.position) + " ." + f.extension);
    EXPECT_EQ(test::sha256OfFile(dir / host), f.sha256);
  }
  // Equal counts, after each manifest file was matched, mean the carve saved nothing beyond the
  // embedded files.
  EXPECT_EQ(report.size(), files.size()) << "nothing but the files";

  // This run has no --any-offset, so it is the block scan. Only its entries with check "checked"
  // are compared against the manifest files at multiples of 512.
  const auto blocks = test::run(cli("--json carve " + test::fixturePath("carve-mixed").string() +
                                    " --volume 0 --list-only"));
  ASSERT_EQ(blocks.status, 0) << blocks.out;
  std::set<std::pair<uint64_t, uint64_t>> found, aligned;
  for (const auto& f : nlohmann::json::parse(blocks.out))
    if (f["check"] == "checked") found.insert({f["position"].get<uint64_t>(), f["length"].get<uint64_t>()});
  for (const Embedded& f : files)
    if (f.position % 512 == 0) aligned.insert({f.position, f.length});
  ASSERT_FALSE(aligned.empty());
  EXPECT_EQ(found, aligned);
}

// --free-only carves the clusters the FAT says are free: the deleted
// pictures come back, the live ones are not carved again; without it both.
TEST(CliCarve, FreeOnlyFindsWhatWasDeleted) {
  // Reads an oracle list of "sha256 name" pairs and keeps only the hashes.
  auto shas = [](const char* oracle) {
    std::set<std::string> out;
    std::istringstream in(test::oracleText("freecarve", oracle));
    std::string sha, name;
    while (in >> sha >> name) out.insert(sha);
    return out;
  };
  const std::set<std::string> live = shas("live.txt"), deleted = shas("deleted.txt");
  ASSERT_EQ(live.size(), 2u);
  ASSERT_EQ(deleted.size(), 2u);
  // Runs once with --free-only and once without, each into a fresh TempDir, so the two reports
  // never share a folder.
  for (const bool freeOnly : {true, false}) {
    SCOPED_TRACE(freeOnly ? "free space only" : "the whole volume");
    test::TempDir dir;
    const auto r = test::run(cli("--quiet carve " + test::fixturePath("freecarve").string() + " --volume 0 --out " +
                                 dir.path().string() + (freeOnly ? " --free-only" : "")));
    ASSERT_EQ(r.status, 0) << r.out;
    std::ifstream in(dir / "brindle-report.json");
    std::set<std::string> found;
    for (const auto& f : nlohmann::json::parse(in)) found.insert(f["sha256"].get<std::string>());
    // Deleted pictures are expected on both runs; the live ones only on the whole-volume run.
    std::set<std::string> expected = deleted;
    if (!freeOnly) expected.insert(live.begin(), live.end());
    EXPECT_EQ(found, expected);
  }
  const auto whole = test::run(cli("carve " + test::fixturePath("freecarve").string() +
                                   " --whole-disk --free-only --list-only 2>&1"));
  EXPECT_EQ(whole.status, 1);
  // With --whole-disk there is no file system to say which clusters are free, so --free-only fails
  // with status 1.
  EXPECT_NE(whole.out.find("--free-only: the volume has no file system"), std::string::npos) << whole.out;
}

TEST(CliSave, FolderWithReportAndExitStatus) {
  test::TempDir dir;
  const std::string cli = test::cliPath().string();
  auto r = test::run(cli + " --quiet save " + test::fixturePath("ntfs-mbr-dyn1m").string() +
                     " --volume 0 --path /Documents --out " + (dir / "out").string());
  ASSERT_EQ(r.status, 0) << r.out;
  // The output must start with the count of files found: 4 under /Documents.
  EXPECT_EQ(r.out.rfind("files found: 4\n", 0), 0u) << r.out;
  // Saved paths start below the --path folder, so the file lands at Reports/2022/q1-summary.txt,
  // not Documents/Reports/2022/q1-summary.txt.
  EXPECT_TRUE(std::filesystem::exists(dir / "out/Reports/2022/q1-summary.txt"));
  std::ifstream in(dir / "out/brindle-report.json");
  const auto report = nlohmann::json::parse(in);
  ASSERT_EQ(report.size(), 4u);
  for (const auto& f : report) {
    EXPECT_EQ(f["status"], "complete") << f["path"];
    // Every complete entry has written equal to size, and its sha256 matches the saved file on
    // disk.
    EXPECT_EQ(f["written"], f["size"]);
    EXPECT_EQ(f["sha256"], test::sha256OfFile(dir / "out" / f["host_path"].get<std::string>()));
  }
  // --path naming a file rather than a folder fails with status 1.
  EXPECT_EQ(test::run(cli + " save " + test::fixturePath("ntfs-mbr-dyn1m").string() +
                      " --volume 0 --path /readme.txt --out " + (dir / "x").string() + " 2>/dev/null")
                .status,
            1)
      << "a file is not a folder";
}

TEST(CliRecover, EveryParsableVolumeIntoItsOwnFolder) {
  test::TempDir dir;
  const auto r = test::run(test::cliPath().string() + " --quiet recover " + test::fixturePath("mbr-mixed").string() +
                           " --out " + dir.path().string());
  // Recover makes one folder per volume, named "volume-", then the index, then the file system in
  // lower case, plus one report at the top of --out.
  for (const char* folder : {"volume-0-ntfs", "volume-1-fat32", "volume-2-fat16", "volume-3-extx"})
    EXPECT_TRUE(std::filesystem::is_directory(dir / folder)) << folder << "\n" << r.out;
  EXPECT_TRUE(std::filesystem::exists(dir / "brindle-report.json"));
  EXPECT_EQ(r.status, 0) << r.out;
  // A volume no parser takes is skipped with its reason, and that is no failure.
  const auto gpt = test::run(test::cliPath().string() + " --quiet recover " +
                             test::fixturePath("hfsplus-mbr").string() + " --out " + (dir / "h").string());
  // A volume no parser takes is reported as skipped with its reason, not treated as a failure of
  // the whole recover.
  EXPECT_NE(gpt.out.find("volume 0 (Unknown): skipped: can not parse unknown volume"), std::string::npos) << gpt.out;
}

}  // namespace
}  // namespace brindle

namespace brindle {
namespace {

// --select saves files and folders below --out with their paths from the
// deepest folder that holds them all.
TEST(CliSave, SelectedEntriesKeepTheirPathsFromTheirCommonFolder) {
  test::TempDir dir;
  const std::string cli = test::cliPath().string() + " --quiet save " + test::fixturePath("ntfs-mbr-dyn1m").string() +
                          " --volume 0 --out ";
  // The deepest folder holding both selections is the root, so each selection keeps its full path
  // under a.
  auto r = test::run(cli + (dir / "a").string() + " --select /Documents/Reports --select /Pictures/noise-300k.bin");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(std::filesystem::exists(dir / "a/Documents/Reports/2022/q1-summary.txt"));
  EXPECT_TRUE(std::filesystem::exists(dir / "a/Pictures/noise-300k.bin"));
  EXPECT_FALSE(std::filesystem::exists(dir / "a/Documents/todo.txt")) << "only what was chosen";
  std::ifstream in(dir / "a/brindle-report.json");
  const auto report = nlohmann::json::parse(in);
  std::set<std::string> hosts;
  for (const auto& f : report) hosts.insert(f["host_path"]);
  EXPECT_TRUE(hosts.count("Pictures/noise-300k.bin"));
  EXPECT_TRUE(hosts.count("Documents/Reports/2022/q1-summary.txt"));

  r = test::run(cli + (dir / "b").string() + " --select /Documents/todo.txt");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.rfind("files found: 1\n", 0), 0u) << r.out;
  EXPECT_TRUE(std::filesystem::exists(dir / "b/todo.txt")) << "a single file lands in --out itself";

  // Selecting a path that does not exist is a run-time failure, status 1. Combining --select with
  // --path is a usage error, status 2.
  EXPECT_EQ(test::run(cli + (dir / "c").string() + " --select /nope 2>/dev/null").status, 1);
  EXPECT_EQ(test::run(cli + (dir / "d").string() + " --select /Documents --path /Pictures 2>/dev/null").status, 2)
      << "--select and --path exclude each other";
}

// Damage met and worked around goes to stderr with its severity and, for a
// save, into brindle-diagnostics.json beside the report.
TEST(CliDiagnostics, PrintedAndWrittenBesideTheReport) {
  test::TempDir dir;
  const auto r = test::run(test::cliPath().string() + " --quiet save " + test::fixturePath("ntfs-noboot").string() +
                           " --volume 0 --out " + dir.path().string() + " 2>&1 >/dev/null");
  EXPECT_NE(r.out.find("brindle-cli: warning: the boot sector is damaged"), std::string::npos) << r.out;
  std::ifstream in(dir / "brindle-diagnostics.json");
  ASSERT_TRUE(in) << "written beside the report";
  const auto j = nlohmann::json::parse(in);
  ASSERT_FALSE(j.empty());
  bool boot = false;
  // Every diagnostic must name volume 0 and carry one of the three severities, and at least one
  // must mention the boot sector.
  for (const auto& d : j) {
    EXPECT_EQ(d["volume"], 0);
    EXPECT_TRUE(d["severity"] == "warning" || d["severity"] == "error" || d["severity"] == "info");
    boot = boot || d["text"].get<std::string>().find("boot sector") != std::string::npos;
  }
  EXPECT_TRUE(boot);
  // A clean volume still gets the file, empty.
  test::TempDir clean;
  ASSERT_EQ(test::run(test::cliPath().string() + " --quiet save " + test::fixturePath("ntfs-mbr-dyn1m").string() +
                      " --volume 0 --out " + clean.path().string())
                .status,
            0);
  std::ifstream none(clean / "brindle-diagnostics.json");
  // The diagnostics file exists even for an undamaged volume and parses as an empty array.
  EXPECT_TRUE(nlohmann::json::parse(none).empty());
}

// A custom volume without a size on a disk whose block table reaches far
// past its virtual end runs to the disk's end, never beyond it.
TEST(CliCandidates, ACustomVolumeWithoutASizeEndsAtTheDisksEnd) {
  const std::string disk = test::fixturePath("ntfs-mbr-dyn32m").string();
  // timeout 60 bounds the run. With no size given, the volume from sector 1 must end at the
  // virtual disk's end, not where the block table ends.
  const auto r = test::run("timeout 60 " + test::cliPath().string() + " --json candidates " + disk +
                           " --at 1 --fs FAT16");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(nlohmann::json::parse(r.out)["entries"].is_array());
}

// A custom NTFS volume without a size runs to the disk's end, so the deep
// mode has a volume to sweep (it swept nothing before).
TEST(CliLs, DeepModeOnACustomVolumeWithoutASize) {
  const auto r = test::run(test::cliPath().string() + " --quiet --json ls --recursive " +
                           test::fixturePath("ntfs-noboot").string() + " --at 2048 --fs NTFS --mode deep 2>/dev/null");
  ASSERT_EQ(r.status, 0);
  // More than 100 entries show that the deep mode had a whole volume to sweep, running from sector
  // 2048 to the disk's end.
  EXPECT_GT(nlohmann::json::parse(r.out).size(), 100u);
}

// Ctrl-C ends a long command at its next stop point: what was done is
// reported and the exit status is 130.
TEST(CliInterrupt, SigintStopsTheWorkReportsItAndExitsWith130) {
  test::TempDir dir;
  // 64 GiB of disk (the rest past the container's blocks reads as zeros):
  // a carve of it runs long enough to be interrupted.
  const std::string command = test::cliPath().string() + " --quiet --disk-size-mb 65536 carve " +
                              test::fixturePath("ntfs-mbr-dyn1m").string() + " --at 0 --fs NTFS --size-mb 65536" +
                              " --out " + (dir / "out").string();
  // The subshell starts the carve in the background, sends SIGINT after one second, and echoes the
  // status wait returns. 130 is 128 plus SIGINT's number 2, and the "(stopped)" note must appear
  // in stdout as well.
  const auto r = test::run("(" + command + " & p=$!; sleep 1; kill -INT $p; wait $p; echo \"exit $?\") 2>/dev/null");
  EXPECT_NE(r.out.find("exit 130"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("(stopped)"), std::string::npos) << r.out;
  // The report of the work done before the interruption must still be written.
  EXPECT_TRUE(std::filesystem::exists(dir / "out/brindle-report.json")) << "the report of what was done";
}

}  // namespace
}  // namespace brindle
