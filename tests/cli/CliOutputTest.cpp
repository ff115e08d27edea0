// What a save leaves in its output folder, and what it says about it: the
// user's files untouched, statuses that tell the truth, reports whole.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/Fixtures.h"

namespace brindle {
namespace {

namespace fs = std::filesystem;

// Gives the full path of the brindle-cli binary as a string, so each test can append its arguments
// and shell redirections to it.
std::string cli() { return test::cliPath().string(); }

// Reads the whole file through test::readFile and turns its bytes into a std::string. The test can
// then compare a file's content with the literal it wrote earlier.
std::string contentOf(const fs::path& p) {
  const auto bytes = test::readFile(p);
  return std::string(bytes.begin(), bytes.end());
}

// nlohmann::json::parse throws on empty or malformed input, so a truncated or half-written report
// fails the test instead of reading as empty.
nlohmann::json readJson(const fs::path& p) {
  std::ifstream in(p);
  return nlohmann::json::parse(in);
}

// The out folder already holds a readme.txt and a brindle-report.json. A plain save must pick "
// (1)" names for both the saved file and its report. A second run with --overwrite must take the
// plain names back.
TEST(CliSave, NeverReplacesWhatTheOutputFolderHeld) {
  test::TempDir dir;
  const fs::path out = dir / "out";
  fs::create_directories(out);
  std::ofstream(out / "readme.txt") << "mine";
  std::ofstream(out / "brindle-report.json") << "an earlier report";
  // --select /readme.txt saves the one file whose name clashes with the readme.txt already in out,
  // so exactly one taken name is expected.
  const std::string save = cli() + " --quiet save " + test::fixturePath("ntfs-mbr-dyn1m").string() +
                           " --volume 0 --select /readme.txt --out " + out.string();
  // "2>&1" folds stderr into r.out, so the messages about where the report went and how many names
  // were taken can be searched with stdout.
  const auto r = test::run(save + " 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(contentOf(out / "readme.txt"), "mine");
  EXPECT_EQ(contentOf(out / "brindle-report.json"), "an earlier report");
  // The new name gets " (1)" inserted before the extension: readme.txt becomes "readme (1).txt".
  ASSERT_TRUE(fs::exists(out / "readme (1).txt"));
  // The message names the report by its usual name but gives the path it really went to,
  // "brindle-report (1).json".
  EXPECT_NE(r.out.find("brindle-report.json written to " + (out / "brindle-report (1).json").string()),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("1 name was already taken in " + out.string()), std::string::npos) << r.out;
  // The moved report lists only the one selected file, under the host name it was given, with a
  // hash that matches the bytes actually on disk.
  const auto report = readJson(out / "brindle-report (1).json");
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0]["host_path"], "readme (1).txt");
  EXPECT_EQ(report[0]["sha256"], test::sha256OfFile(out / "readme (1).txt"));

  // --overwrite: as before, for scripts that want the same names every time.
  const auto again = test::run(save + " --overwrite 2>&1");
  ASSERT_EQ(again.status, 0) << again.out;
  // With --overwrite the save writes to readme.txt itself, so its hash must equal that of the copy
  // the first run saved as "readme (1).txt".
  EXPECT_EQ(test::sha256OfFile(out / "readme.txt"), test::sha256OfFile(out / "readme (1).txt"));
  // The plain-named report is replaced as well, and it now points at readme.txt.
  EXPECT_EQ(readJson(out / "brindle-report.json")[0]["host_path"], "readme.txt");
}

// A container cut short: its last blocks lie past its end. Every file with
// bytes there is short, says how many bytes it lacks, and the save exits 1.
TEST(CliSave, UnreadableBytesMakeAFileShortAndTheSaveFail) {
  test::TempDir dir;
  // A copy is cut, never the fixture itself, because other tests read the same fixture whole.
  fs::copy_file(test::fixturePath("ntfs-mbr-dyn1m"), dir / "cut.vhdx");
  // 12 << 20 is 12582912 bytes. Every block the container stores past that offset is now missing
  // from the file.
  fs::resize_file(dir / "cut.vhdx", 12 << 20);
  const auto r = test::run(cli() + " --quiet save " + (dir / "cut.vhdx").string() + " --volume 0 --out " +
                           (dir / "out").string() + " 2>&1");
  // Status 1 marks a save with short files. The folder and the report are still written, as the
  // loop below relies on.
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("stored blocks cannot be read"), std::string::npos) << r.out;
  size_t shortFiles = 0;
  // Each report entry is either complete with unreadable equal to 0, or short with a "could not be
  // read" reason and its partial file still on disk.
  for (const auto& f : readJson(dir / "out" / "brindle-report.json")) {
    if (f["unreadable"].get<uint64_t>() == 0) {
      EXPECT_EQ(f["status"], "complete") << f["path"];
      continue;
    }
    ++shortFiles;
    EXPECT_EQ(f["status"], "short") << f["path"];
    EXPECT_NE(f["reason"].get<std::string>().find("could not be read"), std::string::npos) << f["reason"];
    EXPECT_TRUE(fs::exists(dir / "out" / f["host_path"].get<std::string>())) << "a short file is kept";
  }
  // Requiring at least one short file proves the cut reached file data. The summary must then
  // print that same count followed by " short".
  EXPECT_GT(shortFiles, 0u);
  EXPECT_NE(r.out.find(std::to_string(shortFiles) + " short"), std::string::npos) << r.out;
}

