// Times what the browse page does when a folder is opened: its children's
// nodes made, the file list filled and the rows a window shows described,
// then a sort by name and the header's check box, on the page model itself
// (the Qt list reads rows only as they are shown).
//
//   brindle-browse-bench DISK FOLDER [RUNS]     FOLDER as "/Flat"
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "pages/BrowsePage.h"
#include "pages/InputPage.h"
#include "pages/RecoveryModePage.h"
#include "pages/ScanModePage.h"
#include "pages/VolumeListPage.h"
#include "pages/Wizard.h"

using namespace brindle;
using namespace brindle::pages;

namespace {

// A PageHost that runs without a user: it answers every question yes, returns no path from the
// choosers, and queues posted tasks until runUntil runs them on the calling thread.
class QuietHost final : public PageHost {
 public:
  void showMessage(Severity, const std::string&) override {}
  bool askYesNo(const std::string&) override { return true; }
  std::optional<std::filesystem::path> chooseFile(const std::string&, const std::vector<FileFilter>&) override {
    return std::nullopt;
  }
  std::optional<std::filesystem::path> chooseFolder(const std::string&) override { return std::nullopt; }
  std::optional<std::filesystem::path> chooseSaveFile(const std::string&, const std::vector<FileFilter>&) override {
    return std::nullopt;
  }
  void runSignatureDialog(SignatureDialog&) override {}
  void showSaveSummary(const std::string&, const std::filesystem::path&) override {}
  void openWithDesktop(const std::filesystem::path&) override {}
  // Tasks may be posted from other threads; the mutex guards the queue against runUntil's swap.
  void post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  void pageChanged(Page&) override {}
  void currentPageChanged() override {}
  // The whole queue is swapped out under the lock and run outside it, so a task can post more
  // without deadlocking; those run on the next pass. done is tested before each pass, and the loop
  // sleeps 1 ms only when a pass ran nothing.
  void runUntil(const std::function<bool()>& done) {
    while (!done()) {
      std::deque<std::function<void()>> tasks;
      {
        std::lock_guard lock(mutex_);
        tasks.swap(queue_);
      }
      for (auto& t : tasks) t();
      if (tasks.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
};

// Uses the steady clock, so a change to the wall clock cannot skew a timing.
double msSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: brindle-browse-bench DISK FOLDER [RUNS]\n");
    return 2;
  }
  // atoi gives 0 for text that is not a number, and then no run is timed.
  const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  QuietHost host;
  Wizard wizard(host);
  wizard.start(std::filesystem::path(argv[1]));
  host.runUntil([] { return true; });
  // The wizard is driven page by page: input, then scan mode, then a wait until the volume scan
  // stops being busy.
  dynamic_cast<InputPage&>(wizard.current()).next();
  dynamic_cast<ScanModePage&>(wizard.current()).next();
  host.runUntil([&] { return !wizard.current().busy(); });
  auto& list = dynamic_cast<VolumeListPage&>(wizard.current());
  // Exits with 1 when the scan found no volume; otherwise the first one is taken.
  if (list.rows.empty()) return 1;
  list.selectRow(0);
  list.next();
  dynamic_cast<RecoveryModePage&>(wizard.current()).next();
  // The timer starts before the wait, so "parse" covers the browse page's whole busy time.
  auto t0 = std::chrono::steady_clock::now();
  host.runUntil([&] { return !wizard.current().busy(); });
  auto& page = dynamic_cast<BrowsePage&>(wizard.current());
  if (!page.parsed()) return 1;
  std::printf("parse %.1f ms\n", msSince(t0));

  for (int run = 0; run < runs; ++run) {
    page.setDeletedOnly(true);  // a fresh tree each run
    page.setDeletedOnly(false);
    t0 = std::chrono::steady_clock::now();
    // FOLDER is split on '/' and empty pieces are skipped, so "/Flat" and "Flat/" reach the same
    // folder. Each step expands before searching so the children exist. When names repeat, the
    // last matching child wins, and a missing piece exits with 1.
    NodeId at = BrowseTree::kRoot;
    std::istringstream parts(argv[2]);
    for (std::string part; std::getline(parts, part, '/');) {
      if (part.empty()) continue;
      page.expand(at);
      NodeId next = -1;
      for (NodeId c : page.tree().node(at).children)
        if (page.tree().node(c).name == part) next = c;
      if (next < 0) return 1;
      at = next;
    }
    // Clicking the folder fills page.rows, which the describe loop and the later steps read.
    page.clickNode(at);
    // The rows a window shows first.
    for (size_t i = 0; i < page.rows.size() && i < 60; ++i) (void)page.model().describe(page.rows[i].entry);
    // The open time covers the walk, the click and the description of up to 60 rows.
    const double open = msSince(t0);
    t0 = std::chrono::steady_clock::now();
    // Column 0 is what the printed line calls sort by name.
    page.sortRows(0, false);
    const double sort = msSince(t0);
    t0 = std::chrono::steady_clock::now();
    page.setAllRowsChecked(true);
    // Reading the state back marks the output line when setAllRowsChecked left a row unchecked.
    const bool all = page.allRowsChecked();
    const double check = msSince(t0);
    std::printf("open+list %zu files %.1f ms, sort by name %.1f ms, check all %.1f ms%s\n", page.rows.size(), open,
                sort, check, all ? "" : " (not all checked!)");
  }
  return 0;
}
