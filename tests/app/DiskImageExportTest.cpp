/*
 * Runs exportDiskImage on fixture containers and checks the results against the qemu-img oracle
 * files. The tests cover byte-identical raw images, holes left in sparse disks, the naming of
 * image files, progress text for each chunk, stopping part way, refusing existing names and
 * symlinks, containers that cannot be opened or are truncated, and a target that is too small.
 * Each export gets a fresh ExportRun, so nothing recorded in one run mixes with another.
 */
#include "app/DiskImageExport.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "support/Fixtures.h"

namespace brindle {
namespace {

namespace fs = std::filesystem;

// The app, the recording sinks, a stop flag that starts cleared, and the result of one export.
struct ExportRun {
  CBrindleApp app;
  RecordingProgressSink progress;
  RecordingMessageSink messages;
  StopFlag stop{false};
  ExportResult result;
};

void exportTo(ExportRun& r, const fs::path& container, const fs::path& image) {
  r.result = exportDiskImage(r.app, container, image, r.progress, r.messages, r.stop);
}

class ExportMatchesQemu : public ::testing::TestWithParam<const char*> {};

// The image must match the oracle's virtual size and SHA-256 without any message. The export must
// also leave the app without a reader or a sector count.
TEST_P(ExportMatchesQemu, ImageIsByteIdentical) {
  const std::string name = GetParam();
  test::TempDir dir;
  ExportRun r;
  exportTo(r, test::fixturePath(name), dir / "disk.img");
  EXPECT_EQ(r.result.outcome, ExportOutcome::Saved);
  EXPECT_EQ(r.result.unreadableBytes, 0u);
  EXPECT_TRUE(r.messages.messages.empty());
  const uint64_t size = std::stoull(test::oracleText(name, "virtual_size"));
  EXPECT_EQ(fs::file_size(dir / "disk.img"), size);
  EXPECT_EQ(test::sha256OfFile(dir / "disk.img"), test::oracleText(name, "raw.sha256"));
  EXPECT_EQ(r.app.currentReader, nullptr) << "an export leaves no reader behind";
  EXPECT_EQ(r.app.totalSectors, 0u);
  ASSERT_FALSE(r.progress.statuses.empty());
  EXPECT_EQ(r.progress.statuses.back(), "Image Saved, click next to continue recovery proess.");
  ASSERT_EQ(r.progress.ranges.size(), 1u);
  // The progress range is counted in 512-byte sectors, so a 1 GiB disk gives 2,097,152.
  EXPECT_EQ(r.progress.ranges[0].hi, static_cast<int64_t>(size / 512));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ExportMatchesQemu,
                         ::testing::Values("ntfs-mbr-dyn32m", "ntfs-mbr-dyn1m", "ntfs-mbr-fixed",
                                           "ntfs-mbr-badregion"),
                         test::FixtureParamName());

// 6 GiB disks with a few MiB of data beyond the first 4 GiB chunk: the data
// lands where qemu-img puts it and the empty rest stays holes.
class ExportSparse : public ::testing::TestWithParam<const char*> {};

// Each line of the region list gives an offset, a length and a SHA-256. Every region is read back
// from the image and hashed.
TEST_P(ExportSparse, RegionsLandInPlaceAndTheRestStaysHoles) {
  const std::string name = GetParam();
  test::TempDir dir;
  ExportRun r;
  exportTo(r, test::fixturePath(name), dir / "disk.img");
  ASSERT_EQ(r.result.outcome, ExportOutcome::Saved);
  EXPECT_EQ(fs::file_size(dir / "disk.img"), std::stoull(test::oracleText(name, "virtual_size")));
  std::ifstream img(dir / "disk.img", std::ios::binary);
  std::istringstream regions(test::oracleText("sparse6g-dyn32m", "regions.txt"));
  uint64_t offset = 0, length = 0;
  std::string sha;
  while (regions >> offset >> length >> sha) {
    std::vector<uint8_t> buf(length);
    img.seekg(static_cast<std::streamoff>(offset));
    img.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(length));
    EXPECT_EQ(test::sha256Hex(buf), sha) << "region at " << offset;
  }
  struct stat st {};
  ASSERT_EQ(::stat((dir / "disk.img").c_str(), &st), 0);
  // st_blocks counts 512-byte units. An allocation under 256 MiB for a 6 GiB file shows that the
  // empty stretches were never written.
  EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 256ull << 20) << "absent blocks are not written out";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ExportSparse, ::testing::Values("sparse6g-dyn32m", "sparse6g-dyn1m"),
                         test::FixtureParamName());

