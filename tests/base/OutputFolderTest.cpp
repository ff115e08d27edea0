// The output folder of a save: what it held before stays as it was, links
// are never written through, and a file is only ever there whole.
#include "base/OutputFolder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "base/HostIo.h"
#include "support/Fixtures.h"

namespace brindle {
namespace {

namespace fs = std::filesystem;

std::string contentOf(const fs::path& p) {
  const auto bytes = test::readFile(p);
  return std::string(bytes.begin(), bytes.end());
}

// readme.txt (a file), Fragmented (a link to a folder elsewhere), Docs (a folder).
struct Prepared {
  Prepared() {
    fs::create_directories(dir / "out" / "Docs");
    fs::create_directories(dir / "elsewhere");
    std::ofstream(dir / "out" / "readme.txt") << "the user's own";
    fs::create_directory_symlink(dir / "elsewhere", dir / "out" / "Fragmented");
  }
  std::shared_ptr<OutputFolder> open(bool replace) {
    int error = 0;
    auto folder = OutputFolder::open(dir / "out", replace, error);
    EXPECT_TRUE(folder) << error;
    return folder;
  }
  test::TempDir dir;
};

TEST(OutputFolder, NamesTakenBeforeTheSaveGetTheNextFreeOne) {
  Prepared p;
  auto out = p.open(false);
  struct Case {
    const char* wanted;
    const char* given;
    bool renamed;
  } cases[] = {{"readme.txt", "readme (1).txt", true},
               {"Fragmented", "Fragmented (1)", true},
               {"Docs", "Docs (1)", true},
               {"new.txt", "new.txt", false},
               {"new.txt", "new (1).txt", false}};  // taken by this save, not before it
  for (const auto& c : cases) {
    bool renamed = false;
    EXPECT_EQ(out->claimName(c.wanted, &renamed), c.given) << c.wanted;
    EXPECT_EQ(renamed, c.renamed) << c.wanted;
  }
  int error = 0;
  auto sub = out->makeFolder("Fragmented (1)", error);
  ASSERT_TRUE(sub) << error;
  const int fd = sub->createFile(sub->claimName("inside.txt"));
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_TRUE(fs::exists(p.dir / "out" / "Fragmented (1)" / "inside.txt"));
  EXPECT_TRUE(fs::is_empty(p.dir / "elsewhere")) << "the link's target is never written to";
  EXPECT_EQ(contentOf(p.dir / "out" / "readme.txt"), "the user's own");
  // A name that was not claimed is never created over what is there.
  EXPECT_LT(out->createFile("readme.txt"), 0);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_FALSE(out->makeFolder("Docs", error));
}

TEST(OutputFolder, ReplacingFilesStillNeverFollowsALink) {
  Prepared p;
  auto out = p.open(true);
  EXPECT_EQ(out->claimName("readme.txt"), "readme.txt") << "a file may be replaced";
  EXPECT_EQ(out->claimName("Docs"), "Docs") << "a real folder is used as it is";
  EXPECT_EQ(out->claimName("Fragmented"), "Fragmented (1)") << "a link is never written through";
  const int fd = out->createFile("readme.txt");
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(contentOf(p.dir / "out" / "readme.txt"), "");
  int error = 0;
  EXPECT_TRUE(out->makeFolder("Docs", error));
  // Even a name handed in unclaimed is never opened through the link.
  EXPECT_FALSE(out->makeFolder("Fragmented", error));
  EXPECT_LT(out->createFile("Fragmented"), 0);
  EXPECT_TRUE(fs::is_empty(p.dir / "elsewhere"));
}

TEST(OutputFolder, AFileWrittenWholeOrNotAtAll) {
  Prepared p;
  auto out = p.open(false);
  std::string error;
  EXPECT_FALSE(out->writeWhole("report.json", [](int fd) {
    hostio::writeText(fd, "half");
    return ENOSPC;
  }, error));
  EXPECT_EQ(error, std::strerror(ENOSPC));
  EXPECT_FALSE(fs::exists(p.dir / "out" / "report.json"));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(p.dir / "out")) ++entries;
  EXPECT_EQ(entries, 3u) << "no temporary file is left behind";

  EXPECT_TRUE(out->writeWhole("report.json", [](int fd) { return hostio::writeText(fd, "[]\n"); }, error));
  EXPECT_EQ(contentOf(p.dir / "out" / "report.json"), "[]\n");
  // Never over a file that is there.
  EXPECT_FALSE(out->writeWhole("readme.txt", [](int fd) { return hostio::writeText(fd, "new"); }, error));
  EXPECT_EQ(contentOf(p.dir / "out" / "readme.txt"), "the user's own");
}

TEST(OutputFolder, AFolderThatCannotBeMadeSaysWhy) {
  test::TempDir dir;
  std::ofstream(dir / "file") << "x";
  int error = 0;
  EXPECT_FALSE(OutputFolder::open(dir / "file" / "out", false, error));
  EXPECT_EQ(error, ENOTDIR);
  auto made = OutputFolder::open(dir / "new" / "deeper", false, error);
  EXPECT_TRUE(made) << "missing folders are made";
  EXPECT_TRUE(fs::is_directory(dir / "new" / "deeper"));
}

}  // namespace
}  // namespace brindle
