// The second page: how the volumes are to be found (the partition tables, or
// a sweep for boot records with its options), and an export of the whole
// virtual disk into one flat image, so the data can be kept before anything
// else is tried.
#pragma once

#include <string>

#include "app/ImageExport.h"
#include "pages/Page.h"

namespace brindle::pages {

class ScanModePage final : public Page {
 public:
  explicit ScanModePage(Wizard& wizard);
  std::string title() const override;

  void chooseStandard();
  void chooseAdvanced();
  void setGpt(bool on) { gpt = on; }
  void setNoSkip(bool on) { noSkip = on; }
  void setCustomRange(bool on);
  void setStartSector(const std::string& text);
  void setEndSector(const std::string& text);
  void setSaveImage(bool on);
  // "Save Image": the free-space warning, the folder picker, the image's
  // name, then the export on the worker.
  void saveImage();
  // Asks "Are you sure to stop the running process?" first.
  void stop() override;
  void next() override;
  // The export's progress text goes to the label under the modes.
  void workerStatus(const std::string& text) override;

  // Enabling rules, from the fields.
  bool advancedOptionsEnabled() const { return advanced && !busy(); }
  bool rangeEnabled() const { return advanced && customRange && !busy(); }
  bool saveImageEnabled() const { return saveImageTicked && !busy(); }
  bool saveImageBoxEnabled() const { return !busy(); }

  std::string pathText;
  bool advanced = false;  // Standard Scan when false
  bool gpt = false;
  bool noSkip = false;
  bool customRange = false;
  std::string startSectorText = "0";
  std::string endSectorText = "0";
  bool saveImageTicked = false;
  std::string imagePathText;
  std::string progressText;  // the label under the modes: hint, then the export's progress
  // What the last export did, once it has ended.
  std::optional<ExportOutcome> exportOutcome;

 private:
  void exportFinished(const ExportResult& result);
};

}  // namespace brindle::pages
