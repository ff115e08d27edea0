/*
 * Keeps one opened VHDX reader, its path and the volume list, and routes each operation through
 * that reader. Each per-volume operation wraps the volume's byte range of the shared reader in a
 * VolumeView. Operations that need a disk fail the job when none is open. freeSpaceOf chains a
 * default parse with the allocation read and turns each failure into a reason text.
 */
#include "app/Session.h"

#include "app/FileSystems.h"

namespace brindle {

bool Session::open(const std::filesystem::path& path, const GeometryOverrides& overrides, MessageSink& messages,
                   Purpose purpose) {
  // Closing first means a refused open leaves the session empty rather than still on the previous
  // container.
  close();
  std::shared_ptr<const VhdxReader> disk = VhdxReader::open(path, overrides, messages);
  if (!disk) return false;
  // A missing parent blocks only Reading; a Describing open keeps the disk so missingParent() can
  // report it.
  if (purpose == Purpose::Reading && !disk->missingParent().empty()) {
    messages.error(disk->missingParent());
    return false;
  }
  disk_ = std::move(disk);
  path_ = path;
  return true;
}

std::string Session::missingParent() const { return disk_ ? disk_->missingParent() : std::string(); }

void Session::close() {
  disk_.reset();
  path_.clear();
  volumes_.clear();
}

const VhdxReader::Facts& Session::facts() const {
  // A default Facts returned by reference when nothing is open, so the caller gets a valid object
  // either way.
  static const VhdxReader::Facts kNone;
  return disk_ ? disk_->facts() : kNone;
}

std::vector<Diagnostic> Session::openDiagnostics() const {
  std::vector<Diagnostic> out;
  if (disk_) out = disk_->facts().diagnostics;
  if (disk_ && disk_->facts().usedBackupRegionTable)
    out.push_back({Severity::Warning, "the container's region table is damaged; its backup copy was used"});
  if (disk_ && !disk_->facts().itemsByGuid)
    out.push_back({Severity::Warning, "the container's metadata table is damaged; its items were taken by position"});
  // The wording switches when every stored block is unreadable: 5 of 5 gives "none of the disk's 5
  // stored blocks", while 2 of 5 gives "2 of the disk's 5".
  if (const uint64_t unreadable = disk_ ? disk_->unreadableBlocks() : 0; unreadable > 0) {
    const uint64_t stored = disk_->presentBlocks();
    out.push_back({Severity::Warning,
                   unreadable == stored
                       ? "none of the disk's " + std::to_string(stored) +
                             " stored blocks can be read: the block table places them all past the end of the "
                             "container (a truncated file?)"
                       : std::to_string(unreadable) + " of the disk's " + std::to_string(stored) +
                             " stored blocks cannot be read: the block table places them past the end of the "
                             "container (a truncated file?)"});
  }
  return out;
}

bool Session::nothingReadable() const {
  // A disk that stores no blocks does not count as unreadable: presentBlocks() must be above zero.
  return disk_ && disk_->presentBlocks() > 0 && disk_->unreadableBlocks() == disk_->presentBlocks();
}

VolumeView Session::wholeDisk() const { return VolumeView(disk_); }

JobResult Session::scanVolumes(const ScanSettings& settings, Job& job, VolumeScanner::FoundCallback onFound) {
  if (!disk_) return job.fail("no container is open");
  volumes_ = brindle::scanVolumes(wholeDisk(), settings, job, std::move(onFound));
  return job.finish();
}

Volume Session::customVolume(uint64_t startSector, FileSystemKind kind, std::optional<uint64_t> sizeBytes) const {
  return brindle::customVolume(wholeDisk(), startSector, kind, sizeBytes);
}

size_t Session::addVolume(Volume volume) {
  // The index is the list size before the push, so it equals the returned row; with three volumes,
  // the new one gets 3.
  volume.index = static_cast<int>(volumes_.size());
  volumes_.push_back(std::move(volume));
  return volumes_.size() - 1;
}

VolumeView Session::viewOf(const Volume& volume) const {
  return VolumeView(disk_, volume.startByte, volume.sizeBytes);
}

CandidateOutput Session::findCandidates(const Volume& volume, int maximum, Job& job) const {
  return brindle::findCandidates(viewOf(volume), volume, maximum, job);
}

ParseOutput Session::parse(const Volume& volume, const ParseSettings& settings, Job& job) const {
  if (!disk_) return {job.fail("no container is open"), nullptr};
  return parseVolume(viewOf(volume), volume, settings, job);
}

SaveSummary Session::saveSelection(const ParsedVolume& volume, const std::vector<Selected>& selection,
                                   const SaveOptions& options, Job& job) const {
  SelectionSaver saver(volume.model(), job);
  return saver.save(selection, options);
}

JobResult Session::carve(const Volume& volume, Carver& carver, Job& job) const {
  if (!disk_) return job.fail("no container is open");
  return carver.carve(viewOf(volume), job);
}

std::optional<AllocationMap> Session::freeSpaceOf(const Volume& volume, Job& job, std::string& why) const {
  const std::string name = fileSystemName(volume.kind);
  if (volume.kind == FileSystemKind::Unknown) {
    why = "the volume has no file system to tell its free space";
    return std::nullopt;
  }
  // A parse failure's text is carried into `why`.
  const ParseOutput parsed = parse(volume, ParseSettings{}, job);
  if (!parsed.volume) {
    why = "the " + name + " volume cannot be read: " + parsed.result.failure;
    return std::nullopt;
  }
  auto map = parsed.volume->allocation(job);
  // The stop is tested before the map, so a stopped job yields nullopt and "stopped" even if a map
  // came back.
  if (job.stopSeen()) {
    why = "stopped";
    return std::nullopt;
  }
  if (!map) why = "the " + name + " volume's allocation map cannot be read";
  return map;
}

ExportResult Session::exportImage(const std::filesystem::path& imagePath, Job& job) const {
  if (!disk_) {
    job.error("no container is open");
    // A default ExportResult, whose outcome is OpenFailed.
    return {};
  }
  return exportDiskImage(*disk_, imagePath, job);
}

}  // namespace brindle
