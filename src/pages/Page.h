// The part every wizard page model shares: its place in the page chain, the
// bottom bar (status line, progress, Pause/Resume/Stop, Back and Next) and
// the worker that runs the page's long operation. A page model holds its
// state as plain fields that the window shows, and its handlers as named
// operations the window's controls call.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/Job.h"
#include "pages/PageHost.h"
#include "pages/Worker.h"
#include "pages/WizardState.h"

namespace brindle::pages {

class Wizard;

enum class PageId { Input, ScanMode, VolumeList, RecoveryMode, AdvancedOptions, Browse, RawRecovery };

// The step indicator's names: File, Scan, Volume, Mode, Options, Browse, Raw.
const char* stepName(PageId id);
// The steps shown on the way to a page: the raw page replaces Mode, Options
// and Browse.
std::vector<PageId> stepsTowards(PageId id);

struct BottomBar {
  std::string status;
  bool progressVisible = false;
  int percent = 0;
  bool workerButtonsVisible = false;  // Pause, Resume, Stop
  bool backEnabled = true;
  bool nextEnabled = true;
  bool nextVisible = true;
};

class Page {
 public:
  Page(Wizard& wizard, PageId id);
  // Stops the page's work and waits for it.
  virtual ~Page();
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  PageId id() const { return id_; }
  virtual std::string title() const = 0;
  const BottomBar& bar() const { return bar_; }
  bool busy() const { return worker_.running(); }
  bool paused() const { return worker_.paused(); }

  // The page has been shown for the first time: start its work.
  virtual void opened() {}
  virtual void next() = 0;
  // Back to the page before, as the user left it; this page is closed.
  virtual void back();
  virtual void pause();
  virtual void resume();
  virtual void stop();
  // The application closes: stop the work and wait for it.
  void stopWork() { worker_.stopAndWait(); }

  // Runs `task` on the interface thread unless the page has been closed by
  // then.
  void post(std::function<void()> task);
  // What the worker reports, on the interface thread.
  void workerRange(int64_t lo, int64_t hi);
  void workerPosition(int64_t position);
  virtual void workerStatus(const std::string& text);
  void workerMessage(Severity severity, const std::string& text);
  // Warnings and errors of the job that ended, in one box.
  void showWorkerMessages();
  // The fields changed: the window shows them again.
  void changed();

 protected:
  PageHost& host();
  WizardState& state();
  Wizard& wizard() { return wizard_; }
  void setStatus(const std::string& text) { bar_.status = text; }
  // Shows the progress bar and the worker buttons while a job runs.
  void showProgress(bool shown);
  // Pages that say on the status line what Pause, Resume and Stop did:
  // "Pause button pressed", "Resume button pressed" and `stopText`.
  void sayWorkerControls(const char* stopText);

  BottomBar bar_;
  Worker worker_;

 private:
  Wizard& wizard_;
  PageId id_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  int64_t rangeLo_ = 0;
  int64_t rangeHi_ = 0;
  std::vector<Diagnostic> workerMessages_;
  struct ControlTexts {
    const char* pause = nullptr;
    const char* resume = nullptr;
    const char* stop = nullptr;
  } controlTexts_;
};

}  // namespace brindle::pages
