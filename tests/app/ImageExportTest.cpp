/*
 * Each test opens a container through `Session::open`, exports it with `exportImage` and checks
 * the result from outside. The checks cover the image file's bytes and size against recorded
 * values, the statuses and ranges the progress sink received, the message sink, and the job's
 * diagnostics. `ExportRun` bundles one export's session, overrides, sinks, job and result, and
 * `exportTo` runs the two calls in order. The tests cover byte-identical output, sparse output,
 * naming, stopping, refusal to write over existing names or links, truncated input and a target
 * without enough space.
 */
#include "app/ImageExport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "app/Session.h"
#include "support/Fixtures.h"

namespace brindle {
namespace {

namespace fs = std::filesystem;

// The members are declared in this order so that `progress` and `messages` are constructed before
// `job`, which is built from them.
struct ExportRun {
  Session session;
  GeometryOverrides overrides;
  RecordingProgressSink progress;
  RecordingMessageSink messages;
  StandaloneJob job{progress, messages};
  ExportResult result;
};

// The export runs only when `open` succeeds; otherwise `result` keeps its default-constructed
// value, and the open failure is reported only through `messages`.
void exportTo(ExportRun& r, const fs::path& container, const fs::path& image) {
  if (r.session.open(container, r.overrides, r.messages)) r.result = r.session.exportImage(image, r.job);
}

class ExportMatchesQemu : public ::testing::TestWithParam<const char*> {};

TEST_P(ExportMatchesQemu, ImageIsByteIdentical) {
  const std::string name = GetParam();
  test::TempDir dir;
  ExportRun r;
  exportTo(r, test::fixturePath(name), dir / "disk.img");
  EXPECT_EQ(r.result.outcome, ExportOutcome::Saved);
  EXPECT_EQ(r.result.unreadableBytes, 0u);
  EXPECT_TRUE(r.messages.messages.empty());
  EXPECT_TRUE(r.job.diagnostics().empty());
  // The recorded virtual size is the expected file length and also the upper bound of the single
  // progress range checked below.
  const uint64_t size = std::stoull(test::oracleText(name, "virtual_size"));
  EXPECT_EQ(fs::file_size(dir / "disk.img"), size);
  EXPECT_EQ(test::sha256OfFile(dir / "disk.img"), test::oracleText(name, "raw.sha256"));
  // Reading sector 0 of the whole disk afterwards proves the export did not close the container.
  EXPECT_TRUE(r.session.isOpen()) << "the export leaves the session's container open for the parsed volumes";
  std::vector<uint8_t> head(512);
  EXPECT_TRUE(r.session.wholeDisk().read(0, head));
  ASSERT_FALSE(r.progress.statuses.empty());
  EXPECT_EQ(r.progress.statuses.back(), "Image Saved, click next to continue recovery proess.");
  // Only the upper end of the range is checked; its value must equal the full virtual size in
  // bytes.
  ASSERT_EQ(r.progress.ranges.size(), 1u);
  EXPECT_EQ(r.progress.ranges[0].hi, static_cast<int64_t>(size));
  EXPECT_EQ(r.progress.ranges[0].unit, ProgressUnit::Bytes);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ExportMatchesQemu,
                         ::testing::Values("ntfs-mbr-dyn32m", "ntfs-mbr-dyn1m", "ntfs-mbr-fixed",
                                           "ntfs-mbr-badregion"),
                         test::FixtureParamName());

// 6 GiB disks with a few MiB of data beyond the first 4 GiB chunk: the data
// lands where qemu-img puts it and the empty rest stays holes.
class ExportSparse : public ::testing::TestWithParam<const char*> {};

// Each line of regions.txt is an offset, a length and a SHA-256 hex digest, and each such span of
// the image must hash to that digest. Both fixtures are checked against the regions of
// sparse6g-dyn32m, so they must hold the same data.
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
  // `st_blocks` counts 512-byte units, so a 6 GiB image must occupy less than 256 MiB (256 << 20
  // bytes) on disk.
  EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 256ull << 20) << "absent blocks are not written out";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ExportSparse, ::testing::Values("sparse6g-dyn32m", "sparse6g-dyn1m"),
                         test::FixtureParamName());

