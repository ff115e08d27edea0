// The recovery-mode page and the advanced options page: the modes offered
// per file system, the settings they hand on, and the candidate search.
#include "pages/PageTexts.h"
#include "pages/WizardHarness.h"

namespace brindle::pages::test {
namespace {

using brindle::test::fixturePath;

TEST(RecoveryModePage, ModesOfferedPerFileSystem) {
  struct Case {
    const char* name;
    bool standard, advanced, deep, formattedBox;
  } cases[] = {
      {"NTFS", true, true, true, false},   {"FAT12", true, true, false, true}, {"FAT16", true, true, false, true},
      {"fat32", true, true, false, true},  {"FAT64", true, true, false, true}, {"exFAT", true, true, false, false},
      {"extX", true, false, false, false}, {"HFS+", true, false, true, false}, {"  HFS+", true, false, true, false},
      {"CUSTOM ", true, true, true, false}, {"", true, true, true, false},
  };
  for (const Case& c : cases) {
    const OfferedModes m = offeredModes(c.name);
    EXPECT_EQ(m.standard, c.standard) << c.name;
    EXPECT_EQ(m.advanced, c.advanced) << c.name;
    EXPECT_EQ(m.deep, c.deep) << c.name;
    EXPECT_EQ(m.formattedBox, c.formattedBox) << c.name;
  }
}

// Advanced shows the maximum count and, on FAT, the formatted-drive box;
// every mode button clears the box; a mode the volume lacks is not taken.
TEST(RecoveryModePage, ModeButtonsAndWhatNextHandsOn) {
  Harness h;
  RecoveryModePage& mode = h.toRecoveryMode(fixturePath("mbr-mixed"), 1);  // FAT32
  EXPECT_EQ(mode.mode, ParseMode::Standard);
  EXPECT_FALSE(mode.maximumVisible());
  mode.chooseMode(ParseMode::Deep);
  EXPECT_EQ(mode.mode, ParseMode::Standard);
  mode.chooseMode(ParseMode::Advanced);
  EXPECT_TRUE(mode.maximumVisible());
  EXPECT_TRUE(mode.formattedVisible());
  mode.setFormatted(true);
  mode.chooseMode(ParseMode::Standard);
  EXPECT_FALSE(mode.formatted);
  EXPECT_FALSE(mode.formattedVisible());
  mode.chooseMode(ParseMode::Advanced);
  mode.setFormatted(true);
  const std::pair<const char*, int> maxima[] = {{"", 3}, {"0", 3}, {"7", 7}, {"x5", 5}};
  for (const auto& [text, value] : maxima) {
    mode.setMaximum(text);
    EXPECT_EQ(mode.maximum(), value) << text;
  }
  mode.next();
  h.page<AdvancedOptionsPage>();
  EXPECT_EQ(h.wizard.state().parse.mode, ParseMode::Advanced);
  EXPECT_EQ(h.wizard.state().parse.maxCandidates, 5);
  EXPECT_TRUE(h.wizard.state().parse.driveFormatted);
}

TEST(RecoveryModePage, StandardAndDeepGoToTheBrowsePage) {
  for (ParseMode m : {ParseMode::Standard, ParseMode::Deep}) {
    Harness h;
    RecoveryModePage& mode = h.toRecoveryMode(fixturePath("ntfs-mbr-dyn1m"));
    mode.chooseMode(m);
    mode.next();
    BrowsePage& browse = h.page<BrowsePage>();
    EXPECT_EQ(h.wizard.state().parse.mode, m);
    ASSERT_TRUE(h.idle(browse));
    EXPECT_TRUE(browse.parsed());
  }
}

// The search runs on the worker and fills the lists as the engine's
// candidate search gives them, with the message of each file system.
TEST(AdvancedOptionsPage, SearchFillsTheListsPerFileSystem) {
  struct Case {
    const char* fixture;
    size_t row;
    const char* label;
    const char* entryPrefix;
    const char* messageStart;
    bool heap;
  } cases[] = {
      {"ntfs-mbr-dyn1m", 0, "TFS:", "MFT_ENTRY:", "Number of MFT-ENTRY found = ", false},
      {"fat16-rich", 0, "Total FAT16 Entries Found:", "FAT_ENTRY:", "Number of FAT-ENTRY found = ", false},
      {"mbr-mixed", 1, "TFS:", "FAT32_ENTRY:", "Number of FAT32-ENTRY found = ", false},
      {"exfat", 0, "Total FAT64 Entries Found:", "FAT64_ENTRY:", "Number of FAT64-ENTRY found = ", true},
  };
  for (const Case& c : cases) {
    Harness h;
    AdvancedOptionsPage& page = h.toAdvancedOptions(fixturePath(c.fixture), c.row);
    EXPECT_TRUE(page.busy()) << c.fixture;
    EXPECT_FALSE(page.bar().nextEnabled) << c.fixture;
    ASSERT_TRUE(h.idle(page)) << c.fixture;
    Session session;
    NullMessageSink quiet;
    ASSERT_TRUE(session.open(fixturePath(c.fixture), {}, quiet));
    StandaloneJob job;
    ASSERT_TRUE(session.scanVolumes({}, job).completed());
    const CandidateLists expected = session.findCandidates(session.volumes()[c.row], 3, job).lists;
    EXPECT_EQ(page.entryLabel, c.label);
    EXPECT_EQ(page.entries, expected.entries) << c.fixture;
    EXPECT_EQ(page.clusterSectors, expected.clusterSectors) << c.fixture;
    EXPECT_EQ(page.heap, expected.heap) << c.fixture;
    ASSERT_FALSE(page.entries.empty()) << c.fixture;
    EXPECT_TRUE(page.entries[0].starts_with(c.entryPrefix)) << c.fixture;
    EXPECT_EQ(page.heapVisible, c.heap);
    EXPECT_TRUE(page.clusterVisible);
    ASSERT_EQ(h.host.messages.size(), 1u) << c.fixture;
    EXPECT_TRUE(h.host.lastText().starts_with(c.messageStart + std::to_string(page.entries.size())))
        << h.host.lastText();
    EXPECT_EQ(page.bar().status, texts::kSearchDone);
    EXPECT_TRUE(page.bar().nextEnabled);
    EXPECT_EQ(page.entryChoice, 0);
    EXPECT_EQ(page.clusterChoice, 0);
  }
}

TEST(AdvancedOptionsPage, NextHandsTheChoicesOn) {
  Harness h;
  AdvancedOptionsPage& page = h.toAdvancedOptions(fixturePath("ntfs-mbr-dyn1m"));
  ASSERT_TRUE(h.idle(page));
  ASSERT_GE(page.clusterSectors.size(), 2u);
  page.chooseClusterSectors(1);
  page.next();
  BrowsePage& browse = h.page<BrowsePage>();
  EXPECT_EQ(h.wizard.state().parse.candidate, 0);
  EXPECT_EQ(std::to_string(h.wizard.state().parse.clusterSectors), page.clusterSectors[1]);
  EXPECT_EQ(h.wizard.state().parse.mode, ParseMode::Advanced);
  ASSERT_TRUE(h.idle(browse));
}

// Pause, Resume and Stop say so on the status line.
TEST(AdvancedOptionsPage, PauseResumeStop) {
  Harness n;
  RecoveryModePage& mode = n.toRecoveryMode(fixturePath("ntfs-mbr-dyn1m"));
  mode.chooseMode(ParseMode::Advanced);
  n.startHeld([&] { mode.next(); });
  AdvancedOptionsPage& search = n.page<AdvancedOptionsPage>();
  search.pause();
  EXPECT_EQ(search.bar().status, texts::kPausePressed);
  EXPECT_TRUE(search.paused());
  search.resume();
  EXPECT_EQ(search.bar().status, texts::kResumePressed);
  search.pause();
  n.host.releaseWorkers();
  search.stop();
  ASSERT_TRUE(n.idle(search));
  EXPECT_EQ(search.bar().status, texts::kStopPressed);
  EXPECT_TRUE(search.bar().nextEnabled);
  EXPECT_TRUE(search.bar().backEnabled);
  // What a stopped search found by then is listed.
  EXPECT_LE(search.entries.size(), 1u);
}

// A volume of no known file system has nothing to search: the page says
// so and leaves only Back.
TEST(AdvancedOptionsPage, AnUnknownVolumeHasNothingToSearch) {
  Harness h;
  RecoveryModePage& mode = h.toRecoveryModeOfACustomVolume(fixturePath("mbr-mixed"));
  mode.chooseMode(ParseMode::Advanced);
  mode.next();
  AdvancedOptionsPage& page = h.page<AdvancedOptionsPage>();
  EXPECT_EQ(h.host.lastText(), texts::kUnknownPartition);
  EXPECT_FALSE(page.busy());
  EXPECT_TRUE(page.bar().backEnabled);
  EXPECT_FALSE(page.bar().nextEnabled);
  page.next();
  EXPECT_EQ(h.host.lastText(), texts::kNoEntryFound);
}

// Back during the search stops it and waits for it, then shows the
// recovery-mode page as it was left.
TEST(AdvancedOptionsPage, BackStopsTheSearchAndWaits) {
  Harness h;
  AdvancedOptionsPage& page = h.toAdvancedOptions(fixturePath("ntfs-mbr-dyn1m"));
  page.pause();
  ASSERT_TRUE(page.busy());
  h.back();
  RecoveryModePage& mode = h.page<RecoveryModePage>();
  EXPECT_EQ(mode.mode, ParseMode::Advanced);
  EXPECT_EQ(h.wizard.depth(), 4u);
}

}  // namespace
}  // namespace brindle::pages::test
