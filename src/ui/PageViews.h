// One maker per page view; each lives in its own file.
#pragma once

#include <memory>

#include "ui/PageView.h"

namespace brindle::pages {
// Forward declarations keep the page headers out of every file that includes this one.
class InputPage;
class ScanModePage;
class VolumeListPage;
class RecoveryModePage;
class AdvancedOptionsPage;
class PlaceholderPage;
class BrowsePage;
class RawRecoveryPage;
}  // namespace brindle::pages

namespace brindle::ui {

// Each maker is defined in its view's own file. makePageView chooses among them.
std::unique_ptr<PageView> makeInputView(pages::InputPage& page);
std::unique_ptr<PageView> makeScanModeView(pages::ScanModePage& page);
std::unique_ptr<PageView> makeVolumeListView(pages::VolumeListPage& page);
std::unique_ptr<PageView> makeRecoveryModeView(pages::RecoveryModePage& page);
std::unique_ptr<PageView> makeAdvancedOptionsView(pages::AdvancedOptionsPage& page);
std::unique_ptr<PageView> makePlaceholderView(pages::PlaceholderPage& page);
std::unique_ptr<PageView> makeBrowseView(pages::BrowsePage& page);
std::unique_ptr<PageView> makeRawRecoveryView(pages::RawRecoveryPage& page);

}  // namespace brindle::ui
