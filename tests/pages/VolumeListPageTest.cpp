// The volume list: the scans as the page runs them, row selection, custom
// settings, custom volumes, the filter and where Next leads.
#include <sstream>

#include "pages/PageTexts.h"
#include "pages/WizardHarness.h"

namespace brindle::pages::test {
namespace {

using brindle::test::fixturePath;
using brindle::test::oracleText;
using brindle::test::mmlsPartitions;
using brindle::test::MmlsSlot;

// The standard scan lists the partitions where mmls finds them, numbered
// from 0; choosing a row suggests the sectors mmls gives it.
TEST(VolumeListPage, StandardScanListsThePartitionsAsMmlsDoes) {
  Harness h;
  VolumeListPage& list = h.toVolumeList(fixturePath("mbr-mixed"));
  const std::vector<MmlsSlot> mmls = mmlsPartitions("mbr-mixed");
  ASSERT_EQ(list.rows.size(), mmls.size());
  for (size_t i = 0; i < mmls.size(); ++i) {
    EXPECT_EQ(list.rows[i].column(0), std::to_string(i));
    EXPECT_EQ(list.rows[i].column(3), std::to_string(mmls[i].start));
    list.selectRow(i);
    EXPECT_EQ(list.selectedVolumeText, std::to_string(i));
    EXPECT_EQ(list.startSectorText, std::to_string(mmls[i].start));
    EXPECT_EQ(list.endSectorText, std::to_string(mmls[i].end)) << i;
  }
  EXPECT_EQ(list.rows[0].column(1), "NTFS");
  EXPECT_EQ(list.bar().status, texts::kSelectVolume);
  EXPECT_TRUE(list.customEnabled);
  EXPECT_TRUE(list.addCustomEnabled());
  EXPECT_TRUE(list.bar().nextEnabled);
  EXPECT_TRUE(h.host.messages.empty());
}

// Choosing a row picks the "Treat file system as" entry that begins with
// its file system's name, and leaves the choice alone for a name none
// begins with.
TEST(VolumeListPage, ChoosingARowPicksItsFileSystem) {
  Harness h;
  VolumeListPage& list = h.toVolumeList(fixturePath("mbr-mixed"));
  const auto& choices = VolumeListPage::fileSystemChoices();
  const std::pair<size_t, const char*> cases[] = {{0, "NTFS"}, {1, "FAT32"}, {2, "FAT16"}, {3, "EXTX"}};
  for (const auto& [row, choice] : cases) {
    list.selectRow(row);
    ASSERT_GE(list.fileSystemChoice, 0);
    EXPECT_EQ(choices[static_cast<size_t>(list.fileSystemChoice)], choice);
  }
  list.addCustomVolume();
  EXPECT_EQ(choices[static_cast<size_t>(list.fileSystemChoice)], "EXTX");
}

// The sweep lists each volume as it finds it, and Stop ends it with what
// was found by then.
TEST(VolumeListPage, TheSweepListsVolumesAsItFindsThem) {
  Harness h;
  ScanModePage& scan = h.toScanMode(fixturePath("mbr-mixed"));
  scan.chooseAdvanced();
  bool rowWhileRunning = false;
  h.host.onChange = [&](Page& p) {
    if (auto* l = dynamic_cast<VolumeListPage*>(&p); l && l->busy() && !l->rows.empty()) rowWhileRunning = true;
  };
  scan.next();
  VolumeListPage& list = h.page<VolumeListPage>();
  EXPECT_FALSE(list.bar().backEnabled);
  EXPECT_FALSE(list.bar().nextEnabled);
  EXPECT_FALSE(list.addCustomEnabled());
  ASSERT_TRUE(h.idle(list));
  EXPECT_TRUE(rowWhileRunning);
  const std::vector<MmlsSlot> mmls = mmlsPartitions("mbr-mixed");
  ASSERT_GE(list.rows.size(), mmls.size());
  for (const MmlsSlot& slot : mmls) {
    const bool listed = std::any_of(list.rows.begin(), list.rows.end(), [&](const VolumeRow& r) {
      return r.volume.startSector() == slot.start;
    });
    EXPECT_TRUE(listed) << slot.start;
  }
  EXPECT_EQ(h.host.texts(), std::vector<std::string>{texts::kPopulated});
  EXPECT_TRUE(list.bar().backEnabled);
  EXPECT_TRUE(list.bar().nextEnabled);
}

TEST(VolumeListPage, StopEndsTheSweep) {
  Harness h;
  VolumeListPage& list = h.startPausedSweep(fixturePath("sparse6g-dyn1m"));
  EXPECT_TRUE(list.paused());
  list.stop();
  ASSERT_TRUE(h.idle(list));
  EXPECT_EQ(list.bar().status, texts::kSelectVolume);
  EXPECT_TRUE(list.bar().backEnabled);
  EXPECT_FALSE(list.bar().progressVisible);
}

// Custom settings correct the chosen volume; RAW leads to raw recovery
// whatever the volume is; an unknown volume goes on only as something else.
TEST(VolumeListPage, CustomSettingsAndWhereNextLeads) {
  struct Case {
    const char* what;
    const char* fixture;
    bool custom;
    const char* start;
    const char* end;
    const char* choice;
    PageId leadsTo;
    FileSystemKind kind;
    uint64_t startSector, sizeBytes;
  } cases[] = {
      {"as listed", "mbr-mixed", false, "", "", nullptr, PageId::RecoveryMode, FileSystemKind::Ntfs, 2048,
       81920ull * 512},
      {"FAT32 from 63 to 2047", "mbr-mixed", true, "63", "2047", "FAT32", PageId::RecoveryMode,
       FileSystemKind::Fat32, 63, 1985ull * 512},
      {"RAW", "mbr-mixed", true, "2048", "83967", "RAW", PageId::RawRecovery, FileSystemKind::Ntfs, 2048,
       81920ull * 512},
      {"an unknown volume treated as NTFS", "sparse6g-dyn1m", true, "2048", "4095", "NTFS", PageId::RecoveryMode,
       FileSystemKind::Ntfs, 2048, 2048ull * 512},
      {"an unknown volume", "sparse6g-dyn1m", false, "", "", nullptr, PageId::VolumeList, FileSystemKind::Unknown, 0,
       0},
  };
  for (const Case& c : cases) {
    Harness h;
    VolumeListPage& list = h.toVolumeList(fixturePath(c.fixture));
    list.selectRow(0);
    if (c.custom) {
      list.setCustomSettings(true);
      list.setStartSector(c.start);
      list.setEndSector(c.end);
      const auto& choices = VolumeListPage::fileSystemChoices();
      list.chooseFileSystem(static_cast<int>(std::find(choices.begin(), choices.end(), c.choice) - choices.begin()));
    }
    list.next();
    h.host.runPosted();
    EXPECT_EQ(h.wizard.current().id(), c.leadsTo) << c.what;
    if (c.leadsTo == PageId::VolumeList) {
      EXPECT_EQ(h.host.lastText(), texts::kUnknownVolume) << c.what;
      continue;
    }
    const Volume& v = *h.wizard.state().volume;
    EXPECT_EQ(v.kind, c.kind) << c.what;
    EXPECT_EQ(v.startSector(), c.startSector) << c.what;
    EXPECT_EQ(v.sizeBytes, c.sizeBytes) << c.what;
  }
}

// Start and end of a custom volume without a size: measured from its boot
// sector, as the volume's own record gives it.
TEST(VolumeListPage, ACustomVolumeWithoutAnEndIsMeasured) {
  Harness h;
  VolumeListPage& list = h.toVolumeList(fixturePath("mbr-mixed"));
  list.addCustomVolume();
  EXPECT_EQ(list.rows.back().column(1), texts::kCustomFileSystem);
  EXPECT_EQ(list.rows.back().column(0), "4");
  EXPECT_EQ(list.selectedRow, list.rows.size() - 1);
  EXPECT_TRUE(list.customTicked);
  EXPECT_EQ(list.startSectorText, "0");
  EXPECT_EQ(list.endSectorText, "0");
  list.setStartSector("167936");
  list.chooseFileSystem(1);  // FAT16
  list.next();
  const Volume& v = *h.wizard.state().volume;
  EXPECT_EQ(v.kind, FileSystemKind::Fat16);
  EXPECT_EQ(v.startSector(), 167936u);
  EXPECT_EQ(v.sizeBytes, 40960ull * 512);  // mmls: 167936 to 208895
}

TEST(VolumeListPage, ACustomVolumeKeepsItsNameWithoutAFileSystem) {
  Harness h;
  RecoveryModePage& mode = h.toRecoveryModeOfACustomVolume(fixturePath("mbr-mixed"));
  EXPECT_EQ(h.wizard.state().volume->fileSystemText(), texts::kCustomFileSystem);
  EXPECT_TRUE(mode.offered.standard && mode.offered.advanced && mode.offered.deep);
}

// A disk that cannot be opened any more leaves an empty list, says why, and
// still lets the user add a volume of their own.
TEST(VolumeListPage, ADiskThatCannotBeOpenedLeavesAnEmptyList) {
  brindle::test::TempDir dir;
  std::filesystem::copy_file(fixturePath("mbr-mixed"), dir / "disk.vhdx");
  Harness h;
  ScanModePage& scan = h.toScanMode(dir / "disk.vhdx");
  std::filesystem::remove(dir / "disk.vhdx");
  scan.next();
  VolumeListPage& list = h.page<VolumeListPage>();
  EXPECT_FALSE(list.busy());
  EXPECT_TRUE(list.rows.empty());
  ASSERT_EQ(h.host.messages.size(), 1u);
  EXPECT_TRUE(h.host.lastText().starts_with(texts::kFileNotOpened));
  EXPECT_NE(h.host.lastText().find("No such file or directory"), std::string::npos);
  EXPECT_TRUE(list.addCustomEnabled());
  EXPECT_TRUE(list.bar().backEnabled);
}

TEST(VolumeListPage, NextWithoutARowAsksForOne) {
  Harness h;
  VolumeListPage& list = h.toVolumeList(fixturePath("mbr-mixed"));
  list.next();
  EXPECT_EQ(h.host.texts(), std::vector<std::string>{texts::kSelectValidVolume});
  EXPECT_EQ(&h.wizard.current(), &list);
}

TEST(VolumeListPage, AStartPastTheDisksEndIsRefused) {
  Harness h;
  VolumeListPage& list = h.toVolumeList(fixturePath("mbr-mixed"));
  list.selectRow(0);
  list.setCustomSettings(true);
  list.setStartSector("99999999999");
  list.next();
  EXPECT_EQ(&h.wizard.current(), &list);
  EXPECT_NE(h.host.lastText().find("lies past the end of the disk"), std::string::npos);
}

// The arrows add and subtract one, over the whole 64-bit range and never
// below 0.
TEST(VolumeListPage, SectorArrows) {
  Harness h;
  VolumeListPage& list = h.toVolumeList(fixturePath("mbr-mixed"));
  const struct {
    std::string from;
    int step;
    std::string to;
  } cases[] = {{"0", -1, "0"},
               {"0", +1, "1"},
               {"5000000000", +1, "5000000001"},
               {"18446744073709551614", +1, "18446744073709551615"},
               {"18446744073709551615", +1, "18446744073709551615"},
               {"2048", -1, "2047"}};
  for (const auto& c : cases) {
    list.setStartSector(c.from);
    list.stepStartSector(c.step);
    EXPECT_EQ(list.startSectorText, c.to) << c.from;
    list.setEndSector(c.from);
    list.stepEndSector(c.step);
    EXPECT_EQ(list.endSectorText, c.to) << c.from;
  }
}

TEST(VolumeListPage, FilterKeepsVolumesOneSectorAfterTheOneBefore) {
  auto volumeAt = [](uint64_t sector) {
    Volume v;
    v.kind = FileSystemKind::Ntfs;
    v.startByte = sector * 512;
    return v;
  };
  struct Case {
    std::vector<uint64_t> starts;
    std::vector<std::pair<std::string, uint64_t>> kept;  // number, start
  } cases[] = {
      {{63, 64, 2048}, {{"1", 64}}},
      {{63, 64, 65, 2048}, {{"2", 65}, {"1", 64}}},
      {{63}, {}},
      {{}, {}},
      {{10, 2048, 2049}, {{"2", 2049}}},
  };
  for (const Case& c : cases) {
    std::vector<Volume> records;
    for (uint64_t s : c.starts) records.push_back(volumeAt(s));
    const std::vector<VolumeRow> rows = filteredRows(records);
    ASSERT_EQ(rows.size(), c.kept.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].number, c.kept[i].first);
      EXPECT_EQ(rows[i].volume.startSector(), c.kept[i].second);
    }
  }
}

}  // namespace
}  // namespace brindle::pages::test
