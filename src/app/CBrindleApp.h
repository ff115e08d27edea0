// The state the wizard's pages and engines share, owned by one application
// object. The reader is owned here and lent to every scanner and parser.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "app/SingleInstanceLock.h"
#include "disk/readWriteInterface.h"
#include "fs/common/Sinks.h"

namespace brindle {

class CBrindleApp {
 public:
  std::unique_ptr<readWriteInterface> currentReader;
  uint64_t totalSectors = 0;
  int32_t currentPageId = 0;
  uint64_t diskSizeOverride = 0;          // bytes
  uint32_t blockSizeOverride = 0;         // bytes
  uint32_t logicalSectorSizeOverride = 0; // bytes
  bool driveFormatted = false;
  std::string rootFolderName;             // set at start-up

  // The GUI's start-up: sets the root folder name and refuses a second
  // instance with "Another instance of application is already running".
  // The command line and the tests never call it, so several may run at once.
  bool initInstance(MessageSink& messages);

  GeometryOverrides overrides() const;

  // Destroys the current reader, opens a new VHDX reader on `path` with the
  // overrides in force and makes it current. On failure currentReader stays
  // empty (the reader has reported why).
  bool openReader(const std::filesystem::path& path, MessageSink& messages);

  // Destroys the reader and forgets the disk's size.
  void releaseReader();

 private:
  SingleInstanceLock instanceLock_;
};

}  // namespace brindle
