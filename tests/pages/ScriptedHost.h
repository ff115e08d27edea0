// A page host for tests: records every box and question, answers pickers
// and questions from scripted queues, and runs posted work when the test
// says so, on the test's thread (which plays the interface thread).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "base/Job.h"
#include "pages/PageHost.h"
#include "support/ScriptedAnswers.h"

namespace brindle::pages::test {

class ScriptedHost : public PageHost, public brindle::test::ScriptedAnswers {
 public:
  void showMessage(Severity severity, const std::string& text) override { messages.push_back({severity, text}); }
  bool askYesNo(const std::string& question) override {
    questions.push_back(question);
    return nextAnswer();
  }
  std::optional<std::filesystem::path> chooseFile(const std::string&, const std::vector<FileFilter>& f) override {
    filters = f;
    return nextFile();
  }
  std::optional<std::filesystem::path> chooseSaveFile(const std::string&, const std::vector<FileFilter>&) override {
    return nextFile();
  }
  void runSignatureDialog(SignatureDialog& dialog) override {
    ++signatureDialogs;
    if (onSignatureDialog) onSignatureDialog(dialog);
  }
  std::optional<std::filesystem::path> chooseFolder(const std::string& title) override {
    folderTitles.push_back(title);
    return nextFolder();
  }
  void showSaveSummary(const std::string& text, const std::filesystem::path& folder) override {
    summaries.push_back(text);
    summaryFolders.push_back(folder);
  }
  void openWithDesktop(const std::filesystem::path& path) override { opened.push_back(path); }
  void post(std::function<void()> task) override {
    std::unique_lock lock(mutex_);
    if (holding_ && std::this_thread::get_id() != testThread_) {
      ++held_;
      heldChanged_.notify_all();
      heldChanged_.wait(lock, [this] { return !holding_; });
    }
    posted_.push_back(std::move(task));
  }

  // A job on a small disk can end before the test's next step; a test that
  // acts on a running job holds the workers: from then on a worker that
  // reports anything waits in that report until releaseWorkers().
  void holdWorkers() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  // Waits until a worker is held in a report, so its job is known to be
  // running; false after the timeout.
  bool waitForHeldWorker(std::chrono::seconds timeout = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    return heldChanged_.wait_for(lock, timeout, [this] { return held_ > 0; });
  }
  void releaseWorkers() {
    std::lock_guard lock(mutex_);
    holding_ = false;
    held_ = 0;
    heldChanged_.notify_all();
  }
  void pageChanged(Page& page) override {
    ++changes;
    if (onChange) onChange(page);
  }
  void currentPageChanged() override { ++pageSwitches; }

  // Runs what has been posted, including what that posts in turn.
  void runPosted() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (posted_.empty()) return;
        task = std::move(posted_.front());
        posted_.pop_front();
      }
      task();
    }
  }
  // Runs posted work until `done` holds; false after the timeout.
  bool runUntil(const std::function<bool()>& done, std::chrono::seconds timeout = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      runPosted();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& m : messages) out.push_back(m.text);
    return out;
  }
  std::string lastText() const { return messages.empty() ? std::string() : messages.back().text; }

  std::vector<Diagnostic> messages;
  std::vector<std::string> questions;
  std::vector<FileFilter> filters;
  std::vector<std::string> folderTitles;
  std::vector<std::string> summaries;
  std::vector<std::filesystem::path> summaryFolders;
  std::vector<std::filesystem::path> opened;
  std::function<void(Page&)> onChange;
  std::function<void(SignatureDialog&)> onSignatureDialog;  // what the person does in the dialog
  int signatureDialogs = 0;
  int changes = 0;
  int pageSwitches = 0;

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
  std::condition_variable heldChanged_;
  const std::thread::id testThread_ = std::this_thread::get_id();
  bool holding_ = false;
  int held_ = 0;
};

}  // namespace brindle::pages::test
