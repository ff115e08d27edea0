// Drives the real wizard window under the offscreen platform: dialogs are
// answered from scripted queues, buttons are clicked by name, and the event
// loop runs until what a test waits for has happened.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QTableView>
#include <QElapsedTimer>
#include <QThread>
#include <deque>
#include <functional>

#include "support/ScriptedAnswers.h"
#include "ui/Dialogs.h"
#include "ui/MainWindow.h"

namespace brindle::ui::test {

class ScriptedDialogs final : public Dialogs, public brindle::test::ScriptedAnswers {
 public:
  void showMessage(QWidget*, Severity, const std::string& text) override { messages.push_back(text); }
  bool askYesNo(QWidget*, const std::string& question) override {
    questions.push_back(question);
    return nextAnswer();
  }
  std::optional<std::filesystem::path> chooseFile(QWidget*, const std::string&,
                                                  const std::vector<pages::FileFilter>&) override {
    return nextFile();
  }
  std::optional<std::filesystem::path> chooseFolder(QWidget*, const std::string&) override { return nextFolder(); }
  std::optional<std::filesystem::path> chooseSaveFile(QWidget*, const std::string&,
                                                      const std::vector<pages::FileFilter>&) override {
    return nextFile();
  }
  void runSignatureDialog(QWidget*, pages::SignatureDialog& dialog) override {
    if (onSignatureDialog) onSignatureDialog(dialog);
  }
  std::function<void(pages::SignatureDialog&)> onSignatureDialog;
  void showSaveSummary(QWidget*, const std::string& text, const std::filesystem::path&) override {
    summaries.push_back(text);
  }
  void openWithDesktop(const std::filesystem::path& path) override { opened.push_back(path); }
  std::vector<std::string> summaries;
  std::vector<std::filesystem::path> opened;

  std::vector<std::string> messages;
  std::vector<std::string> questions;
};

class WindowWalk {
 public:
  WindowWalk() : window(dialogs) {
    window.show();
    window.start();
    settle();
  }

  // Runs the event loop until `done` holds (false after the timeout).
  bool waitFor(const std::function<bool()>& done, int timeoutMs = 60000) {
    QElapsedTimer timer;
    timer.start();
    for (;;) {
      QApplication::processEvents(QEventLoop::AllEvents, 20);
      if (done()) return true;
      if (timer.elapsed() > timeoutMs) return false;
      QThread::msleep(2);
    }
  }
  void settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }
  template <class W>
  W* find(const char* name) {
    return window.findChild<W*>(QString::fromLatin1(name));
  }
  // A widget of the current page (pages left behind keep theirs).
  template <class W>
  W* inPage(const char* name) {
    return window.currentView()->findChild<W*>(QString::fromLatin1(name));
  }
  // Clicks a visible, enabled button of the current page or the bottom bar,
  // and lets the window take in what followed.
  bool click(const char* name) {
    if (!press(name)) return false;
    settle();
    return true;
  }
  // The same, with no events handled after it: a job the click started is
  // still at its beginning when the next press comes.
  bool press(const char* name) {
    auto* b = find<QAbstractButton>(name);
    if (!b || !b->isVisible() || !b->isEnabled()) return false;
    b->click();
    return true;
  }
  pages::Page& page() { return window.wizard().current(); }
  // A disk chosen at start, the standard scan run and its list shown.
  bool toVolumeList(const std::filesystem::path& disk) {
    window.start(disk);
    settle();
    if (!click("next") || !click("next") || !idle()) return false;
    settle();
    return page().id() == pages::PageId::VolumeList;
  }
  // A row of the volume list chosen, as a click on it does.
  void selectVolumeRow(int row) {
    auto* table = inPage<QTableView>("volumes");
    table->selectionModel()->setCurrentIndex(table->model()->index(row, 0),
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    settle();
  }
  // Custom settings ticked and the chosen volume treated as `choice`.
  void treatVolumeAs(const QString& choice) {
    auto* custom = inPage<QGroupBox>("customSettings");
    custom->setChecked(true);
    Q_EMIT custom->clicked(true);
    auto* treatAs = inPage<QComboBox>("treatAs");
    treatAs->setCurrentText(choice);
    Q_EMIT treatAs->activated(treatAs->currentIndex());
  }
  // The child of a tree item with that text, its children fetched first.
  static QModelIndex childNamed(QAbstractItemModel* model, const QModelIndex& parent, const QString& name) {
    if (model->canFetchMore(parent)) model->fetchMore(parent);
    for (int r = 0; r < model->rowCount(parent); ++r)
      if (model->data(model->index(r, 0, parent)).toString() == name) return model->index(r, 0, parent);
    return {};
  }
  // A disk chosen at start, then the advanced sweep started on it (and not
  // yet let run: pause it next).
  bool startSweep(const std::filesystem::path& disk) {
    window.start(disk);
    settle();
    return click("next") && click("advancedScan") && press("next");
  }
  bool idle() {
    return waitFor([this] { return !page().busy(); });
  }

  ScriptedDialogs dialogs;
  MainWindow window;
};

}  // namespace brindle::ui::test
