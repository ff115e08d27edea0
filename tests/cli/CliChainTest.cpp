// brindle-cli on differencing disks: the merged image, the chain in `info`,
// a parent missing, given by hand, not matching, or looping. The oracles
// are vhdimount's; no file of a chain is ever written.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/Fixtures.h"

namespace brindle {
namespace {

namespace fs = std::filesystem;
using test::fixturePath;
using test::oracleText;

// The binary's path is joined to args, which callers have already quoted for the shell.
std::string cli(const std::string& args) { return test::cliPath().string() + " " + args; }
// Single quotes keep a path with spaces, such as "renamed parent.vhdx", as one shell argument.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// The command's stdout and stderr together.
test::RunResult both(const std::string& args) { return test::run(cli(args) + " 2>&1"); }

// Lists the child first and then each non-empty line of its "parents" oracle, so every file of the
// chain can be hashed before and after a run.
std::vector<std::string> chainOf(const std::string& child) {
  std::vector<std::string> out{child};
  std::istringstream in(oracleText(child, "parents"));
  // Empty lines, such as a trailing one, are skipped.
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// For each chain, every file of the chain is hashed, image runs, the merged raw disk is checked
// against the oracle, and the hashes are taken again.
TEST(CliChain, ImageIsTheMergedDiskAndNoFileOfTheChainChanges) {
  for (const char* name : {"vhdx-child", "vhdx-chain3"}) {
    SCOPED_TRACE(name);
    std::vector<std::string> before;
    for (const auto& f : chainOf(name)) before.push_back(test::sha256OfFile(fixturePath(f)));
    test::TempDir dir;
    const auto r = test::run(cli("--quiet image " + quoted(fixturePath(name)) + " --out " + quoted(dir.path()) +
                                 " --json"));
    ASSERT_EQ(r.status, 0) << r.out;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["outcome"], "saved");
    EXPECT_EQ(j["unreadable"], 0);
    // image names its output after the input file with ".img" appended.
    EXPECT_EQ(test::sha256OfFile(dir / (std::string(name) + ".vhdx.img")), oracleText(name, "raw.sha256"));
    std::vector<std::string> after;
    for (const auto& f : chainOf(name)) after.push_back(test::sha256OfFile(fixturePath(f)));
    // Equal hashes before and after show the run changed no file of the chain.
    EXPECT_EQ(after, before);
  }
}

// A FAT16 volume whose changed clusters live in the child and the rest in
// its parent: listed where mmls has it, and every file saved as icat gives
// it from vhdimount's merged disk.
TEST(CliChain, AVolumeReadThroughTheChainSavesAsIcatGivesIt) {
  const std::string name = "vhdx-child-fat";
  std::vector<std::string> before;
  for (const auto& f : chainOf(name)) before.push_back(test::sha256OfFile(fixturePath(f)));
  // volumes must report a single FAT16 volume at sector 2048, the start the mmls oracle lists.
  const auto listed = test::run(cli("volumes --json " + quoted(fixturePath(name))));
  ASSERT_EQ(listed.status, 0) << listed.out;
  const auto j = nlohmann::json::parse(listed.out);
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0]["fs"], "FAT16");
  // mmls prints sector numbers zero-padded to ten digits, so the start appears there as
  // "0000002048".
  EXPECT_NE(oracleText(name, "mmls.txt").find("0000002048"), std::string::npos) << "the oracle's start";
  EXPECT_EQ(j[0]["start_sector"], 2048);

