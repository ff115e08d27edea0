/*
 * Routes a volume to the driver of its file system. fileSystemDriver asks each of five drivers, in
 * fixed order, whether it parses the kind and returns the first that does. parseVolume and
 * findCandidates fail the job with a reason when no driver claims the kind.
 */
#include "app/FileSystems.h"

#include "fs/exfat/ExfatDriver.h"
#include "fs/ext/ExtDriver.h"
#include "fs/fat/FatDriver.h"
#include "fs/hfsplus/HfsPlusDriver.h"
#include "fs/ntfs/NtfsDriver.h"

namespace brindle {

const FileSystemDriver* fileSystemDriver(FileSystemKind kind) {
  // The array is built on the first call. If two drivers accepted one kind, the earlier entry
  // would win.
  static const FileSystemDriver* const kDrivers[] = {
      &ntfsDriver(),
      &fatDriver(),
      &exfatDriver(),
      &extDriver(),
      &hfsPlusDriver(),
  };
  for (const FileSystemDriver* d : kDrivers)
    if (d->parses(kind)) return d;
  return nullptr;
}

namespace {
std::string cannotParse(const Volume& volume) {
  // Only an unknown kind with an empty label gets the short text; every other case names the file
  // system through fileSystemText.
  if (volume.kind == FileSystemKind::Unknown && volume.label.empty()) return "can not parse unknown volume";
  return "volumes of file system " + volume.fileSystemText() + " cannot be parsed by this build";
}
}  // namespace

ParseOutput parseVolume(const VolumeView& view, const Volume& volume, const ParseSettings& settings, Job& job) {
  const FileSystemDriver* driver = fileSystemDriver(volume.kind);
  if (!driver) return {job.fail(cannotParse(volume)), nullptr};
  return driver->parse(view, volume, settings, job);
}

CandidateOutput findCandidates(const VolumeView& view, const Volume& volume, int maximum, Job& job) {
  const FileSystemDriver* driver = fileSystemDriver(volume.kind);
  if (!driver)
    return {job.fail("volumes of file system " + volume.fileSystemText() + " have no advanced mode in this build"), {}};
  return driver->candidates(view, volume, maximum, job);
}

}  // namespace brindle
