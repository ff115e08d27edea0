// The boxes and pickers the window shows for its pages. The window takes
// them through this interface so that the walks in the tests can answer
// them without a person.
#pragma once

#include <QWidget>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pages/PageHost.h"
#include "pages/SignatureDialog.h"

namespace brindle::ui {

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual void showMessage(QWidget* parent, Severity severity, const std::string& text) = 0;
  virtual bool askYesNo(QWidget* parent, const std::string& question) = 0;
  virtual std::optional<std::filesystem::path> chooseFile(QWidget* parent, const std::string& title,
                                                          const std::vector<pages::FileFilter>& filters) = 0;
  virtual std::optional<std::filesystem::path> chooseFolder(QWidget* parent, const std::string& title) = 0;
  virtual std::optional<std::filesystem::path> chooseSaveFile(QWidget* parent, const std::string& title,
                                                              const std::vector<pages::FileFilter>& filters) = 0;
  // The signature dialog, modally.
  virtual void runSignatureDialog(QWidget* parent, pages::SignatureDialog& dialog) = 0;
  // A save's summary with an "Open Folder" button.
  virtual void showSaveSummary(QWidget* parent, const std::string& text, const std::filesystem::path& folder) = 0;
  virtual void openWithDesktop(const std::filesystem::path& path) = 0;
};

// Qt's message boxes (with the application title as caption) and the
// desktop's file and folder pickers.
class QtDialogs final : public Dialogs {
 public:
  void showMessage(QWidget* parent, Severity severity, const std::string& text) override;
  bool askYesNo(QWidget* parent, const std::string& question) override;
  std::optional<std::filesystem::path> chooseFile(QWidget* parent, const std::string& title,
                                                  const std::vector<pages::FileFilter>& filters) override;
  std::optional<std::filesystem::path> chooseFolder(QWidget* parent, const std::string& title) override;
  std::optional<std::filesystem::path> chooseSaveFile(QWidget* parent, const std::string& title,
                                                      const std::vector<pages::FileFilter>& filters) override;
  void runSignatureDialog(QWidget* parent, pages::SignatureDialog& dialog) override;
  void showSaveSummary(QWidget* parent, const std::string& text, const std::filesystem::path& folder) override;
  void openWithDesktop(const std::filesystem::path& path) override;
};

}  // namespace brindle::ui