  test::TempDir dir;
  const auto r = both("--quiet recover " + quoted(fixturePath(name)) + " --out " + quoted(dir.path()));
  std::istringstream oracle(oracleText(name, "files.sha256"));
  int files = 0;
  for (std::string line; std::getline(oracle, line);) {
    // Each oracle line is a digest, two spaces, an inode, two spaces, then the path; searching
    // again two characters after the first separator finds the second, and the path follows it.
    const size_t second = line.find("  ", line.find("  ") + 2);
    ASSERT_NE(second, std::string::npos) << line;
    // The digest is the first 64 characters of the line.
    const std::string sha = line.substr(0, 64), path = line.substr(second + 2);
    // recover writes volume 0 below "volume-0-fat16", and the oracle path starts with "/", so the
    // two join directly.
    EXPECT_EQ(test::sha256OfFile(dir / ("volume-0-fat16" + path)), sha) << path << "\n" << r.out;
    ++files;
  }
  // Three files are expected, one from the parent and two from the child, as the message lists.
  EXPECT_EQ(files, 3) << "KEEP.BIN from the parent, CHANGE.TXT and NEW.BIN from the child";
  std::vector<std::string> after;
  for (const auto& f : chainOf(name)) after.push_back(test::sha256OfFile(fixturePath(f)));
  EXPECT_EQ(after, before);
}

// The files of `fixture`'s volume 0 saved by `recover` (with `extra`
// options) against an oracle of "sha256  inode  path" lines: the paths that
// differ.
std::vector<std::string> differingFiles(const std::string& fixture, const std::string& extra,
                                        const std::string& oracleFile, const std::string& folder) {
  // Each call saves into its own temporary folder, so two runs in one test cannot see each other's
  // files.
  test::TempDir dir;
  const auto r = both("--quiet " + extra + " recover " + quoted(fixturePath(fixture)) + " --out " + quoted(dir.path()));
  std::vector<std::string> differing;
  std::istringstream oracle(oracleText(fixture, oracleFile));
  for (std::string line; std::getline(oracle, line);) {
    // Lines without a second two-space separator are skipped.
    const size_t second = line.find("  ", line.find("  ") + 2);
    if (second == std::string::npos) continue;
    const std::string path = line.substr(second + 2);
    const fs::path saved = dir / (folder + path);
    // A path counts as differing when its file was not saved or its hash differs from the line's
    // first 64 characters.
    if (!fs::exists(saved) || test::sha256OfFile(saved) != line.substr(0, 64)) differing.push_back(path);
  }
  return differing;
}

// A container a crash left with a log that rewrites part of a file: the
// volume saves as qemu-img's repaired copy reads (icat), and with
// --ignore-log as the container lies; the container never changes.
TEST(CliLog, AVolumeUnderAPendingLogSavesAsTheReplayedDiskHoldsIt) {
  const std::string name = "vhdx-dirty-fat";
  // The container's hash is checked first and again at the end, so a run that changed it would
  // fail.
  const std::string container = oracleText(name, "container.sha256");
  ASSERT_EQ(test::sha256OfFile(fixturePath(name)), container);
  // An empty result means every file matched; the replayed disk's oracle is used without options,
  // and the oracle of the container as it lies is used with --ignore-log.
  EXPECT_EQ(differingFiles(name, "", "files.sha256", "volume-0-fat16"), std::vector<std::string>{});
  EXPECT_EQ(differingFiles(name, "--ignore-log", "ignored-log.sha256", "volume-0-fat16"), std::vector<std::string>{});
  // The two oracles differ in BIG.BIN, so each run is told from the other.
  EXPECT_EQ(differingFiles(name, "--ignore-log", "files.sha256", "volume-0-fat16"),
            std::vector<std::string>{"/BIG.BIN"});
  // Same hash as before: neither run wrote to the container.
  EXPECT_EQ(test::sha256OfFile(fixturePath(name)), container);
}

// `image` of a container of each kind this reads beyond a clean,
// standalone disk of 512-byte sectors writes the disk its oracle holds:
// vhdimount's for 4 KiB sectors and chains, qemu-img's repaired copy for a
// pending log.
TEST(CliImage, EachKindOfContainerExportsItsOraclesDisk) {
  // Each container is exported with image and its raw disk must match the oracle's hash.
  for (const char* name : {"sector4k-gpt", "sector4k-mbr", "vhdx-dirty-fat", "vhdx-child-fat"}) {
    SCOPED_TRACE(name);
    test::TempDir dir;
    const auto r = test::run(cli("--quiet image " + quoted(fixturePath(name)) + " --out " + quoted(dir.path()) +
                                 " --json"));
    ASSERT_EQ(r.status, 0) << r.out;
    // Outputs are named after the fixture file with ".vhdx.img".
    EXPECT_EQ(test::sha256OfFile(dir / (std::string(name) + ".vhdx.img")), oracleText(name, "raw.sha256"));
  }
}