// Each step creates the chosen file, so the next call finds that name taken and prefixes the next
// number. A container given with no directory part yields "Recovered_diskimg.img" instead.
TEST(ExportNaming, TakenNamesGetANumberInFront) {
  test::TempDir dir;
  struct Step {
    std::string container;
    std::string expected;
  } steps[] = {{"/vms/disk.vhdx", "disk.vhdx.img"},
               {"/vms/disk.vhdx", "1disk.vhdx.img"},
               {"/vms/disk.vhdx", "2disk.vhdx.img"},
               {"disk.vhdx", "Recovered_diskimg.img"},
               {"disk.vhdx", "1Recovered_diskimg.img"}};
  for (const auto& s : steps) {
    const fs::path p = chooseImagePath(dir.path(), s.container);
    EXPECT_EQ(p, dir / s.expected);
    std::ofstream(p) << "taken";
  }
}

TEST(ExportProgress, TwelveMegabytesAreTwoFullChunksAndAShortOne) {
  test::TempDir dir;
  ExportRun r;
  // 12 << 20 is 12,582,912 bytes, which is two full chunks and a 2 MiB remainder. That is why the
  // expected statuses read 5, 10 and then 12 MB, with the GB figure being MB/1024 (5/1024 =
  // 0.004883).
  r.app.diskSizeOverride = 12 << 20;
  exportTo(r, test::fixturePath("ntfs-mbr-dyn1m"), dir / "disk.img");
  ASSERT_EQ(r.result.outcome, ExportOutcome::Saved);
  EXPECT_EQ(fs::file_size(dir / "disk.img"), 12u << 20);
  const std::vector<std::string> expected = {
      "5 MB of 12 MB or 0.004883 GB of 0.011719 GB Saved",
      "10 MB of 12 MB or 0.009766 GB of 0.011719 GB Saved",
      "12 MB of 12 MB or 0.011719 GB of 0.011719 GB Saved",
      "Image Saved, click next to continue recovery proess.",
  };
  EXPECT_EQ(r.progress.statuses, expected);
  // 20480 sectors of 512 bytes is the 10 MiB mark.
  EXPECT_EQ(r.progress.positions, (std::vector<int64_t>{0, 20480})) << "the bar moves every 10 MiB";

  // Same bytes as the first 12 MiB of the whole disk.
  test::TempDir whole;
  ExportRun full;
  exportTo(full, test::fixturePath("ntfs-mbr-dyn1m"), whole / "disk.img");
  auto all = test::readFile(whole / "disk.img");
  // The full image is cut to 12 MiB so that only the prefix is compared.
  all.resize(12 << 20);
  EXPECT_EQ(test::readFile(dir / "disk.img"), all);
}

// Sets the stop flag on the first status the export reports, so the stop arrives while the export
// is still running.
class StopAfterFirstStatus final : public RecordingProgressSink {
 public:
  explicit StopAfterFirstStatus(StopFlag& stop) : stop_(stop) {}
  void setStatus(const std::string& text) override {
    // The check comes before the base class records the text, so only the very first status
    // triggers the stop.
    if (statuses.empty()) stop_ = true;
    RecordingProgressSink::setStatus(text);
  }

 private:
  StopFlag& stop_;
};

TEST(ExportStop, EndsAfterTheCurrentChunkAndKeepsThePartialImage) {
  test::TempDir dir;
  CBrindleApp app;
  StopFlag stop{false};
  StopAfterFirstStatus progress(stop);
  RecordingMessageSink messages;
  const auto result = exportDiskImage(app, test::fixturePath("ntfs-mbr-dyn32m"), dir / "disk.img", progress,
                                      messages, stop);
  EXPECT_EQ(result.outcome, ExportOutcome::Stopped);
  EXPECT_FALSE(stop.load()) << "the worker clears the flag it obeyed";
  // Two chunks are on disk: the chunk being written when the flag was seen is finished and kept,
  // not discarded.
  EXPECT_EQ(fs::file_size(dir / "disk.img"), 2 * kExportChunk);
  EXPECT_EQ(progress.statuses.back(), "Image Saved, click next to continue recovery proess.");
}