TEST(CliVolumes, AContainerWhoseBlocksAllLiePastItsEndSaysSo) {
  test::TempDir dir;
  fs::copy_file(test::fixturePath("ntfs-mbr-dyn1m"), dir / "cut.vhdx");
  // 6 << 20 is 6291456 bytes. The expected message says none of the fixture's 8 stored blocks can
  // be read at that length.
  fs::resize_file(dir / "cut.vhdx", 6 << 20);
  const auto r = test::run(cli() + " volumes " + (dir / "cut.vhdx").string() + " 2>&1");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("none of the disk's 8 stored blocks can be read"), std::string::npos) << r.out;
}

// The host stops taking bytes (here a file size limit, as a full disk
// would): no file is left under its name unless whole, and neither is the
// report; stderr says where the report could not be written.
TEST(CliSave, AReportThatCannotBeWrittenIsNotLeftHalfWritten) {
  test::TempDir dir;
  const fs::path out = dir / "out";
  // trap '' XFSZ makes bash ignore SIGXFSZ, and the CLI inherits that ignored disposition across
  // exec. A write past the limit then fails with EFBIG ("File too large") instead of killing the
  // process. ulimit -f 64 counts 1024-byte blocks in bash, so each file is capped at 65536 bytes.
  const auto r = test::run("bash -c \"trap '' XFSZ; ulimit -f 64; " + cli() + " --quiet save " +
                           test::fixturePath("ntfs-rich").string() + " --volume 0 --out " + out.string() +
                           "\" 2>&1 >/dev/null");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("cannot write " + (out / "brindle-report.json").string() + ": File too large"),
            std::string::npos)
      << r.out;
  // Walks every file left under out. None may be the report, none may keep a ".partial" suffix,
  // and none may exceed the 64 KiB cap.
  for (const auto& e : fs::recursive_directory_iterator(out)) {
    if (!e.is_regular_file()) continue;
    EXPECT_NE(e.path().filename(), "brindle-report.json");
    EXPECT_EQ(e.path().filename().string().find(".partial"), std::string::npos) << e.path();
    EXPECT_LE(e.file_size(), 64u * 1024) << e.path();
  }
  EXPECT_NE(r.out.find("the part written was removed"), std::string::npos) << r.out;
}

TEST(CliImage, AMissingFolderIsMadeAndAnUnusableOneNamedWithItsReason) {
  test::TempDir dir;
  const std::string disk = test::fixturePath("ntfs-mbr-fixed").string();
  // Neither new nor new/images exists beforehand, so the command must create the whole chain of
  // folders.
  const auto made = test::run(cli() + " --quiet image " + disk + " --out " + (dir / "new" / "images").string());
  EXPECT_EQ(made.status, 0) << made.out;
  // The image is named after the container's file name plus ".img". Its hash must equal the
  // oracle's hash of the raw disk.
  EXPECT_EQ(test::sha256OfFile(dir / "new" / "images" / "ntfs-mbr-fixed.vhdx.img"),
            test::oracleText("ntfs-mbr-fixed", "raw.sha256"));
  // A regular file named "file" makes file/sub impossible to create. The system reports this as
  // ENOTDIR, whose text "Not a directory" must appear with the path.
  std::ofstream(dir / "file") << "x";
  const auto refused = test::run(cli() + " --quiet image " + disk + " --out " + (dir / "file" / "sub").string() +
                                 " 2>&1");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find((dir / "file" / "sub").string()), std::string::npos) << refused.out;
  EXPECT_NE(refused.out.find("Not a directory"), std::string::npos) << refused.out;
}