// Writing each chosen file marks its name as taken for the next step. For /vms/disk.vhdx this
// gives disk.vhdx.img, then 1disk.vhdx.img, then 2disk.vhdx.img. The bare name disk.vhdx gives
// Recovered_diskimg.img instead, and the same prefix numbering applies to it.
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

// Capping the disk at 12 MiB makes the export run in steps. The first reported position is 5 MiB,
// so the steps end at 5, 10 and 12 MiB, and the last one is 2 MiB long.
TEST(ExportProgress, TwelveMegabytesAreTwoFullChunksAndAShortOne) {
  test::TempDir dir;
  ExportRun r;
  r.overrides.diskSize = 12 << 20;
  exportTo(r, test::fixturePath("ntfs-mbr-dyn1m"), dir / "disk.img");
  ASSERT_EQ(r.result.outcome, ExportOutcome::Saved);
  EXPECT_EQ(fs::file_size(dir / "disk.img"), 12u << 20);
  // The first step and the last always show; those between as time allows.
  const auto& st = r.progress.statuses;
  ASSERT_GE(st.size(), 3u);
  // 5 MiB is shown as 5 MB and as 5/1024 = 0.004883 GB, while 12/1024 = 0.011719 GB.
  EXPECT_EQ(st.front(), "5 MB of 12 MB or 0.004883 GB of 0.011719 GB Saved");
  // The last status is the saved notice, so the final progress line is the one before it.
  EXPECT_EQ(st[st.size() - 2], "12 MB of 12 MB or 0.011719 GB of 0.011719 GB Saved");
  EXPECT_EQ(st.back(), "Image Saved, click next to continue recovery proess.");
  EXPECT_EQ(r.progress.positions.front(), 5 << 20);
  EXPECT_EQ(r.progress.positions.back(), 12 << 20);
  EXPECT_TRUE(std::is_sorted(r.progress.positions.begin(), r.progress.positions.end()));

  // Same bytes as the first 12 MiB of the whole disk.
  test::TempDir whole;
  ExportRun full;
  exportTo(full, test::fixturePath("ntfs-mbr-dyn1m"), whole / "disk.img");
  auto all = test::readFile(whole / "disk.img");
  // The capped image must equal the first 12 MiB of an uncapped export of the same container.
  all.resize(12 << 20);
  EXPECT_EQ(test::readFile(dir / "disk.img"), all);
}

// A Stop ends the export after the step in hand; the flag stays raised, as
// the caller left it, and the partial image is kept.
TEST(ExportStop, EndsAfterTheCurrentChunkAndKeepsThePartialImage) {
  test::TempDir dir;
  // This sink raises Stop on the first status it receives, which arrives while the first chunk is
  // reported. The export therefore ends with exactly one chunk written.
  class StopAtFirstStatus final : public RecordingProgressSink {
   public:
    StandaloneJob* job = nullptr;
    void setStatus(const std::string& text) override {
      if (statuses.empty() && job) job->requestStop();
      RecordingProgressSink::setStatus(text);
    }
  };
  StopAtFirstStatus progress;
  RecordingMessageSink messages;
  StandaloneJob job(progress, messages);
  // The job needs the sink at construction, so the sink learns about the job only afterwards.
  progress.job = &job;
  Session session;
  ASSERT_TRUE(session.open(test::fixturePath("ntfs-mbr-dyn32m"), {}, messages));
  const auto result = session.exportImage(dir / "disk.img", job);
  EXPECT_EQ(result.outcome, ExportOutcome::Stopped);
  EXPECT_TRUE(job.stopSeen()) << "the engine never clears the flag";
  EXPECT_EQ(fs::file_size(dir / "disk.img"), kExportChunk);
  // A stopped export still finishes with the saved notice.
  EXPECT_EQ(progress.statuses.back(), "Image Saved, click next to continue recovery proess.");
}

// A Stop pressed before the export starts is never lost.
TEST(ExportStop, AStopBeforeTheStartWritesNothing) {
  test::TempDir dir;
  ExportRun r;
  // Stop is raised before `open`. The image file is still created, but it stays empty.
  r.job.requestStop();
  exportTo(r, test::fixturePath("ntfs-mbr-dyn1m"), dir / "disk.img");
  EXPECT_EQ(r.result.outcome, ExportOutcome::Stopped);
  EXPECT_EQ(r.result.bytesWritten, 0u);
  EXPECT_EQ(fs::file_size(dir / "disk.img"), 0u);
}

