/*
 * Runs the volume scan on the worker and lists the volumes in rows, filling in each row as the
 * scan reports it. When the scan ends, the rows are rebuilt from the session's volume list. A row
 * can be picked and, with custom settings, given its own start and end sectors and a file-system
 * choice; the user can also add a blank custom volume or filter the rows. Next builds the chosen
 * volume, stores it in the shared state and opens the raw recovery page for the RAW choice, or
 * otherwise the recovery mode page.
 */
#include "pages/VolumeListPage.h"

#include <algorithm>
#include <cctype>

#include "pages/InputPage.h"
#include "pages/PageTexts.h"
#include "pages/RawRecoveryPage.h"
#include "pages/RecoveryModePage.h"
#include "pages/Wizard.h"

namespace brindle::pages {

namespace {

bool startsWithIgnoringCase(const std::string& text, const std::string& prefix) {
  // An empty prefix never matches, so the sameIgnoringCase check below treats two empty strings as
  // different.
  return !prefix.empty() && text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
         });
}

bool sameIgnoringCase(const std::string& a, const std::string& b) {
  // With equal sizes the prefix test covers the whole string, so this is a full case-blind
  // comparison.
  return a.size() == b.size() && startsWithIgnoringCase(a, b);
}

}  // namespace

std::string VolumeRow::column(int c) const {
  switch (c) {
    case 0: return number;
    case 1: return volume.fileSystemText();
    case 2: return volume.sizeText();
    case 3: return std::to_string(volume.startSector());
  }
  // Any column past the fourth shows as empty.
  return {};
}

uint64_t suggestedEndSector(const Volume& volume) {
  const uint64_t unit = volume.sectorBytes();
  if (volume.sizeBytes < unit) return 0;
  // Start plus the whole sectors, minus one: start 2048 with 1048576 bytes in 512-byte sectors
  // gives 2048+2048-1 = 4095; a volume smaller than one sector gives 0.
  return volume.startSector() + volume.sizeBytes / unit - 1;
}

// Keeps a record only when it starts exactly one sector after the record before it, so the first
// record is never kept. Each kept row is numbered by its position and put in front, so the result
// runs newest first; starts 63, 64, 100 keep only the record at position 1.
std::vector<VolumeRow> filteredRows(const std::vector<Volume>& records) {
  std::vector<VolumeRow> kept;
  for (size_t i = 1; i < records.size(); ++i) {
    if (records[i].startSector() == records[i - 1].startSector() + 1)
      kept.insert(kept.begin(), {records[i], std::to_string(i)});
  }
  return kept;
}

const std::vector<std::string>& VolumeListPage::fileSystemChoices() {
  static const std::vector<std::string> kChoices = {"EXTX", "FAT16", "FAT32", "FAT64", "HFS+", "NTFS", "RAW"};
  return kChoices;
}

VolumeListPage::VolumeListPage(Wizard& wizard) : Page(wizard, PageId::VolumeList) {}

std::string VolumeListPage::title() const { return texts::kVolumeListTitle; }

void VolumeListPage::opened() {
  RecordingMessageSink messages;
  // If the disk cannot be opened, the custom volume can still be added, so the user is not left
  // stuck.
  if (!state().session.open(state().containerPath, state().overrides, messages)) {
    host().showMessage(Severity::Error, std::string(texts::kFileNotOpened) +
                                            (messages.texts().empty() ? "" : "\n" + messages.texts().front()));
    addCustomAllowed = true;
    setStatus(texts::kSelectVolume);
    changed();
    return;
  }
  std::string damage;
  // All open diagnostics are joined one per line into a single warning.
  for (const Diagnostic& d : state().session.openDiagnostics()) damage += (damage.empty() ? "" : "\n") + d.text;
  if (!damage.empty()) host().showMessage(Severity::Warning, damage);

  bar_.nextEnabled = false;
  bar_.backEnabled = false;
  showProgress(true);
  auto result = std::make_shared<JobResult>();
  const ScanSettings settings = state().scan;
  worker_.start(
      [this, settings, result](Job& job) {
        *result = state().session.scanVolumes(settings, job, [this](const Volume& found) {
          post([this, found] {
            rows.push_back({found, std::to_string(found.index)});
            changed();
          });
        });
      },
      [this, result] { scanFinished(*result); });
  changed();
}

void VolumeListPage::scanFinished(const JobResult& result) {
  // The rows built during the scan are replaced by the session's final list, and the selection is
  // dropped because the row positions may have changed.
  records_ = state().session.volumes();
  rows.clear();
  for (const Volume& v : records_) rows.push_back({v, std::to_string(v.index)});
  selectedRow.reset();
  if (result.failed()) host().showMessage(Severity::Error, result.failure);
  if (state().scan.advanced) {
    setStatus("Scanned Partitions");
    host().showMessage(Severity::Information, texts::kPopulated);
  }
  // Custom settings can only be ticked once there is at least one volume.
  customEnabled = !records_.empty();
  addCustomAllowed = true;
  filterAllowed = true;
  showProgress(false);
  bar_.nextEnabled = true;
  bar_.backEnabled = true;
  setStatus(texts::kSelectVolume);
}

void VolumeListPage::selectRow(size_t row) {
  if (row >= rows.size()) return;
  selectedRow = row;
  const Volume& v = rows[row].volume;
  selectedVolumeText = rows[row].number;
  startSectorText = std::to_string(v.startSector());
  endSectorText = std::to_string(suggestedEndSector(v));
  const auto& choices = fileSystemChoices();
  const std::string shown = v.fileSystemText();
  for (size_t i = 0; i < choices.size(); ++i) {
    // Picks the first choice that begins with the volume's text, ignoring case; "fat32" selects
    // FAT32. If nothing matches, including an empty text, the earlier choice is kept.
    if (startsWithIgnoringCase(choices[i], shown)) {
      fileSystemChoice = static_cast<int>(i);
      break;
    }
  }
  changed();
}

