// Raw recovery: the signature settings (the default file and/or one the
// user picks) drive the carver over the chosen volume on the worker; what
// it finds is shown as a tree (one folder per category, one item per file,
// with check boxes) and a list of the clicked category's files; the ticked
// files are saved into the output folder, one folder per category, with a
// report. The page can carve again with other settings.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pages/Page.h"
#include "pages/BrowseTree.h"
#include "raw/Carver.h"

namespace brindle::pages {

class RawRecoveryPage final : public Page {
 public:
  explicit RawRecoveryPage(Wizard& wizard);
  std::string title() const override;
  void next() override {}
  void back() override;

  void chooseSettingsFile();
  // Reads the settings and carves.
  void parse();
  void openSignatureDialog();

  // The tree: "RAW RECOVERY " with one folder per category ("Images (3)").
  struct Category {
    std::string name;
    std::vector<size_t> files;  // indices into carved()
  };
  const std::vector<Category>& categories() const { return categories_; }
  const std::vector<CarvedFile>& carved() const { return carved_; }
  bool fileChecked(size_t file) const { return checked_.at(file); }
  Check categoryCheck(size_t category) const;
  Check rootCheck() const;
  void setFileChecked(size_t file, bool on);
  void setCategoryChecked(size_t category, bool on);
  void setAllChecked(bool on);
  // A category lists its files; a file clears the list.
  void clickCategory(size_t category);
  void clickFile(size_t file);
  std::vector<size_t> listed;  // indices into carved()
  int resultVersion = 0;       // bumped when a carve replaces the results

  void chooseOutputFolder();
  void save();

  std::string settingsPathText;
  bool loadDefaults = true;
  bool anyOffset = true;  // starts at every byte
  // Only the free space of the volume's file system (deleted files' data):
  // offered when the volume has a file system detected that keeps a map
  // of what is in use.
  bool freeSpaceOffered();
  bool freeSpaceOnly = false;
  std::string outputFolderText;

 private:
  void carveFinished(const JobResult& result, std::vector<CarvedFile> files,
                     std::map<std::string, int64_t> counts);

  std::vector<CarvedFile> carved_;
  std::vector<Category> categories_;
  std::vector<bool> checked_;
};

}  // namespace brindle::pages
