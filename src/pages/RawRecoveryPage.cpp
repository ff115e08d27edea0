/*
 * Runs signature carving over the chosen volume and saves the files the user ticks. parse loads
 * the default settings and/or the named settings file into a Carver, then starts the worker, which
 * may first limit the carve to the volume's free space. carveFinished receives the carved files
 * and per-category counts, groups file indexes by category and clears every tick. Tick state lives
 * in checked_, one flag per carved file; category and root states are computed from it on demand.
 * save copies the ticked files and writes them on the worker into an output folder with a report.
 */
#include "pages/RawRecoveryPage.h"

#include <cstring>

#include "app/InstallPaths.h"
#include "base/OutputFolder.h"
#include "base/SaveReport.h"
#include "pages/PageTexts.h"
#include "pages/ReportedSave.h"
#include "pages/SignatureDialog.h"
#include "pages/Wizard.h"
#include "raw/CarvedFileWriter.h"

namespace brindle::pages {

namespace {
constexpr const char* kCarveDone = "Scanning processing done. Select save button to save the data.";
constexpr const char* kNothingTicked = "Please select folder to continue the saving process.";
constexpr const char* kStopText = "Stop button pressed. Please wait for the process to stop";
}  // namespace

// Next stays hidden, because the page ends with a save rather than another page.
RawRecoveryPage::RawRecoveryPage(Wizard& wizard) : Page(wizard, PageId::RawRecovery) {
  sayWorkerControls(kStopText);
  bar_.nextVisible = false;
  bar_.nextEnabled = false;
  settingsPathText = defaultSettingsPath().string();
  setStatus("Please select Parse button to scan the default file.");
}

std::string RawRecoveryPage::title() const { return "Raw recovery by file signatures"; }

// Unlike the base Back, this does not refuse while busy; it waits for the carve to end before the
// wizard goes back.
void RawRecoveryPage::back() {
  // Leaving stops the carve and waits for it.
  worker_.stopAndWait();
  wizard().back();
}

void RawRecoveryPage::chooseSettingsFile() {
  if (busy()) {
    host().showMessage(Severity::Information, texts::kPleaseWait);
    return;
  }
  if (auto chosen = host().chooseFile("Choose a settings file", {{"Text Files", {"*.txt"}}, {"All files", {"*"}}}))
    settingsPathText = chosen->string();
  changed();
}

void RawRecoveryPage::openSignatureDialog() {
  if (busy()) {
    host().showMessage(Severity::Information, texts::kPleaseWait);
    return;
  }
  SignatureDialog dialog(host());
  dialog.filePath = settingsPathText;
  host().runSignatureDialog(dialog);
}

// Free space is offered only for a volume whose file system is known.
bool RawRecoveryPage::freeSpaceOffered() {
  return state().volume && state().volume->kind != FileSystemKind::Unknown;
}

void RawRecoveryPage::parse() {
  if (busy()) {
    host().showMessage(Severity::Information, texts::kPleaseWait);
    return;
  }
  RecordingMessageSink messages;
  auto carver = std::make_shared<Carver>();
  carver->setAnyOffset(anyOffset);
  int base = 0;
  const std::filesystem::path defaults = defaultSettingsPath();
  // The default records come first, and their count is passed to the read of the named file.
  if (loadDefaults) {
    const auto records = readSettingsFile(defaults, 0, false, messages);
    carver->addSettings(records);
    base = static_cast<int>(records.size());
  }
  bool usable = true;
  // The default file named in the field as well as ticked is read once.
  if (!settingsPathText.empty() && !(loadDefaults && std::filesystem::path(settingsPathText) == defaults)) {
    const auto records = readSettingsFile(settingsPathText, base, true, messages);
    usable = !records.empty();
    carver->addSettings(records);
  }
  // Warnings and errors from the settings reads are shown one box each, before the parse decides
  // whether to go on.
  for (const Diagnostic& m : messages.messages)
    if (m.severity != Severity::Information) host().showMessage(m.severity, m.text);
  // A named file that yields no records ends the parse here with the done status; with no named
  // file the carve goes on.
  if (!usable) {
    setStatus(kCarveDone);
    changed();
    return;
  }
  // The volume is copied so the worker lambda holds its own value.
  const Volume volume = *state().volume;
  if (volume.sizeBytes == 0) {
    host().showMessage(Severity::Information, "zero size volume..");
    setStatus(kCarveDone);
    changed();
    return;
  }
  showProgress(true);
  setStatus(texts::kProcessing);
  bar_.backEnabled = true;  // Back stops the carve
  auto result = std::make_shared<JobResult>();
  const bool freeOnly = freeSpaceOnly && freeSpaceOffered();
  worker_.start(
      [this, volume, carver, result, freeOnly](Job& job) {
        if (freeOnly) {
          std::string why;
          auto map = state().session.freeSpaceOf(volume, job, why);
          // Without a map the job ends: as finished when a stop was seen, otherwise as failed with
          // the reason.
          if (!map) {
            *result = job.stopSeen() ? job.finish() : job.fail("The free space cannot be told: " + why);
            return;
          }
          carver->setFreeSpace(std::move(map));
        }
        *result = state().session.carve(volume, *carver, job);
      },
                [this, carver, result] {
                  // Once the job has ended, the carver's file list and counts are moved out to the
                  // page.
                  carveFinished(*result, std::move(carver->carvedFiles), std::move(carver->categoryCounts));
                });
  changed();
}

void RawRecoveryPage::carveFinished(const JobResult& result, std::vector<CarvedFile> files,
                                    std::map<std::string, int64_t> counts) {
  showProgress(false);
  if (result.failed()) host().showMessage(Severity::Error, result.failure);
  carved_ = std::move(files);
  // Each new result starts with nothing ticked. Categories follow the count map's sorted keys, and
  // each lists the indexes of its files.
  checked_.assign(carved_.size(), false);
  categories_.clear();
  for (const auto& [name, count] : counts) {
    Category c{name, {}};
    for (size_t i = 0; i < carved_.size(); ++i)
      if (carved_[i].category == name) c.files.push_back(i);
    categories_.push_back(std::move(c));
  }
  listed.clear();
  // Incremented once for each result delivered.
  ++resultVersion;
  setStatus(result.stopped() ? "Carving stopped: the files found until then are listed." : kCarveDone);
}

Check RawRecoveryPage::categoryCheck(size_t category) const {
  const auto& files = categories_.at(category).files;
  size_t on = 0;
  for (size_t f : files) on += checked_[f];
  // For example, 2 of 5 ticked gives Partly; an empty category shows Unchecked.
  return files.empty() || on == 0 ? Check::Unchecked : on == files.size() ? Check::Checked : Check::Partly;
}

Check RawRecoveryPage::rootCheck() const {
  size_t on = 0;
  for (bool c : checked_) on += c;
  // With no carved files at all, the root is Unchecked.
  return on == 0 ? Check::Unchecked : on == checked_.size() ? Check::Checked : Check::Partly;
}

void RawRecoveryPage::setFileChecked(size_t file, bool on) {
  checked_.at(file) = on;
  changed();
}

void RawRecoveryPage::setCategoryChecked(size_t category, bool on) {
  for (size_t f : categories_.at(category).files) checked_[f] = on;
  changed();
}

void RawRecoveryPage::setAllChecked(bool on) {
  checked_.assign(checked_.size(), on);
  changed();
}

// A category click lists its file indexes, while a file click clears the list.
void RawRecoveryPage::clickCategory(size_t category) {
  listed = categories_.at(category).files;
  changed();
}

void RawRecoveryPage::clickFile(size_t) {
  listed.clear();
  changed();
}

void RawRecoveryPage::chooseOutputFolder() {
  if (auto folder = host().chooseFolder(texts::kChooseFolder); folder && !folder->empty())
    outputFolderText = folder->string();
  changed();
}

void RawRecoveryPage::save() {
  std::vector<CarvedFile> ticked;
  // The ticked files are copied so the worker works on its own list.
  for (size_t i = 0; i < carved_.size(); ++i)
    if (checked_[i]) ticked.push_back(carved_[i]);
  // The refusals come in this order: nothing ticked, then busy, then no output folder.
  if (ticked.empty()) {
    host().showMessage(Severity::Information, kNothingTicked);
    return;
  }
  if (busy()) {
    host().showMessage(Severity::Information, texts::kPleaseWait);
    return;
  }
  if (outputFolderText.empty()) {
    host().showMessage(Severity::Information, "Select output folder");
    return;
  }
  const std::filesystem::path out = outputFolderText;
  const VolumeView view = state().session.viewOf(*state().volume);
  auto summary = std::make_shared<CarveSaveSummary>();
  auto report = std::make_shared<std::optional<std::string>>();
  showProgress(true);
  worker_.start(
      [out, view, ticked, summary, report](Job& job) {
        *report = saveWithReport(out, job, [&](const std::shared_ptr<OutputFolder>& folder) {
          *summary = writeCarvedFiles(view, ticked, folder, job);
          return summary->files;
        });
      },
      [this, summary, report, out] {
        showProgress(false);
        if (!*report) return;  // the folder could not be opened: its box says why
        const CarveSaveSummary& s = *summary;
        setStatus(s.stopped ? "Saving stopped." : "Saving process done.");
        // The failed count is passed as text only when it is non-zero; the report follows after a
        // blank line.
        host().showSaveSummary(saveSummaryHead(s.stopped, s.saved, s.bytes, s.shortFiles,
                                               s.failed ? std::to_string(s.failed) : "") +
                                   "\n\n" + **report,
                               out);
      });
  changed();
}

}  // namespace brindle::pages