TEST(CliChain, InfoListsTheChain) {
  // info --json on a three-level chain lists the parents from the nearest to the farthest.
  const auto r = test::run(cli("info --json " + quoted(fixturePath("vhdx-chain3"))));
  ASSERT_EQ(r.status, 0) << r.out;
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["differencing"], true);
  // A chain of three has two parents: the parent, then the grandparent.
  ASSERT_EQ(j["parents"].size(), 2u);
  const char* names[] = {"vhdx-chain3-parent", "vhdx-chain3-grandparent"};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(j["parents"][i]["path"], fixturePath(names[i]).string());
    EXPECT_EQ(j["parents"][i]["guid"], oracleText(names[i], "data_write_guid"));
    EXPECT_EQ(j["parents"][i]["found"], true);
  }
  // The nearest parent's expected_guid is the linkage the child records, taken from the child's
  // oracle.
  EXPECT_EQ(j["parents"][0]["expected_guid"], oracleText("vhdx-chain3", "parent_linkage"));

  const auto text = test::run(cli("info " + quoted(fixturePath("vhdx-chain3"))));
  ASSERT_EQ(text.status, 0);
  EXPECT_NE(text.out.find(fixturePath("vhdx-chain3-grandparent").string()), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(oracleText("vhdx-chain3-grandparent", "data_write_guid")), std::string::npos) << text.out;
  // The text output must name the grandparent's path and GUID and must not report any parent as
  // not read.
  EXPECT_EQ(text.out.find("not read"), std::string::npos) << text.out;

  // A disk with no parent must show an empty parents list.
  const auto plain = test::run(cli("info --json " + quoted(fixturePath("vhdx-child-parent"))));
  ASSERT_EQ(plain.status, 0);
  EXPECT_TRUE(nlohmann::json::parse(plain.out)["parents"].empty());
}

TEST(CliChain, MissingParentIsDescribedButNothingIsRead) {
  test::TempDir dir;
  // The child is copied alone, so the parent it names is absent from the folder where it is looked
  // for.
  fs::copy_file(fixturePath("vhdx-child"), dir / "vhdx-child.vhdx");
  const std::string child = quoted(dir / "vhdx-child.vhdx");
  // The parent is looked for beside the child, under the name given here.
  const std::string looked = (dir / "vhdx-child-parent.vhdx").string();
  const std::string before = test::sha256OfFile(dir / "vhdx-child.vhdx");

  const auto info = test::run(cli("info --json " + child));
  ASSERT_EQ(info.status, 0) << info.out;
  const auto j = nlohmann::json::parse(info.out);
  ASSERT_EQ(j["parents"].size(), 1u);
  // info still succeeds with status 0 and describes the missing parent as not found, with the path
  // looked for.
  EXPECT_EQ(j["parents"][0]["found"], false);
  EXPECT_EQ(j["parents"][0]["path"], looked);
  const auto text = both("info " + child);
  EXPECT_EQ(text.status, 0);
  // The text form names the path that was searched.
  EXPECT_NE(text.out.find("not found (looked for " + looked), std::string::npos) << text.out;

  const std::string out = " --out " + quoted(dir / "out");
  const std::string vol = " --volume 0";
  // Each command that reads the disk's data must exit with 1 and name the missing parent's path.
  for (const std::string& args :
       {"volumes " + child, "image " + child + out, "ls " + child + vol, "search " + child + " txt" + vol,
        "save " + child + vol + out, "recover " + child + out, "candidates " + child + vol,
        "carve " + child + " --whole-disk" + out}) {
    SCOPED_TRACE(args);
    const auto r = both(args);
    // Status 1 is the failure expected for every command in this list.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("parent disk cannot be found"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(looked), std::string::npos) << r.out;
  }
  EXPECT_FALSE(fs::exists(dir / "out" / "vhdx-child.vhdx.img"));
  // The output folder may not exist at all, or may exist but hold nothing.
  EXPECT_TRUE(!fs::exists(dir / "out") || fs::is_empty(dir / "out")) << "nothing was saved or carved";
  EXPECT_EQ(test::sha256OfFile(dir / "vhdx-child.vhdx"), before);
}