TEST(ExportSafety, NeverWritesOverOrThroughAnExistingName) {
  test::TempDir dir;
  std::ofstream(dir / "taken.img") << "keep me";
  // The symlink points at a path that does not exist yet. If the export followed it, "target"
  // would appear, which the test checks it does not.
  fs::create_symlink(dir / "target", dir / "link.img");
  for (const char* name : {"taken.img", "link.img"}) {
    ExportRun r;
    exportTo(r, test::fixturePath("ntfs-mbr-dyn1m"), dir / name);
    EXPECT_EQ(r.result.outcome, ExportOutcome::CannotCreate) << name;
    ASSERT_EQ(r.messages.messages.size(), 1u);
    EXPECT_EQ(r.messages.messages[0], "Disk Image file cannot be created");
  }
  // "keep me" is 7 bytes, so the existing file was not truncated or rewritten.
  EXPECT_EQ(test::readFile(dir / "taken.img").size(), 7u);
  EXPECT_FALSE(fs::exists(dir / "target"));
}

TEST(ExportSafety, ContainerThatCannotBeOpenedLeavesNothing) {
  test::TempDir dir;
  ExportRun r;
  exportTo(r, dir / "missing.vhdx", dir / "disk.img");
  EXPECT_EQ(r.result.outcome, ExportOutcome::OpenFailed);
  EXPECT_EQ(r.messages.messages, (std::vector<std::string>{"invalid handle ..."}));
  EXPECT_FALSE(fs::exists(dir / "disk.img"));
}

// A truncated container loses the blocks past its end, not the whole export.
TEST(ExportDamaged, BlocksPastTheEndOfATruncatedFileBecomeZeros) {
  test::TempDir dir;
  auto bytes = test::readFile(test::fixturePath("ntfs-mbr-dyn1m"));
  // Drops the container's last MiB, so blocks stored there can no longer be read.
  const size_t keep = bytes.size() - (1 << 20);
  bytes.resize(keep);
  test::writeFile(dir / "cut.vhdx", bytes);

  ExportRun r;
  exportTo(r, dir / "cut.vhdx", dir / "disk.img");
  EXPECT_EQ(r.result.outcome, ExportOutcome::Saved);
  EXPECT_GT(r.result.unreadableBytes, 0u);
  const uint64_t size = std::stoull(test::oracleText("ntfs-mbr-dyn1m", "virtual_size"));
  EXPECT_EQ(fs::file_size(dir / "disk.img"), size) << "the image keeps its full size";
  ASSERT_FALSE(r.messages.messages.empty());
  EXPECT_NE(r.messages.messages.back().find("could not be read"), std::string::npos);

  // Everything the cut file still holds is in the image.
  test::TempDir whole;
  ExportRun full;
  exportTo(full, test::fixturePath("ntfs-mbr-dyn1m"), whole / "disk.img");
  const auto good = test::readFile(whole / "disk.img");
  const auto got = test::readFile(dir / "disk.img");
  size_t differing = 0;
  // Counts the bytes that differ from an intact export. The count must be above zero and no more
  // than the bytes reported unreadable, so only the lost blocks changed.
  for (size_t i = 0; i < good.size(); ++i) differing += good[i] != got[i];
  EXPECT_GT(differing, 0u);
  EXPECT_LE(differing, r.result.unreadableBytes);
}

// Needs root to mount a small tmpfs (CI runs as root).
TEST(ExportSpace, TooSmallTargetIsRefusedBeforeAnyFileIsCreated) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  test::TempDir dir;
  const fs::path target = dir / "small";
  fs::create_directory(target);
  // A 1 MiB tmpfs is smaller than the exported disk, so the space check has to refuse the export.
  if (::mount("tmpfs", target.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  ExportRun r;
  exportTo(r, test::fixturePath("ntfs-mbr-dyn1m"), target / "disk.img");
  // Checked before unmounting, because afterwards the directory would show the underlying
  // filesystem rather than the tmpfs.
  const bool empty = fs::is_empty(target);
  ::umount(target.c_str());
  EXPECT_EQ(r.result.outcome, ExportOutcome::NoSpace);
  EXPECT_EQ(r.messages.messages, (std::vector<std::string>{"Insufficient Disk Space in saving Location"}));
  EXPECT_TRUE(empty) << "no file is left behind";
  EXPECT_EQ(r.app.currentReader, nullptr);
}

}  // namespace
}  // namespace brindle
