// The wizard's one window: a banner with the product's name, the page's
// title and the steps; the current page's view; and the bottom bar (Help,
// status line, progress with Pause/Resume/Stop, Back and Next). It is the
// pages' host: boxes and pickers go through its Dialogs, and work posted by
// workers is run on the interface thread.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QWidget>
#include <memory>
#include <vector>

#include "pages/Wizard.h"
#include "ui/Dialogs.h"
#include "ui/PageView.h"

namespace brindle::ui {

class MainWindow final : public QWidget, public pages::PageHost {
 public:
  explicit MainWindow(Dialogs& dialogs, QWidget* parent = nullptr);
  ~MainWindow() override;

  // Shows the input page, with `file` chosen when given.
  void start(const std::optional<std::filesystem::path>& file = {});
  pages::Wizard& wizard() { return *wizard_; }
  PageView* currentView() const;

  // PageHost
  void showMessage(Severity severity, const std::string& text) override;
  bool askYesNo(const std::string& question) override;
  std::optional<std::filesystem::path> chooseFile(const std::string& title,
                                                  const std::vector<pages::FileFilter>& filters) override;
  std::optional<std::filesystem::path> chooseFolder(const std::string& title) override;
  std::optional<std::filesystem::path> chooseSaveFile(const std::string& title,
                                                      const std::vector<pages::FileFilter>& filters) override;
  void runSignatureDialog(pages::SignatureDialog& dialog) override;
  void showSaveSummary(const std::string& text, const std::filesystem::path& folder) override;
  void openWithDesktop(const std::filesystem::path& path) override;
  void post(std::function<void()> task) override;
  void pageChanged(pages::Page& page) override;
  void currentPageChanged() override;

  // Help menu.
  void showGuide();
  void showReadme();
  void showAbout();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QWidget* makeBanner();
  QWidget* makeBottomBar();
  void refreshCurrent();
  void showDocument(const QString& resource, const QString& title);

  Dialogs& dialogs_;
  std::unique_ptr<pages::Wizard> wizard_;
  std::vector<std::unique_ptr<PageView>> views_;  // one per page of the chain
  QLabel* pageTitle_ = nullptr;
  QLabel* steps_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  QToolButton* help_ = nullptr;
  QLabel* status_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QPushButton* pause_ = nullptr;
  QPushButton* resume_ = nullptr;
  QPushButton* stop_ = nullptr;
  QPushButton* back_ = nullptr;
  QPushButton* next_ = nullptr;
  bool closing_ = false;
};

}  // namespace brindle::ui