// An existing regular file and a dangling symlink are both refused with EEXIST. The symlink case
// shows that the link is not followed to create its target.
TEST(ExportSafety, NeverWritesOverOrThroughAnExistingName) {
  test::TempDir dir;
  std::ofstream(dir / "taken.img") << "keep me";
  fs::create_symlink(dir / "target", dir / "link.img");
  for (const char* name : {"taken.img", "link.img"}) {
    ExportRun r;
    exportTo(r, test::fixturePath("ntfs-mbr-dyn1m"), dir / name);
    EXPECT_EQ(r.result.outcome, ExportOutcome::CannotCreate) << name;
    ASSERT_EQ(r.messages.messages.size(), 1u);
    EXPECT_EQ(r.messages.messages[0].text,
              "Disk Image file cannot be created: " + (dir / name).string() + ": " + std::strerror(EEXIST));
  }
  // Seven bytes is the length of "keep me", so the existing file is untouched.
  EXPECT_EQ(test::readFile(dir / "taken.img").size(), 7u);
  EXPECT_FALSE(fs::exists(dir / "target"));
}

// With no container, the export never starts, so no image file appears. The single message is the
// path followed by the system error text.
TEST(ExportSafety, ContainerThatCannotBeOpenedLeavesNothing) {
  test::TempDir dir;
  ExportRun r;
  exportTo(r, dir / "missing.vhdx", dir / "disk.img");
  EXPECT_EQ(r.result.outcome, ExportOutcome::OpenFailed);
  EXPECT_EQ(r.messages.texts(), (std::vector<std::string>{(dir / "missing.vhdx").string() + ": No such file or directory"}));
  EXPECT_FALSE(fs::exists(dir / "disk.img"));
}

// A truncated container loses the blocks past its end, not the whole export.
TEST(ExportDamaged, BlocksPastTheEndOfATruncatedFileBecomeZeros) {
  test::TempDir dir;
  auto bytes = test::readFile(test::fixturePath("ntfs-mbr-dyn1m"));
  // Cutting the last 1 MiB leaves the blocks stored there unreadable.
  const size_t keep = bytes.size() - (1 << 20);
  bytes.resize(keep);
  test::writeFile(dir / "cut.vhdx", bytes);

  ExportRun r;
  exportTo(r, dir / "cut.vhdx", dir / "disk.img");
  EXPECT_EQ(r.result.outcome, ExportOutcome::Saved);
  EXPECT_GT(r.result.unreadableBytes, 0u);
  const uint64_t size = std::stoull(test::oracleText("ntfs-mbr-dyn1m", "virtual_size"));
  EXPECT_EQ(fs::file_size(dir / "disk.img"), size) << "the image keeps its full size";
  const auto diagnostics = r.job.diagnostics();
  ASSERT_FALSE(diagnostics.empty());
  EXPECT_NE(diagnostics.back().text.find("could not be read"), std::string::npos);

  // Everything the cut file still holds is in the image.
  test::TempDir whole;
  ExportRun full;
  exportTo(full, test::fixturePath("ntfs-mbr-dyn1m"), whole / "disk.img");
  const auto good = test::readFile(whole / "disk.img");
  const auto got = test::readFile(dir / "disk.img");
  size_t differing = 0;
  // Every byte that differs from a full export must lie within the bytes reported as unreadable,
  // so the count is bounded by `unreadableBytes`.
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
  if (::mount("tmpfs", target.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  ExportRun r;
  exportTo(r, test::fixturePath("ntfs-mbr-dyn1m"), target / "disk.img");
  // The folder is checked before unmounting, because after `umount` the underlying empty directory
  // would show instead of the tmpfs.
  const bool empty = fs::is_empty(target);
  ::umount(target.c_str());
  EXPECT_EQ(r.result.outcome, ExportOutcome::NoSpace);
  // A 1 MiB tmpfs reports 1048576 bytes free, against the 25165824 bytes (24 MiB) the image needs,
  // so the export is refused before any file is created.
  EXPECT_EQ(r.messages.texts(), (std::vector<std::string>{"Insufficient Disk Space in saving Location: " +
                                                           target.string() + " has 1048576 bytes free, the image "
                                                           "needs 25165824"}));
  EXPECT_TRUE(empty) << "no file is left behind";
}

}  // namespace
}  // namespace brindle
