/*
 * Searches the chosen volume on the worker for candidate copies of its file-system structures and
 * lets the user pick one candidate, a sectors-per-cluster value and, on exFAT, a heap offset.
 * opened sets the status text and the visible lists from the volume's kind, then starts the job.
 * searchFinished receives the job's output, fills the three lists and preselects the first item of
 * each non-empty one. The choose methods store plain indices into those lists, and next copies
 * them into the shared parse settings before opening the browse page.
 */
#include "pages/AdvancedOptionsPage.h"

#include "pages/InputPage.h"
#include "pages/PageTexts.h"
#include "pages/BrowsePage.h"
#include "pages/Wizard.h"

namespace brindle::pages {

namespace {
constexpr const char* kChooseAndGoOn = ". Please select the choice from combo box and click Parse button to proceed.";
}

AdvancedOptionsPage::AdvancedOptionsPage(Wizard& wizard) : Page(wizard, PageId::AdvancedOptions) {
  // Next stays disabled until searchFinished runs, so the page cannot move on before a search has
  // produced lists.
  sayWorkerControls(texts::kStopPressed);
  bar_.nextEnabled = false;
  setStatus(texts::kProcessing);
}

std::string AdvancedOptionsPage::title() const { return texts::kAdvancedTitle; }

void AdvancedOptionsPage::opened() {
  // The volume is copied by value so the worker lambda holds its own Volume rather than reading
  // shared state while the job runs.
  const Volume volume = *state().volume;
  std::string searching;
  switch (volume.kind) {
    case FileSystemKind::Ntfs:
      searching = texts::kNtfsSelected;
      clusterVisible = true;
      break;
    case FileSystemKind::Fat32:
      searching = texts::kFindingFat;
      clusterVisible = true;
      break;
    case FileSystemKind::Fat12:
    case FileSystemKind::Fat16:
      searching = texts::kFindingFat;
      entryLabel = "Total FAT16 Entries Found:";
      clusterVisible = true;
      break;
    case FileSystemKind::Exfat:
      searching = texts::kFindingFat64;
      entryLabel = "Total FAT64 Entries Found:";
      clusterVisible = true;
      heapVisible = true;
      break;
    // Any other kind starts no job, so Next stays disabled and Back is the only way on.
    default:
      // Nothing to search: the user can only go back.
      host().showMessage(Severity::Information, texts::kUnknownPartition);
      setStatus(texts::kUnknownPartition);
      changed();
      return;
  }
  setStatus(searching);
  showProgress(true);
  const int maximum = state().parse.maxCandidates;
  // The output is shared between the worker lambda, which fills it, and the completion lambda,
  // which hands it to searchFinished; the shared pointer keeps it alive for both.
  auto out = std::make_shared<CandidateOutput>();
  worker_.start([this, volume, maximum, out](Job& job) { *out = state().session.findCandidates(volume, maximum, job); },
                [this, out] { searchFinished(*out); });
  changed();
}

// Builds the end-of-search box from the entry count. For example, 3 entries on NTFS give "Number
// of MFT-ENTRY found = 3. Please select…". On FAT32 an empty list gives kNoFat32Entry instead, and
// exFAT also reports the heap count.
std::string AdvancedOptionsPage::foundMessage() {
  const std::string n = std::to_string(entries.size());
  switch (state().volume->kind) {
    case FileSystemKind::Ntfs: return "Number of MFT-ENTRY found = " + n + kChooseAndGoOn;
    case FileSystemKind::Fat32:
      return entries.empty() ? texts::kNoFat32Entry : "Number of FAT32-ENTRY found = " + n + kChooseAndGoOn;
    case FileSystemKind::Exfat:
      return "Number of FAT64-ENTRY found = " + n + " and Number of HeapOffset-ENTRY found = " +
             std::to_string(heap.size()) +
             ". Please select the choice from (Entry and Heap) Combobox and click Parse button to proceed.";
    default: return "Number of FAT-ENTRY found = " + n + kChooseAndGoOn;
  }
}

void AdvancedOptionsPage::searchFinished(const CandidateOutput& out) {
  showProgress(false);
  // A failure is shown, but the lists are still taken below, and the found-count box is skipped.
  if (out.result.failed()) host().showMessage(Severity::Error, out.result.failure);
  // A stopped search lists what it found by then.
  entries = out.lists.entries;
  clusterSectors = out.lists.clusterSectors;
  heap = out.lists.heap;
  // -1 marks an empty list; next checks for it before using the index.
  entryChoice = entries.empty() ? -1 : 0;
  clusterChoice = clusterSectors.empty() ? -1 : 0;
  heapChoice = heap.empty() ? -1 : 0;
  if (!out.result.failed()) host().showMessage(Severity::Information, foundMessage());
  bar_.nextEnabled = true;
  bar_.backEnabled = true;
  setStatus(out.result.stopped() ? texts::kStopPressed : texts::kSearchDone);
}

void AdvancedOptionsPage::back() {
  worker_.stopAndWait();
  wizard().back();
}

void AdvancedOptionsPage::next() {
  if (busy()) return;
  // With no entry the user is told; with no cluster size (next check) next returns without a
  // message.
  if (entryChoice < 0 || entries.empty()) {
    host().showMessage(Severity::Information, texts::kNoEntryFound);
    return;
  }
  if (clusterChoice < 0 || clusterSectors.empty()) return;
  ParseSettings& parse = state().parse;
  parse.candidate = entryChoice;
  // A volume without heap candidates passes 0 as the heap choice.
  parse.heap = heapChoice < 0 ? 0 : heapChoice;
  // The chosen text goes through fieldNumber; when that gives no number, 0 sectors per cluster is
  // passed on.
  parse.clusterSectors =
      static_cast<int>(fieldNumber(clusterSectors[static_cast<size_t>(clusterChoice)]).value_or(0));
  wizard().open<BrowsePage>();
}

}  // namespace brindle::pages
