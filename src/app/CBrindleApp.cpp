/*
 * Keeps the application's shared disk reader and the single-instance lock. openReader always drops
 * the old reader first, so a failed open leaves no reader and totalSectors at zero. overrides
 * gathers the three override fields in the order GeometryOverrides takes them.
 */
#include "app/CBrindleApp.h"

#include "app/AppTexts.h"
#include "disk/FileReadSeekVHDX.h"

namespace brindle {

bool CBrindleApp::initInstance(MessageSink& messages) {
  rootFolderName = texts::kRootFolderName;
  if (!instanceLock_.acquire(texts::kInstanceMutexName)) {
    messages.message(texts::kAnotherInstance);
    return false;
  }
  return true;
}

GeometryOverrides CBrindleApp::overrides() const {
  return GeometryOverrides{diskSizeOverride, blockSizeOverride, logicalSectorSizeOverride};
}

bool CBrindleApp::openReader(const std::filesystem::path& path, MessageSink& messages) {
  releaseReader();
  auto reader = std::make_unique<FileReadSeekVHDX>(&messages);
  uint64_t sectors = 0;
  // The reader reports its own failure through the sink passed to its constructor, so nothing is
  // added here.
  if (!reader->open(path, overrides(), sectors)) return false;
  totalSectors = sectors;
  currentReader = std::move(reader);
  return true;
}

void CBrindleApp::releaseReader() {
  currentReader.reset();
  totalSectors = 0;
}

}  // namespace brindle
