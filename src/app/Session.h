// The state every page and command shares, and the one place that drives the
// engines: it opens a container (read-only), scans it for volumes, adds a
// custom volume, lists the advanced mode's candidates, parses a volume in a
// mode, saves a selection, carves and exports. The command line is a thin
// layer over it, as the wizard's pages are.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "app/ImageExport.h"
#include "base/Job.h"
#include "browse/FileSystem.h"
#include "browse/SelectionSaver.h"
#include "disk/VhdxReader.h"
#include "disk/VolumeView.h"
#include "raw/Carver.h"
#include "volumes/Volume.h"
#include "volumes/VolumeScanner.h"

namespace brindle {

class Session {
 public:
  // Opens the container with the user's geometry in place of the container's
  // where given; what was open before is let go (a parsed volume keeps its
  // own hold on its disk). False, with the reason given to `messages`, when
  // it cannot be read as a VHDX.
  //
  // A differencing disk whose parent cannot be found cannot be read: it is
  // refused with the places looked for, unless it is opened only to be
  // described (`info`), when missingParent() says it.
  enum class Purpose { Reading, Describing };
  bool open(const std::filesystem::path& path, const GeometryOverrides& overrides, MessageSink& messages,
            Purpose purpose = Purpose::Reading);
  // Why the open disk cannot be read whole (a parent not found), or an empty text.
  std::string missingParent() const;
  void close();
  bool isOpen() const { return disk_ != nullptr; }
  const std::filesystem::path& containerPath() const { return path_; }
  const VhdxReader::Facts& facts() const;
  // Damage met while opening and worked around (a backup region table used).
  std::vector<Diagnostic> openDiagnostics() const;
  // Every block the container stores lies past its end: the disk reads as
  // nothing but failures.
  bool nothingReadable() const;
  // The whole virtual disk.
  VolumeView wholeDisk() const;

  // The volume list: replaced by each scan (volumes are handed to onFound
  // as they are found), extended by custom volumes.
  JobResult scanVolumes(const ScanSettings& settings, Job& job, VolumeScanner::FoundCallback onFound = {});
  const std::vector<Volume>& volumes() const { return volumes_; }
  // A custom volume as "Add Custom Volume" makes one: measured from its boot
  // sector or superblock when no size is given, else to the disk's end.
  Volume customVolume(uint64_t startSector, FileSystemKind kind, std::optional<uint64_t> sizeBytes = {}) const;
  // Appends a volume to the list; returns its row.
  size_t addVolume(Volume volume);
  // The stretch of the disk a volume covers.
  VolumeView viewOf(const Volume& volume) const;

  CandidateOutput findCandidates(const Volume& volume, int maximum, Job& job) const;
  ParseOutput parse(const Volume& volume, const ParseSettings& settings, Job& job) const;
  SaveSummary saveSelection(const ParsedVolume& volume, const std::vector<Selected>& selection,
                            const SaveOptions& options, Job& job) const;
  JobResult carve(const Volume& volume, Carver& carver, Job& job) const;
  // What the volume's file system says is free, for a carve of free space
  // only: its detected file system parsed in the standard mode, then its
  // allocation bitmap or table read. nullopt, with the reason in `why`,
  // when there is none to read (or the job was stopped).
  std::optional<AllocationMap> freeSpaceOf(const Volume& volume, Job& job, std::string& why) const;
  ExportResult exportImage(const std::filesystem::path& imagePath, Job& job) const;

 private:
  std::shared_ptr<const VhdxReader> disk_;
  std::filesystem::path path_;
  std::vector<Volume> volumes_;
};

}  // namespace brindle
