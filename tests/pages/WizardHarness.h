// A wizard driven by a scripted host, with shortcuts that walk it to a page.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "pages/AdvancedOptionsPage.h"
#include "pages/BrowsePage.h"
#include "pages/InputPage.h"
#include "pages/PlaceholderPage.h"
#include "pages/RecoveryModePage.h"
#include "pages/ScanModePage.h"
#include "pages/VolumeListPage.h"
#include "pages/Wizard.h"
#include "pages/ScriptedHost.h"
#include "support/Fixtures.h"

namespace brindle::pages::test {

struct Harness {
  ScriptedHost host;
  Wizard wizard{host};

  Harness() { wizard.start(); }
  // A held worker is let go before the wizard stops and joins it.
  ~Harness() { host.releaseWorkers(); }

  // Runs `start` (which starts a job) with the workers held, and returns
  // once the job is running and held in its first report; the caller
  // releases it with host.releaseWorkers().
  void startHeld(const std::function<void()>& start) {
    host.holdWorkers();
    start();
    EXPECT_TRUE(host.waitForHeldWorker()) << "the job made no report";
  }

  // The current page, as it is: nothing posted is run first, so a job the
  // last step started is still running.
  template <class P>
  P& page() {
    auto* p = dynamic_cast<P*>(&wizard.current());
    if (!p) throw std::runtime_error("the wizard shows another page");
    return *p;
  }
  void back() {
    wizard.current().back();
    host.runPosted();
  }
  bool idle(Page& p) {
    return host.runUntil([&p] { return !p.busy(); });
  }

  ScanModePage& toScanMode(const std::filesystem::path& disk) {
    InputPage& input = page<InputPage>();
    input.useFile(disk);
    input.next();
    return page<ScanModePage>();
  }
  VolumeListPage& toVolumeList(const std::filesystem::path& disk, bool advanced = false, bool gpt = false) {
    ScanModePage& scan = toScanMode(disk);
    if (advanced) scan.chooseAdvanced();
    scan.setGpt(gpt);
    scan.next();
    VolumeListPage& list = page<VolumeListPage>();
    EXPECT_TRUE(idle(list));
    return list;
  }
  // The advanced sweep started on a disk and paused before it can end.
  VolumeListPage& startPausedSweep(const std::filesystem::path& disk) {
    ScanModePage& scan = toScanMode(disk);
    scan.chooseAdvanced();
    startHeld([&] { scan.next(); });
    VolumeListPage& list = page<VolumeListPage>();
    list.pause();
    host.releaseWorkers();
    return list;
  }
  // A custom volume added without a file system, and on to the mode page.
  RecoveryModePage& toRecoveryModeOfACustomVolume(const std::filesystem::path& disk) {
    VolumeListPage& list = toVolumeList(disk);
    list.addCustomVolume();
    list.chooseFileSystem(-1);
    list.next();
    return page<RecoveryModePage>();
  }
  RecoveryModePage& toRecoveryMode(const std::filesystem::path& disk, size_t row = 0) {
    VolumeListPage& list = toVolumeList(disk);
    list.selectRow(row);
    list.next();
    return page<RecoveryModePage>();
  }
  BrowsePage& toBrowse(const std::filesystem::path& disk, size_t row = 0, ParseMode mode = ParseMode::Standard) {
    RecoveryModePage& recovery = toRecoveryMode(disk, row);
    recovery.chooseMode(mode);
    recovery.next();
    BrowsePage& browse = page<BrowsePage>();
    EXPECT_TRUE(idle(browse));
    return browse;
  }
  AdvancedOptionsPage& toAdvancedOptions(const std::filesystem::path& disk, size_t row = 0) {
    RecoveryModePage& mode = toRecoveryMode(disk, row);
    mode.chooseMode(ParseMode::Advanced);
    mode.next();
    return page<AdvancedOptionsPage>();
  }
};

}  // namespace brindle::pages::test
