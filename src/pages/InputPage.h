// The first page: the user picks the VHDX file; its format version and
// geometry are read from the file and shown in three fields that the user
// may correct (a container with a damaged description can still be read
// with the right values). What the fields hold on Next becomes the geometry
// the reader uses.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "pages/Page.h"

namespace brindle::pages {

class InputPage final : public Page {
 public:
  explicit InputPage(Wizard& wizard);
  std::string title() const override;

  // "...": the open-file picker. Cancelling still enables Next (whose check
  // then names the missing path).
  void chooseFile();
  // A file given on the command line, dropped on the page or picked.
  void useFile(const std::filesystem::path& path);
  // The three fields keep digits only.
  void setDiskSizeMb(const std::string& text);
  void setBlockSize(const std::string& text);
  void setSectorSize(const std::string& text);
  // A differencing disk whose parent was not found where its locator says:
  // the user picks the parent file (the nearest one missing), and the chain
  // is read again with it.
  void chooseParent();
  void next() override;

  std::string pathText;
  bool infoVisible = false;
  std::string versionText;
  std::string diskSizeMbText;
  std::string blockSizeText;
  std::string sectorSizeText;
  // How the container was left: closed cleanly, or with a log of writes a
  // crash left unfinished (replayed in memory unless ignored), and damage
  // worked around.
  std::string containerStateText;
  bool logOffered = false;  // the container has a log the user may ignore
  bool ignoreLog = false;
  // A differencing disk's chain, one line per parent, nearest first; empty
  // for a disk without a parent.
  std::string chainText;
  bool parentMissing = false;  // "Choose Parent..." is offered
  std::string missingParentText;
  // Parent files the user chose, nearest first (with those found before them).
  std::vector<std::filesystem::path> parents;

 private:
  bool readFileInformation(const std::filesystem::path& path);
  bool rereading_ = false;  // the chain read again: what was said is not said twice
};

// Digits only, the rest dropped.
std::string digitsOf(const std::string& text);
// A field's number: nullopt for an empty field or one beyond 64 bits.
std::optional<uint64_t> fieldNumber(const std::string& text);

}  // namespace brindle::pages
