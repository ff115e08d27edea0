// The wizard on a disk of 4096-byte logical sectors: the volume page's
// start and end fields and the scan page's custom range count 4096-byte
// sectors, as mmls -b 4096 does.
#include <sstream>

#include "pages/PageTexts.h"
#include "pages/WizardHarness.h"

namespace brindle::pages::test {
namespace {

using brindle::test::fixturePath;
using brindle::test::oracleText;
using brindle::test::mmlsPartitions;
using brindle::test::MmlsSlot;

constexpr uint64_t k4K = 4096;

// The MBR disk's entries give each volume its partition's extent: a row's
// start and end fields are mmls's first and last sector.
TEST(Sector4kPages, RowsSuggestTheSectorsMmlsGives) {
  Harness h;
  VolumeListPage& list = h.toVolumeList(fixturePath("sector4k-mbr"));
  const auto mmls = mmlsPartitions("sector4k-mbr");
  ASSERT_EQ(list.rows.size(), mmls.size());
  for (size_t i = 0; i < mmls.size(); ++i) {
    EXPECT_EQ(list.rows[i].column(3), std::to_string(mmls[i].start));
    list.selectRow(i);
    EXPECT_EQ(list.startSectorText, std::to_string(mmls[i].start)) << i;
    EXPECT_EQ(list.endSectorText, std::to_string(mmls[i].end)) << i;
  }
}

// Start and end typed in count 4096-byte sectors; without an end the
// volume is measured from its boot sector.
TEST(Sector4kPages, CustomStartAndEndCount4096ByteSectors) {
  const MmlsSlot fat = mmlsPartitions("sector4k-mbr")[1];
  struct Case {
    const char* what;
    std::string end;
  } cases[] = {{"with the partition's end", std::to_string(fat.end)}, {"measured", "0"}};
  for (const Case& c : cases) {
    Harness h;
    VolumeListPage& list = h.toVolumeList(fixturePath("sector4k-mbr"));
    list.addCustomVolume();
    list.setStartSector(std::to_string(fat.start));
    list.setEndSector(c.end);
    list.chooseFileSystem(1);  // FAT16
    list.next();
    ASSERT_TRUE(h.wizard.state().volume) << c.what;
    const Volume& v = *h.wizard.state().volume;
    EXPECT_EQ(v.kind, FileSystemKind::Fat16) << c.what;
    EXPECT_EQ(v.startByte, fat.start * k4K) << c.what;
    EXPECT_EQ(v.sizeBytes, (fat.end - fat.start + 1) * k4K) << c.what;
  }
}

// The disk's end is counted in its own sectors.
TEST(Sector4kPages, AStartPastTheDisksEndIsRefusedIn4096ByteSectors) {
  const uint64_t sectors = std::stoull(oracleText("sector4k-mbr", "virtual_size")) / k4K;
  Harness h;
  VolumeListPage& list = h.toVolumeList(fixturePath("sector4k-mbr"));
  list.selectRow(0);
  list.setCustomSettings(true);
  list.setStartSector(std::to_string(sectors));
  list.next();
  EXPECT_EQ(&h.wizard.current(), &list);
  EXPECT_NE(h.host.lastText().find("(" + std::to_string(sectors) + " sectors)"), std::string::npos)
      << h.host.lastText();
}

// The scan page's custom range: one sector, the one a volume starts at.
TEST(Sector4kPages, TheSweepsCustomRangeCounts4096ByteSectors) {
  const auto mmls = mmlsPartitions("sector4k-gpt");
  ASSERT_EQ(mmls.size(), 3u);
  Harness h;
  ScanModePage& scan = h.toScanMode(fixturePath("sector4k-gpt"));
  scan.chooseAdvanced();
  scan.setCustomRange(true);
  scan.setStartSector(std::to_string(mmls[2].start));
  scan.setEndSector(std::to_string(mmls[2].start));
  scan.next();
  VolumeListPage& list = h.page<VolumeListPage>();
  ASSERT_TRUE(h.idle(list));
  ASSERT_EQ(list.rows.size(), 1u);
  EXPECT_EQ(list.rows[0].column(1), "extX");
  EXPECT_EQ(list.rows[0].column(3), std::to_string(mmls[2].start));
}

}  // namespace
}  // namespace brindle::pages::test
