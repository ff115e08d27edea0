/*
 * Implements what all pages share: step names and the step list for the indicator, and forwarding
 * of Back, Pause, Resume and Stop to the wizard and the worker. It also turns the worker's range,
 * position, status and messages into bottom-bar fields. Informational worker messages go to the
 * status line; warnings and errors are collected until showWorkerMessages shows them in one box.
 */
#include "pages/Page.h"

#include <algorithm>

#include "pages/PageTexts.h"
#include "pages/Wizard.h"

namespace brindle::pages {

const char* stepName(PageId id) {
  switch (id) {
    case PageId::Input: return "File";
    case PageId::ScanMode: return "Scan";
    case PageId::VolumeList: return "Volume";
    case PageId::RecoveryMode: return "Mode";
    case PageId::AdvancedOptions: return "Options";
    case PageId::Browse: return "Browse";
    case PageId::RawRecovery: return "Raw";
  }
  return "";
}

// Input, ScanMode and VolumeList always lead. The raw page adds one step and any other page the
// three browse steps, so the list has four or six entries.
std::vector<PageId> stepsTowards(PageId id) {
  std::vector<PageId> steps{PageId::Input, PageId::ScanMode, PageId::VolumeList};
  if (id == PageId::RawRecovery)
    steps.push_back(PageId::RawRecovery);
  else
    steps.insert(steps.end(), {PageId::RecoveryMode, PageId::AdvancedOptions, PageId::Browse});
  return steps;
}

Page::Page(Wizard& wizard, PageId id) : worker_(*this), wizard_(wizard), id_(id) {}

// Resetting alive_ first makes tasks posted earlier skip their work; only then is the worker
// stopped and waited for.
Page::~Page() {
  alive_.reset();
  worker_.stopAndWait();
}

PageHost& Page::host() { return wizard_.host(); }
WizardState& Page::state() { return wizard_.state(); }

void Page::changed() { host().pageChanged(*this); }

void Page::back() {
  if (busy()) {
    host().showMessage(Severity::Information, texts::kPleaseWait);
    return;
  }
  wizard_.back();
}

void Page::sayWorkerControls(const char* stopText) {
  controlTexts_ = {texts::kPausePressed, texts::kResumePressed, stopText};
}

void Page::pause() {
  if (!busy()) return;
  if (controlTexts_.pause) setStatus(controlTexts_.pause);
  worker_.pause();
  changed();
}

void Page::resume() {
  // With no status texts set, resume and stop are passed to the worker without checking busy().
  if (controlTexts_.resume) {
    if (!busy()) return;
    setStatus(controlTexts_.resume);
  }
  worker_.resume();
  changed();
}

void Page::stop() {
  if (controlTexts_.stop) {
    if (!busy()) return;
    setStatus(controlTexts_.stop);
  }
  worker_.stop();
  changed();
}

void Page::post(std::function<void()> task) {
  // The weak pointer does not keep the page alive; once the destructor has reset alive_, lock()
  // fails and the task is dropped.
  host().post([alive = std::weak_ptr<bool>(alive_), task = std::move(task)] {
    if (alive.lock()) task();
  });
}

void Page::showProgress(bool shown) {
  bar_.progressVisible = shown;
  bar_.workerButtonsVisible = shown;
  if (shown) bar_.percent = 0;
}

void Page::workerRange(int64_t lo, int64_t hi) {
  rangeLo_ = lo;
  rangeHi_ = hi;
  bar_.percent = 0;
  changed();
}

void Page::workerPosition(int64_t position) {
  const int64_t span = rangeHi_ - rangeLo_;
  if (span <= 0) return;
  // The position is clamped into the range, then scaled: with range 0..200, position 50 gives 25
  // percent. An empty or inverted range leaves the percent as it was.
  const long double share = static_cast<long double>(std::clamp(position, rangeLo_, rangeHi_) - rangeLo_) / span;
  bar_.percent = static_cast<int>(share * 100);
  changed();
}

void Page::workerStatus(const std::string& text) {
  bar_.status = text;
  changed();
}

void Page::workerMessage(Severity severity, const std::string& text) {
  if (severity == Severity::Information) {
    workerStatus(text);
    return;
  }
  workerMessages_.push_back({severity, text});
}

void Page::showWorkerMessages() {
  if (workerMessages_.empty()) return;
  // The box is an error when any message is an error, otherwise a warning; the texts are joined
  // one per line.
  Severity worst = Severity::Warning;
  std::string text;
  for (const Diagnostic& d : workerMessages_) {
    if (d.severity == Severity::Error) worst = Severity::Error;
    if (!text.empty()) text += "\n";
    text += d.text;
  }
  workerMessages_.clear();
  host().showMessage(worst, text);
}

}  // namespace brindle::pages
