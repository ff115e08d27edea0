// Export of the whole virtual disk into one flat image file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/Job.h"
#include "disk/DiskReader.h"

namespace brindle {

// folder + name + ".img" for a container path holding '/', else
// folder + "Recovered_diskimg.img"; a free name gets a number in front
// ("1disk.vhdx.img", "2disk.vhdx.img", ...).
std::filesystem::path chooseImagePath(const std::filesystem::path& folder, const std::string& containerPath);

enum class ExportOutcome {
  Saved,          // every byte written
  Stopped,        // the stop flag ended it; the image holds what was written
  WriteFailed,    // the image could not be written further; partial image kept
  NoSpace,        // refused before any file was created
  CannotCreate,   // the image could not be created
  OpenFailed,     // the container could not be opened
};
// "saved", "stopped", "write-failed", "no-space", "cannot-create", "open-failed"
const char* exportOutcomeName(ExportOutcome outcome);

struct ExportResult {
  ExportOutcome outcome = ExportOutcome::OpenFailed;
  uint64_t imageSize = 0;        // bytes the complete image has
  uint64_t bytesWritten = 0;     // bytes of the image that were produced
  uint64_t unreadableBytes = 0;  // stretches the container could not supply, saved as zeros
};

inline constexpr uint64_t kExportChunk = 5242880;  // 5 MiB per step

// Writes the virtual disk into `imagePath`, reading it through `disk` (which
// stays open for whoever else uses it). Progress by bytes, with the
// "... MB of ... MB or ... GB of ... GB Saved" text; a stop ends it after
// the current step.
ExportResult exportDiskImage(const DiskReader& disk, const std::filesystem::path& imagePath, Job& job);

// "%lld MB of %lld MB or %Lf GB of %Lf GB Saved"
std::string exportProgressText(uint64_t written, uint64_t total);

}  // namespace brindle