TEST(CliChain, ParentGivenByHandUnderAnotherName) {
  test::TempDir dir;
  fs::create_directory(dir / "child");
  // The child and its parents get other names and folders, so the parents can only be found
  // through --parent.
  fs::copy_file(fixturePath("vhdx-chain3"), dir / "child" / "disk.avhdx");
  fs::copy_file(fixturePath("vhdx-chain3-parent"), dir / "renamed parent.vhdx");
  fs::copy_file(fixturePath("vhdx-chain3-grandparent"), dir / "renamed base.vhdx");
  // --parent options are given from the nearest parent to the base, and the image is named after
  // the child's file, "disk.avhdx.img".
  const auto r = test::run(cli("--quiet --parent " + quoted(dir / "renamed parent.vhdx") + " --parent " +
                               quoted(dir / "renamed base.vhdx") + " image " + quoted(dir / "child" / "disk.avhdx") +
                               " --out " + quoted(dir / "out")));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(test::sha256OfFile(dir / "out" / "disk.avhdx.img"), oracleText("vhdx-chain3", "raw.sha256"));
  const auto info = test::run(cli("--parent " + quoted(dir / "renamed parent.vhdx") + " --parent " +
                                  quoted(dir / "renamed base.vhdx") + " info --json " +
                                  quoted(dir / "child" / "disk.avhdx")));
  ASSERT_EQ(info.status, 0);
  const auto j = nlohmann::json::parse(info.out);
  // info reports the given path for the second parent.
  EXPECT_EQ(j["parents"][1]["path"], (dir / "renamed base.vhdx").string());

  // One too many: the grandparent has no parent, so the last is said unused.
  const auto extra = both("--parent " + quoted(dir / "renamed parent.vhdx") + " --parent " +
                          quoted(dir / "renamed base.vhdx") + " --parent " + quoted(dir / "renamed base.vhdx") +
                          " info " + quoted(dir / "child" / "disk.avhdx"));
  // The run still succeeds with status 0, and the surplus --parent is reported as not read.
  EXPECT_EQ(extra.status, 0) << extra.out;
  EXPECT_NE(extra.out.find("(--parent) not read"), std::string::npos) << extra.out;
}

TEST(CliChain, WrongLinkageIsRefusedUnlessForced) {
  // named is the linkage the child records, and actual is the GUID of the disk found as its
  // parent, which differs from it.
  const std::string named = oracleText("vhdx-badlink", "parent_linkage");
  const std::string actual = oracleText("vhdx-child-parent", "data_write_guid");
  for (const char* command : {"info", "volumes"}) {
    SCOPED_TRACE(command);
    // info and volumes must both refuse with status 1 and show both GUIDs.
    const auto r = both(std::string(command) + " " + quoted(fixturePath("vhdx-badlink")));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(named), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(actual), std::string::npos) << r.out;
  }
  test::TempDir dir;
  // With --force-parent, image goes on despite the mismatch, warns, and writes the disk the oracle
  // holds.
  const auto r = both("--quiet --force-parent image " + quoted(fixturePath("vhdx-badlink")) + " --out " +
                      quoted(dir.path()));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("warning"), std::string::npos) << r.out;
  EXPECT_EQ(test::sha256OfFile(dir / "vhdx-badlink.vhdx.img"), oracleText("vhdx-badlink", "raw.sha256"));
}

TEST(CliChain, LoopIsRefused) {
  // A chain whose parents lead back to a disk already in it must be refused with a message naming
  // the loop.
  const auto r = both("info " + quoted(fixturePath("vhdx-loop")));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("loop"), std::string::npos) << r.out;
}

TEST(CliChain, HelpTellsTheParentOptions) {
  // --help must mention both parent options.
  const auto r = test::run(cli("--help"));
  EXPECT_NE(r.out.find("--parent"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("--force-parent"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace brindle
