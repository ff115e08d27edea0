/*
 * Works out which parse modes the chosen volume offers from its file-system text, keeps the user's
 * mode, the most-candidates field and the formatted tick, and on Next writes them into the shared
 * parse settings. It then opens the advanced options page for Advanced, or the browse page for the
 * other modes. A mode the volume does not offer is ignored, and any accepted mode choice clears
 * the formatted tick.
 */
#include "pages/RecoveryModePage.h"

#include <algorithm>
#include <cctype>

#include "pages/AdvancedOptionsPage.h"
#include "pages/InputPage.h"
#include "pages/PageTexts.h"
#include "pages/BrowsePage.h"
#include "pages/Wizard.h"

namespace brindle::pages {

OfferedModes offeredModes(const std::string& fileSystemText) {
  std::string prefix = fileSystemText;
  // Strips leading blanks. On an all-blank text find_first_not_of gives npos, so the min with the
  // size erases the whole string.
  prefix.erase(0, std::min(prefix.size(), prefix.find_first_not_of(" \t")));
  // Only the first three letters decide; "  NTFS" becomes "ntf" after the lower-casing below.
  prefix = prefix.substr(0, 3);
  std::transform(prefix.begin(), prefix.end(), prefix.begin(), [](unsigned char c) { return std::tolower(c); });
  // Standard is offered everywhere; a name none of these rows knows offers
  // every mode.
  if (prefix == "ntf") return {true, true, true, false};
  if (prefix == "fat") return {true, true, false, true};
  if (prefix == "exf") return {true, true, false, false};
  if (prefix == "ext") return {true, false, false, false};
  if (prefix == "hfs") return {true, false, true, false};
  // The default OfferedModes has every mode on and the formatted box off.
  return {};
}

RecoveryModePage::RecoveryModePage(Wizard& wizard) : Page(wizard, PageId::RecoveryMode) {
  const Volume& v = *state().volume;
  offered = offeredModes(v.fileSystemText());
  volumeText = "Volume " + std::to_string(v.index) + ": " + v.fileSystemText() + ", " + v.sizeText() +
               ", start sector " + std::to_string(v.startSector());
  setStatus(texts::kRecoveryModeHint);
  // Standard is on in every row of offeredModes, so this choice is always accepted and also clears
  // formatted.
  chooseMode(ParseMode::Standard);
}

std::string RecoveryModePage::title() const { return texts::kRecoveryModeTitle; }

void RecoveryModePage::chooseMode(ParseMode chosen) {
  // Any mode other than Standard or Advanced is checked against the deep flag.
  const bool offeredHere = chosen == ParseMode::Standard   ? offered.standard
                           : chosen == ParseMode::Advanced ? offered.advanced
                                                           : offered.deep;
  // A refused mode leaves both mode and formatted as they were.
  if (!offeredHere) return;
  mode = chosen;
  formatted = false;  // every mode button clears it
  changed();
}

void RecoveryModePage::setMaximum(const std::string& text) { maximumText = digitsOf(text); }

// The tick only holds while the box is shown, that is in Advanced on a volume whose row offers it.
void RecoveryModePage::setFormatted(bool on) { formatted = on && formattedVisible(); }

int RecoveryModePage::maximum() const {
  const auto n = fieldNumber(maximumText);
  // For example "0" or "" gives 3, and "5000000" is cut to 1000000.
  if (!n || *n < 1) return 3;
  return static_cast<int>(std::min<uint64_t>(*n, 1000000));
}

void RecoveryModePage::next() {
  ParseSettings& parse = state().parse;
  // Starts from fresh settings so that nothing from an earlier pass through this page carries
  // over.
  parse = ParseSettings{};
  parse.mode = mode;
  parse.maxCandidates = maximum();
  parse.driveFormatted = formatted;
  if (mode == ParseMode::Advanced)
    wizard().open<AdvancedOptionsPage>();
  else
    wizard().open<BrowsePage>();
}

}  // namespace brindle::pages