// A folder that cannot take files is named with the system's reason, by
// every command that writes (needs root to mount a read-only tmpfs).
TEST(CliOutput, AReadOnlyFolderIsNamedWithItsReason) {
  // mount(2) needs root. Without root the test is skipped rather than failed.
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  test::TempDir dir;
  const fs::path ro = dir / "ro";
  fs::create_directory(ro);
  // MS_RDONLY mounts an empty 1 MiB tmpfs read-only over ro. Any file creation there then fails
  // with EROFS, "Read-only file system".
  if (::mount("tmpfs", ro.c_str(), "tmpfs", MS_RDONLY, "size=1m") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string disk = test::fixturePath("ntfs-mbr-dyn1m").string();
  // Each case pairs a writing command with the text its error must contain. recover and save name
  // the folder they cannot save into; image names the file it tried to create.
  struct Case {
    std::string args;
    std::string said;
  } cases[] = {
      {"recover " + disk + " --out " + ro.string(), "cannot save into " + ro.string() + ": Read-only file system"},
      {"save " + disk + " --volume 0 --out " + ro.string(), "cannot save into " + ro.string() + ": Read-only file system"},
      {"image " + disk + " --out " + ro.string(), ro.string() + "/ntfs-mbr-dyn1m.vhdx.img: Read-only file system"},
  };
  // Every run's status and output are gathered first. The tmpfs is unmounted before any of them is
  // checked.
  std::vector<std::pair<int, std::string>> got;
  for (const auto& c : cases) {
    const auto r = test::run(cli() + " --quiet " + c.args + " 2>&1");
    got.emplace_back(r.status, r.out);
  }
  ::umount(ro.c_str());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].first, 1) << cases[i].args << "\n" << got[i].second;
    EXPECT_NE(got[i].second.find(cases[i].said), std::string::npos) << cases[i].args << "\n" << got[i].second;
  }
}

// Mistakes at the command line get their real cause.
TEST(CliMessages, CommonMistakesAreNamed) {
  test::TempDir dir;
  // Opening and flushing an ofstream leaves a zero-byte file, the case for "empty file, not a
  // VHDX".
  std::ofstream(dir / "empty.vhdx").flush();
  const std::string disk = test::fixturePath("ntfs-mbr-dyn1m").string();
  // Status 1 is expected for failures met while running (a missing or empty container) and 2 for a
  // command line that is wrong.
  struct Case {
    std::string args;
    int status;
    std::string said;
  } cases[] = {
      {"info " + (dir / "missing.vhdx").string(), 1, "missing.vhdx: No such file or directory"},
      {"info " + (dir / "empty.vhdx").string(), 1, "empty.vhdx: empty file, not a VHDX"},
      {"frobnicate", 2, "frobnicate is not a subcommand; the subcommands are: info, image, volumes"},
      {"ls " + disk + " --volume -1", 2, "--volume: must be a whole number of 0 or more, not -1"},
      {"--disk-size-mb 17592186044417 info " + disk, 2, "more than the 67108864 MB (64 TiB) a VHDX can hold"},
      {"--sector-size 3 info " + disk, 2, "a logical sector size of 3 bytes is not one a VHDX can have"},
      {"--block-size 3000000 info " + disk, 2, "a block size of 3000000 bytes is not one a VHDX can have"},
  };
  for (const auto& c : cases) {
    const auto r = test::run(cli() + " " + c.args + " 2>&1");
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.said), std::string::npos) << c.args << "\n" << r.out;
    // Stdout and stderr together must stay under 400 bytes, so each mistake is named in a short
    // message.
    EXPECT_LT(r.out.size(), 400u) << c.args << "\n" << r.out;
  }
}

}  // namespace
}  // namespace brindle
