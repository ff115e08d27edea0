// The registry of file systems: which driver parses a volume of each kind.
// A new file system is its folder under fs/ plus one line in FileSystems.cpp.
#pragma once

#include "browse/FileSystem.h"

namespace brindle {

// The driver for a kind, or nullptr when no file system here parses it.
const FileSystemDriver* fileSystemDriver(FileSystemKind kind);

// Parses `volume` through `view` with the driver of its kind; Failed, with
// the reason, for a kind no driver parses.
ParseOutput parseVolume(const VolumeView& view, const Volume& volume, const ParseSettings& settings, Job& job);

// What the advanced options page lists for the volume.
CandidateOutput findCandidates(const VolumeView& view, const Volume& volume, int maximum, Job& job);

}  // namespace brindle
