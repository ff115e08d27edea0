// The scan-mode page: its enabling rules, what Next hands on, and the
// export of the whole disk with its warning, naming, progress and Stop.
#include <fstream>

#include "pages/PageTexts.h"
#include "pages/WizardHarness.h"

namespace brindle::pages::test {
namespace {

using brindle::test::fixturePath;
using brindle::test::oracleText;
using brindle::test::TempDir;

TEST(ScanModePage, EnablingRules) {
  struct Case {
    const char* what;
    std::function<void(ScanModePage&)> act;
    bool advancedOptions, range, saveImage;
  } cases[] = {
      {"as opened", [](ScanModePage&) {}, false, false, false},
      {"advanced", [](ScanModePage& p) { p.chooseAdvanced(); }, true, false, false},
      {"advanced, custom", [](ScanModePage& p) { p.chooseAdvanced(); p.setCustomRange(true); }, true, true, false},
      {"custom, back to standard",
       [](ScanModePage& p) {
         // In the "custom, back to standard" case, ticking the custom range under advanced and
         // then choosing standard again turns both the advanced options and the range back off.
         p.chooseAdvanced();
         p.setCustomRange(true);
         p.chooseStandard();
       },
       false, false, false},
      {"save disk image ticked", [](ScanModePage& p) { p.setSaveImage(true); }, false, false, true},
  };
  // Each case gets a fresh harness and page, so one case's ticks cannot carry into the next. The
  // progress text stays at the hint in every case because none of the cases starts an export.
  for (const Case& c : cases) {
    Harness h;
    ScanModePage& page = h.toScanMode(fixturePath("ntfs-mbr-dyn1m"));
    c.act(page);
    EXPECT_EQ(page.advancedOptionsEnabled(), c.advancedOptions) << c.what;
    EXPECT_EQ(page.rangeEnabled(), c.range) << c.what;
    EXPECT_EQ(page.saveImageEnabled(), c.saveImage) << c.what;
    EXPECT_EQ(page.progressText, texts::kScanModeHint) << c.what;
  }
}

TEST(ScanModePage, NextHandsOnTheScanSettings) {
  struct Case {
    const char* what;
    std::function<void(ScanModePage&)> act;
    bool advanced, gpt, noSkip;
    uint64_t from, to;
  } cases[] = {
      {"standard", [](ScanModePage&) {}, false, false, false, 0, 0},
      {"standard, GPT", [](ScanModePage& p) { p.setGpt(true); }, false, true, false, 0, 0},
      {"advanced with a range",
       [](ScanModePage& p) {
         p.chooseAdvanced();
         p.setNoSkip(true);
         p.setCustomRange(true);
         p.setStartSector("2048");
         p.setEndSector("4095");
       },
       true, false, true, 2048, 4095},
      {"a range without Custom Setting is not taken",
       [](ScanModePage& p) {
         // Here the sectors are typed without ticking Custom Setting, so Next takes neither of
         // them and both sweep bounds stay 0.
         p.chooseAdvanced();
         p.setStartSector("2048");
         p.setEndSector("4095");
       },
       true, false, false, 0, 0},
  };
  for (const Case& c : cases) {
    Harness h;
    ScanModePage& page = h.toScanMode(fixturePath("ntfs-mbr-dyn1m"));
    c.act(page);
    page.next();
    VolumeListPage& list = h.page<VolumeListPage>();
    // The volume list page's work is run until it settles before the scan settings are read from
    // the wizard state.
    h.idle(list);
    const ScanSettings& s = h.wizard.state().scan;
    EXPECT_EQ(s.advanced, c.advanced) << c.what;
    EXPECT_EQ(s.gpt, c.gpt) << c.what;
    EXPECT_EQ(s.noSkip, c.noSkip) << c.what;
    EXPECT_EQ(s.sweepFrom, c.from) << c.what;
    EXPECT_EQ(s.sweepTo, c.to) << c.what;
  }
}

// The image is the virtual disk byte for byte (as qemu-img converts it),
// under the next free name, after the free-space warning.
TEST(ScanModePage, ExportsTheDiskUnderAFreeName) {
  TempDir out;
  const std::filesystem::path disk = fixturePath("ntfs-mbr-dyn1m");
  // A file already sits under the default image name, the disk's file name plus ".img". The export
  // must therefore take the next free name, and the four bytes "kept" are checked at the end to
  // show the old file was left as it was.
  const std::string taken = disk.filename().string() + ".img";
  std::ofstream(out / taken) << "kept";
  Harness h;
  ScanModePage& page = h.toScanMode(disk);
  page.setSaveImage(true);
  h.host.folders.push_back(out.path());
  page.saveImage();
  // While the export runs, Next, Back and the save-image box are all disabled and the progress bar
  // is shown. After idle, Next and Back come back and the bar is hidden.
  EXPECT_TRUE(page.busy());
  EXPECT_FALSE(page.bar().nextEnabled);
  EXPECT_FALSE(page.bar().backEnabled);
  EXPECT_FALSE(page.saveImageBoxEnabled());
  EXPECT_TRUE(page.bar().progressVisible);
  ASSERT_TRUE(h.idle(page));
  EXPECT_EQ(h.host.texts(), std::vector<std::string>{texts::kFreeSpaceWarning});
  EXPECT_EQ(h.host.folderTitles, std::vector<std::string>{texts::kChooseFolder});
  // The free name puts "1" in front of the taken one: if "X.img" exists, the image is written as
  // "1X.img".
  const std::filesystem::path image = out / ("1" + taken);
  EXPECT_EQ(page.imagePathText, image.string());
  EXPECT_EQ(page.exportOutcome, ExportOutcome::Saved);
  EXPECT_EQ(page.progressText, texts::kImageSaved);
  // Only the first 64 characters of the oracle file are compared, which is the hex digest.
  EXPECT_EQ(brindle::test::sha256OfFile(image), oracleText("ntfs-mbr-dyn1m", "raw.sha256").substr(0, 64));
  EXPECT_EQ(brindle::test::readFile(out / taken).size(), 4u);
  EXPECT_TRUE(page.bar().nextEnabled);
  EXPECT_TRUE(page.bar().backEnabled);
  EXPECT_FALSE(page.bar().progressVisible);
}

TEST(ScanModePage, NoFolderChosenExportsNothing) {
  Harness h;
  ScanModePage& page = h.toScanMode(fixturePath("ntfs-mbr-dyn1m"));
  page.setSaveImage(true);
  // A nullopt in the folder queue plays a cancelled picker. Nothing starts, no image path is set,
  // and exportOutcome still tests false.
  h.host.folders.push_back(std::nullopt);
  page.saveImage();
  EXPECT_FALSE(page.busy());
  EXPECT_TRUE(page.imagePathText.empty());
  EXPECT_FALSE(page.exportOutcome);
}

// Stop asks first; No lets the export go on, Yes ends it and keeps the
// part written, and the page says which of the two happened.
TEST(ScanModePage, StopAsksFirstAndKeepsThePartWritten) {
  TempDir out;
  Harness h;
  // The large sparse disk keeps the export running. It is started with the workers held, so it is
  // known to be mid-job when the test pauses and stops it.
  ScanModePage& page = h.toScanMode(fixturePath("sparse6g-dyn1m"));
  page.setSaveImage(true);
  h.host.folders.push_back(out.path());
  h.startHeld([&] { page.saveImage(); });
  page.pause();
  h.host.releaseWorkers();
  // The answers are used in order. The first Stop gets No, so after the posted work runs the page
  // is still busy; the second Stop gets Yes and ends the export.
  h.host.answers = {false, true};
  page.stop();
  EXPECT_EQ(h.host.questions, std::vector<std::string>{texts::kStopQuestion});
  h.host.runPosted();
  EXPECT_TRUE(page.busy());
  page.stop();
  ASSERT_TRUE(h.idle(page));
  EXPECT_EQ(page.exportOutcome, ExportOutcome::Stopped);
  EXPECT_EQ(page.progressText, texts::kImageStopped);
  // The stopped image is kept on disk and is smaller than the disk's virtual size, showing that
  // only part of it was written.
  const auto written = std::filesystem::file_size(page.imagePathText);
  EXPECT_LT(written, std::stoull(oracleText("sparse6g-dyn1m", "virtual_size")));
}

}  // namespace
}  // namespace brindle::pages::test
