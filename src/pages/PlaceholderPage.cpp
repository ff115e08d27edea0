/*
 * Builds the one text a placeholder page shows. It names the chosen volume by index, file system,
 * size and start sector. It then adds either a raw-recovery note or the parse mode, and for
 * Advanced mode also the candidate, the cluster size and, on exFAT, the heap. Next is hidden and
 * off, and the status line holds the page title.
 */
#include "pages/PlaceholderPage.h"

#include "pages/Wizard.h"

namespace brindle::pages {

const char* modeName(ParseMode mode) {
  switch (mode) {
    case ParseMode::Standard: return "Standard";
    case ParseMode::Advanced: return "Advanced";
    case ParseMode::Deep: return "Deep";
  }
  return "";
}

PlaceholderPage::PlaceholderPage(Wizard& wizard, PageId standsFor) : Page(wizard, standsFor) {
  bar_.nextEnabled = false;
  bar_.nextVisible = false;
  // The constructor dereferences the wizard state's volume, so a volume must have been chosen
  // before this page opens; on the raw page its file system is always shown as RAW.
  const Volume& v = *state().volume;
  const std::string volume = "volume " + std::to_string(v.index) + " (" +
                             (standsFor == PageId::RawRecovery ? std::string("RAW") : v.fileSystemText()) + ", " +
                             v.sizeText() + ", start sector " + std::to_string(v.startSector()) + ")";
  if (standsFor == PageId::RawRecovery) {
    text = "Raw recovery of " + volume + ".\n\nSignature carving in the wizard comes in a later version; "
           "brindle-cli carve does it today.";
  } else {
    const ParseSettings& p = state().parse;
    text = "Browsing " + volume + " in " + modeName(p.mode) + " mode";
    if (p.mode == ParseMode::Advanced)
      text += " (candidate " + std::to_string(p.candidate) + ", " + std::to_string(p.clusterSectors) +
              " sectors per cluster" + (v.kind == FileSystemKind::Exfat ? ", heap " + std::to_string(p.heap) : "") +
              ")";
    text += ".\n\nThe file tree comes in a later version; brindle-cli ls and save do it today.";
  }
  setStatus(title());
}

std::string PlaceholderPage::title() const {
  return id() == PageId::RawRecovery ? "Raw recovery" : "Browse and save";
}

}  // namespace brindle::pages
