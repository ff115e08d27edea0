/*
 * Holds the scan choices (standard or sweep, GPT, no-skip, sweep range) and hands them to the
 * volume list as the shared scan settings on Next. It can also export the whole disk to one image
 * on the worker. While the export runs, Next and Back are off and the progress label follows the
 * worker's status; exportFinished turns them back on and closes the session.
 */
#include "pages/ScanModePage.h"

#include "pages/InputPage.h"
#include "pages/PageTexts.h"
#include "pages/VolumeListPage.h"
#include "pages/Wizard.h"

namespace brindle::pages {

ScanModePage::ScanModePage(Wizard& wizard) : Page(wizard, PageId::ScanMode) {
  pathText = state().containerPath.string();
  progressText = texts::kScanModeHint;
}

std::string ScanModePage::title() const { return texts::kScanModeTitle; }

void ScanModePage::chooseStandard() { advanced = false; }
void ScanModePage::chooseAdvanced() { advanced = true; }
void ScanModePage::setCustomRange(bool on) { customRange = on; }
void ScanModePage::setStartSector(const std::string& text) { startSectorText = digitsOf(text); }
void ScanModePage::setEndSector(const std::string& text) { endSectorText = digitsOf(text); }
void ScanModePage::setSaveImage(bool on) { saveImageTicked = on; }

// Does nothing while busy or unticked; a cancelled or empty folder choice ends it before the disk
// is opened.
void ScanModePage::saveImage() {
  if (busy() || !saveImageTicked) return;
  host().showMessage(Severity::Information, texts::kFreeSpaceWarning);
  const auto folder = host().chooseFolder(texts::kChooseFolder);
  if (!folder || folder->empty()) return;
  const std::filesystem::path image = chooseImagePath(*folder, state().containerPath.string());
  imagePathText = image.string();

  // The export reads through a reader of its own; the volume list opens
  // the disk afresh.
  RecordingMessageSink messages;
  // Opens the session for the export; on failure only the first recorded message is added to the
  // box.
  if (!state().session.open(state().containerPath, state().overrides, messages)) {
    host().showMessage(Severity::Error,
                       std::string(texts::kFileNotOpened) + (messages.texts().empty() ? "" : "\n" + messages.texts()[0]));
    changed();
    return;
  }
  // Clears the last outcome so a stale result is not shown while the new export runs.
  exportOutcome.reset();
  bar_.nextEnabled = false;
  bar_.backEnabled = false;
  showProgress(true);
  // The job and the finish callback share this one result, so the finish sees what the job wrote.
  auto result = std::make_shared<ExportResult>();
  worker_.start([this, image, result](Job& job) { *result = state().session.exportImage(image, job); },
                [this, result] { exportFinished(*result); });
  changed();
}

void ScanModePage::exportFinished(const ExportResult& result) {
  exportOutcome = result.outcome;
  // Closing here means the volume list page has to open the disk again.
  state().session.close();
  showProgress(false);
  bar_.nextEnabled = true;
  bar_.backEnabled = true;
  switch (result.outcome) {
    case ExportOutcome::Saved: progressText = texts::kImageSaved; break;
    case ExportOutcome::Stopped: progressText = texts::kImageStopped; break;
    // Any outcome other than Saved or Stopped is shown as a failure.
    default: progressText = texts::kImageFailed; break;
  }
  bar_.status = progressText;
}

void ScanModePage::workerStatus(const std::string& text) {
  progressText = text;
  Page::workerStatus(text);
}

void ScanModePage::stop() {
  if (!busy()) return;
  if (host().askYesNo(texts::kStopQuestion)) Page::stop();
}

void ScanModePage::next() {
  if (busy()) return;
  ScanSettings scan;
  scan.advanced = advanced;
  scan.gpt = gpt;
  scan.noSkip = noSkip;
  // The range is kept only for a sweep with the custom range ticked; an empty field becomes 0.
  if (advanced && customRange) {
    scan.sweepFrom = fieldNumber(startSectorText).value_or(0);
    scan.sweepTo = fieldNumber(endSectorText).value_or(0);
  }
  state().scan = scan;
  wizard().open<VolumeListPage>();
}

}  // namespace brindle::pages