void VolumeListPage::setCustomSettings(bool on) {
  customTicked = on && customEnabled;
  changed();
}

void VolumeListPage::setStartSector(const std::string& text) { startSectorText = digitsOf(text); }
void VolumeListPage::setEndSector(const std::string& text) { endSectorText = digitsOf(text); }

namespace {
std::string stepped(const std::string& text, int step) {
  const uint64_t value = fieldNumber(text).value_or(0);
  // The step is held between 0 and UINT64_MAX; any step not below zero adds one.
  if (step < 0) return std::to_string(value == 0 ? 0 : value - 1);
  return std::to_string(value == UINT64_MAX ? value : value + 1);
}
}  // namespace

void VolumeListPage::stepStartSector(int step) {
  startSectorText = stepped(startSectorText, step);
  changed();
}

void VolumeListPage::stepEndSector(int step) {
  endSectorText = stepped(endSectorText, step);
  changed();
}

void VolumeListPage::chooseFileSystem(int choice) {
  // A choice out of range becomes -1, which means the volume's own kind is kept.
  fileSystemChoice = choice >= 0 && choice < static_cast<int>(fileSystemChoices().size()) ? choice : -1;
}

void VolumeListPage::addCustomVolume() {
  if (busy()) return;
  Volume custom;
  custom.label = texts::kCustomFileSystem;
  // Taken before the push, so the index is the volume's position in records_.
  custom.index = static_cast<int>(records_.size());
  records_.push_back(custom);
  customEnabled = true;
  customTicked = true;
  const VolumeRow row{custom, std::to_string(custom.index)};
  // After a sweep the newest row goes first, as found volumes were listed.
  size_t at = rows.size();
  if (state().scan.advanced) {
    rows.insert(rows.begin(), row);
    at = 0;
  } else {
    rows.push_back(row);
  }
  // selectRow fills the sector fields from the blank volume, so they are set back to 0 straight
  // after.
  selectRow(at);
  startSectorText = "0";
  endSectorText = "0";
  changed();
}

void VolumeListPage::filterEntries() {
  if (busy()) return;
  rows = filteredRows(records_);
  // Filtered rows change positions, so the old selection would point at the wrong volume.
  selectedRow.reset();
  changed();
}

// Expects a valid selectedRow, which next checks first.
std::optional<Volume> VolumeListPage::chosenVolume() {
  Volume volume = rows[*selectedRow].volume;
  if (!customTicked) return volume;
  const uint64_t start = fieldNumber(startSectorText).value_or(0);
  const uint64_t end = fieldNumber(endSectorText).value_or(0);
  const uint64_t diskSize = state().session.isOpen() ? state().session.facts().virtualSize : 0;
  // The fields count the disk's own sectors, 512 or 4096 bytes.
  const uint64_t unit = state().session.isOpen() ? state().session.wholeDisk().sectorSize() : 512;
  // The first test keeps start*unit from overflowing; with a 1000000-byte disk and 512-byte
  // sectors, start 1954 is past 1953 sectors and is refused.
  if (state().session.isOpen() && (start > diskSize / unit || start * unit >= diskSize)) {
    host().showMessage(Severity::Information, "The start sector " + std::to_string(start) +
                                                  " lies past the end of the disk (" +
                                                  std::to_string(diskSize / unit) + " sectors).");
    return std::nullopt;
  }
  std::optional<uint64_t> size;
  // The size is set only for a range that goes forward and cannot overflow: start 2048 and end
  // 4095 give 2048*512 = 1048576 bytes; otherwise no size is passed.
  if (start < end && end - start < UINT64_MAX / unit) size = (end - start + 1) * unit;
  FileSystemKind kind = volume.kind;
  if (fileSystemChoice >= 0) {
    if (const auto chosen = fileSystemFromChoice(fileSystemChoices()[static_cast<size_t>(fileSystemChoice)]))
      kind = *chosen;
  }
  Volume corrected = state().session.customVolume(start, kind, size);
  // The corrected volume keeps the row's index, and its label too when no kind is known.
  corrected.index = volume.index;
  if (kind == FileSystemKind::Unknown) corrected.label = volume.label;
  return corrected;
}

void VolumeListPage::next() {
  if (busy()) return;
  if (!selectedRow || *selectedRow >= rows.size()) {
    host().showMessage(Severity::Information, texts::kSelectValidVolume);
    return;
  }
  const std::optional<Volume> volume = chosenVolume();
  if (!volume) return;
  // RAW is checked before the unknown test, so an unknown volume can still go to raw recovery.
  const bool raw = customTicked && fileSystemChoice >= 0 &&
                   fileSystemChoices()[static_cast<size_t>(fileSystemChoice)] == "RAW";
  if (raw) {
    state().volume = *volume;
    wizard().open<RawRecoveryPage>();
    return;
  }
  // Only a volume that has no kind and whose text reads "unknown" in any case is stopped here.
  if (volume->kind == FileSystemKind::Unknown && sameIgnoringCase(volume->fileSystemText(), "unknown")) {
    host().showMessage(Severity::Information, texts::kUnknownVolume);
    return;
  }
  state().volume = *volume;
  wizard().open<RecoveryModePage>();
}

}  // namespace brindle::pages
