// What the wizard's pages hand on to each other: the container, the user's
// geometry, the scan settings, the chosen volume and mode. Pages read what
// earlier pages wrote here instead of reaching back through each other.
#pragma once

#include <filesystem>
#include <optional>

#include "app/Session.h"
#include "browse/FileSystem.h"
#include "disk/VhdxReader.h"
#include "volumes/Volume.h"
#include "volumes/VolumeScanner.h"

namespace brindle::pages {

struct WizardState {
  // The open container and its volume list. Only one page's worker uses it
  // at a time, and the interface thread leaves it alone meanwhile.
  Session session;
  std::filesystem::path containerPath;  // the input page's choice
  GeometryOverrides overrides;          // the input page's three fields
  ScanSettings scan;                    // the scan-mode page's choice
  std::optional<Volume> volume;         // the volume list's choice
  ParseSettings parse;                  // mode, candidate choices, maximum count, formatted drive
};

}  // namespace brindle::pages
