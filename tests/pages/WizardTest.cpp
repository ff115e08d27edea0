// The page chain: Back shows the page before as it was left, a new visit
// starts a page afresh, closing asks first and stops every worker.
#include "pages/PageTexts.h"
#include "pages/WizardHarness.h"

namespace brindle::pages::test {
namespace {

using brindle::test::fixturePath;

TEST(Wizard, BackShowsThePageAsItWasLeftAndNextStartsAfresh) {
  Harness h;
  ScanModePage& scan = h.toScanMode(fixturePath("mbr-mixed"));
  scan.setGpt(true);
  scan.next();
  VolumeListPage& first = h.page<VolumeListPage>();
  ASSERT_TRUE(h.idle(first));
  first.selectRow(2);
  h.back();
  ScanModePage& again = h.page<ScanModePage>();
  EXPECT_EQ(&again, &scan);
  EXPECT_TRUE(again.gpt);
  EXPECT_EQ(h.wizard.depth(), 2u);
  again.setGpt(false);
  again.next();
  VolumeListPage& second = h.page<VolumeListPage>();
  ASSERT_TRUE(h.idle(second));
  EXPECT_FALSE(second.selectedRow);
  EXPECT_EQ(second.rows.size(), 4u);
  // The input page keeps its file and fields.
  h.back();
  h.back();
  InputPage& input = h.page<InputPage>();
  EXPECT_EQ(input.pathText, fixturePath("mbr-mixed").string());
  EXPECT_TRUE(input.infoVisible);
  h.back();  // the first page has none before it
  EXPECT_EQ(h.wizard.depth(), 1u);
}

// Back on a page whose worker runs is refused with the wait message where
// the page does not stop its work itself.
TEST(Wizard, BackWaitsForTheRunningProcess) {
  Harness h;
  VolumeListPage& list = h.startPausedSweep(fixturePath("sparse6g-dyn1m"));
  h.back();
  EXPECT_EQ(&h.wizard.current(), &list);
  EXPECT_EQ(h.host.lastText(), texts::kPleaseWait);
  list.stop();
  ASSERT_TRUE(h.idle(list));
}

// No leaves every page and worker as it was; Yes stops the workers and
// waits for them.
TEST(Wizard, ClosingAsksAndStopsTheWorkersOnYes) {
  Harness h;
  VolumeListPage& list = h.startPausedSweep(fixturePath("sparse6g-dyn1m"));
  h.host.answers = {false, true};
  EXPECT_FALSE(h.wizard.requestClose());
  EXPECT_EQ(h.host.questions, std::vector<std::string>{texts::kCloseQuestion});
  EXPECT_TRUE(list.busy());
  EXPECT_TRUE(list.paused());
  EXPECT_EQ(&h.wizard.current(), &list);
  EXPECT_TRUE(h.wizard.requestClose());
  EXPECT_FALSE(list.busy());
}

TEST(Wizard, StepsShownOnTheWay) {
  const auto names = [](PageId id) {
    std::string out;
    for (PageId step : stepsTowards(id)) out += std::string(out.empty() ? "" : " > ") + stepName(step);
    return out;
  };
  EXPECT_EQ(names(PageId::Browse), "File > Scan > Volume > Mode > Options > Browse");
  EXPECT_EQ(names(PageId::RawRecovery), "File > Scan > Volume > Raw");
}

}  // namespace
}  // namespace brindle::pages::test
