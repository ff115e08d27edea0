// The fourth page: how the chosen volume is parsed. Standard reads the file
// system's own structures, Advanced lets the user pick among structures a
// search finds (with the most to look for and, on FAT, whether the drive was
// formatted), Deep sweeps the volume for file records. Only the modes the
// volume's file system has are offered.
#pragma once

#include <string>

#include "pages/Page.h"

namespace brindle::pages {

// Which modes a volume offers, judged by the first three letters of its
// file-system name as the volume list shows it.
struct OfferedModes {
  bool standard = true;
  bool advanced = true;
  bool deep = true;
  bool formattedBox = false;  // "Is Drive Formatted?" in Advanced
};
OfferedModes offeredModes(const std::string& fileSystemText);

class RecoveryModePage final : public Page {
 public:
  explicit RecoveryModePage(Wizard& wizard);
  std::string title() const override;

  void chooseMode(ParseMode mode);
  void setMaximum(const std::string& text);
  void setFormatted(bool on);
  void next() override;

  // The most candidates to look for: the field's number, 3 when it is
  // empty or below 1.
  int maximum() const;
  bool maximumVisible() const { return mode == ParseMode::Advanced; }
  bool formattedVisible() const { return mode == ParseMode::Advanced && offered.formattedBox; }

  std::string volumeText;  // which volume, for the page's heading
  OfferedModes offered;
  ParseMode mode = ParseMode::Standard;
  std::string maximumText = "3";
  bool formatted = false;
};

}  // namespace brindle::pages
