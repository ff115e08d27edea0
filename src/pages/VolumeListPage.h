// The third page: opens the virtual disk afresh, runs the scan the previous
// page chose (on the worker, with the sweep's volumes listed as they are
// found), and lets the user pick a volume, correct it by hand (start and end
// sector, the file system to assume, or RAW for signature recovery), add a
// volume of their own, or filter the list.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pages/Page.h"

namespace brindle::pages {

struct VolumeRow {
  Volume volume;
  std::string number;  // the VOLUME column
  // The four columns: VOLUME, FILE_SYSTEM, VOLUME_SIZE, START_SECTOR.
  std::string column(int c) const;
};

class VolumeListPage final : public Page {
 public:
  explicit VolumeListPage(Wizard& wizard);
  std::string title() const override;
  void opened() override;

  // "Treat file system as": EXTX, FAT16, FAT32, FAT64, HFS+, NTFS, RAW.
  static const std::vector<std::string>& fileSystemChoices();
  static constexpr const char* kColumns[4] = {"VOLUME", "FILE_SYSTEM", "VOLUME_SIZE", "START_SECTOR"};

  // A row was chosen: its number, start and end sector fill the custom
  // settings, and its file system the "Treat file system as" choice.
  void selectRow(size_t row);
  void setCustomSettings(bool on);
  void setStartSector(const std::string& text);
  void setEndSector(const std::string& text);
  // The up and down arrows of the two sector fields: +1 or -1, never below 0.
  void stepStartSector(int step);
  void stepEndSector(int step);
  void chooseFileSystem(int choice);  // -1: none
  void addCustomVolume();
  // Keeps the volumes that start one sector after the volume before them.
  void filterEntries();
  void next() override;

  bool customGroupEnabled() const { return customTicked && customEnabled && !busy(); }
  bool addCustomEnabled() const { return addCustomAllowed && !busy(); }
  bool filterEnabled() const { return filterAllowed && !busy(); }

  std::vector<VolumeRow> rows;
  std::optional<size_t> selectedRow;
  bool customEnabled = false;  // the check box itself
  bool customTicked = false;
  std::string selectedVolumeText;
  std::string startSectorText;
  std::string endSectorText;
  int fileSystemChoice = -1;
  bool addCustomAllowed = false;
  bool filterAllowed = false;

 private:
  void scanFinished(const JobResult& result);
  // The volume Next hands on, with the custom settings applied.
  std::optional<Volume> chosenVolume();

  std::vector<Volume> records_;  // every volume found or added, in order
};

// The rows Filter Entries keeps: each volume (the first never) that starts
// one sector after the volume before it, the last kept first, numbered by
// its place in the list.
std::vector<VolumeRow> filteredRows(const std::vector<Volume>& records);

// The end sector a row suggests: the last sector of the volume (in the
// disk's logical sectors, as its start is counted), or
// 0 for a volume of no known size.
uint64_t suggestedEndSector(const Volume& volume);

}  // namespace brindle::pages
