// The scan options and the volume selection that every volume command takes:
//   SCAN = [--gpt] [--advanced [--no-skip] [--sweep-from S] [--sweep-to S]]
//   VOL  = --volume N [SCAN] [--fs NAME] | --at SECTOR --fs NAME [--size-mb M]
//   MODE = [--mode standard|advanced|deep] [--candidate I] [--heap I] [--cluster-sectors S] [--max K] [--formatted]
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "cli/CliSupport.h"

namespace brindle::cli {

struct VolumeChoice {
  ScanSettings scan;
  std::optional<int64_t> volume;   // index into the scan's list
  std::optional<uint64_t> at;      // start sector of a custom volume
  std::string fs;                  // forced file system ("Treat file system as")
  std::optional<uint64_t> sizeMb;  // size of a custom volume
  bool wholeDisk = false;          // the whole virtual disk as one volume (carve)
};

void addScanOptions(CLI::App* sub, ScanSettings& scan);
// `wholeDisk`: --whole-disk is a third way to name the volume.
void addVolumeOptions(CLI::App* sub, VolumeChoice& choice, bool wholeDisk = false);
void addModeOptions(CLI::App* sub, ParseSettings& settings);

// Opens the container; says why on stderr when it cannot. Ctrl-C is taken
// from here on.
bool openSession(Session& session, const std::string& disk, const GlobalOptions& options);

// Scans the open container, printing the scan's diagnostics.
bool scan(Session& session, const ScanSettings& settings, const GlobalOptions& options);

// Opens the disk and picks the volume; says why on stderr when it cannot.
std::optional<Volume> chooseVolume(Session& session, const std::string& disk, const VolumeChoice& choice,
                                   const GlobalOptions& options);

// The chosen volume, parsed, with the session that owns its disk.
struct OpenedVolume {
  Session session;
  Volume volume;
  std::unique_ptr<ParsedVolume> parsed;
  JobResult result;  // the parse's: Completed or Stopped
  const BrowseModel& model() const { return parsed->model(); }
};
std::unique_ptr<OpenedVolume> openParsedVolume(const std::string& disk, const VolumeChoice& choice,
                                               const ParseSettings& settings, const GlobalOptions& options);

// Parses one volume of an open session, its progress on the terminal; the
// failure, if any, on stderr unless `why` takes it.
ParseOutput parseChosen(const Session& session, const Volume& volume, const ParseSettings& settings,
                        const GlobalOptions& options, std::string* why = nullptr);

}  // namespace brindle::cli
