// What a page model needs from the toolkit that shows it: message boxes and
// questions, file and folder pickers, and a way to run work on the
// interface thread. The Qt window implements it; tests script it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/Job.h"

namespace brindle::pages {

class Page;
class SignatureDialog;

// A filter of the open-file picker: "VHDX files" with {"*.vhdx", "*.avhdx"}.
struct FileFilter {
  std::string name;
  std::vector<std::string> patterns;
};

class PageHost {
 public:
  virtual ~PageHost() = default;
  // A box with the application title as its caption; the icon follows the
  // severity.
  virtual void showMessage(Severity severity, const std::string& text) = 0;
  // A question with Yes and No; true for Yes.
  virtual bool askYesNo(const std::string& question) = 0;
  virtual std::optional<std::filesystem::path> chooseFile(const std::string& title,
                                                          const std::vector<FileFilter>& filters) = 0;
  virtual std::optional<std::filesystem::path> chooseFolder(const std::string& title) = 0;
  // A file to write to, which need not exist yet.
  virtual std::optional<std::filesystem::path> chooseSaveFile(const std::string& title,
                                                              const std::vector<FileFilter>& filters) = 0;
  // Shows the signature dialog modally; returns when it is closed.
  virtual void runSignatureDialog(SignatureDialog& dialog) = 0;
  // The end of a save: its summary, with a way to open the output folder
  // in the file manager.
  virtual void showSaveSummary(const std::string& text, const std::filesystem::path& folder) = 0;
  // Opens a file or folder with the desktop's default application.
  virtual void openWithDesktop(const std::filesystem::path& path) = 0;
  // Runs `task` on the interface thread after what was posted before it;
  // callable from any thread.
  virtual void post(std::function<void()> task) = 0;
  // A page's fields changed: show them.
  virtual void pageChanged(Page& page) = 0;
  // Another page is now the current one (opened, or returned to with Back).
  virtual void currentPageChanged() = 0;
};

}  // namespace brindle::pages
