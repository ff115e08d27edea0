// The scan options and the volume selection that every volume command takes:
//   SCAN = [--gpt] [--advanced [--no-skip] [--sweep-from S] [--sweep-to S]]
//   VOL  = --volume N [SCAN] [--fs NAME] | --at SECTOR --fs NAME [--size-mb M]
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "browse/ParsedVolume.h"
#include "cli/CliSupport.h"
#include "volumes/VolumeSelection.h"

namespace brindle::cli {

struct VolumeChoice {
  ScanSettings scan;
  std::optional<int64_t> volume;   // index into the scan's list
  std::optional<uint64_t> at;      // start sector of a custom volume
  std::string fs;                  // forced file system ("Treat file system as")
  std::optional<uint64_t> sizeMb;  // size of a custom volume
};

void addScanOptions(CLI::App* sub, ScanSettings& scan);
void addVolumeOptions(CLI::App* sub, VolumeChoice& choice);
// MODE = [--mode standard|advanced|deep] [--candidate I] [--heap I] [--cluster-sectors S] [--max K] [--formatted]
void addModeOptions(CLI::App* sub, ParseSettings& settings);

// Opens the disk as app's current reader and runs the scan.
bool openAndScan(CBrindleApp& app, const std::string& disk, const ScanSettings& scan, const GlobalOptions& options,
                 MessageSink& messages, std::vector<VolumeRecord>& records);

// Opens the disk and picks the volume; says why on stderr when it cannot.
std::optional<VolumeRecord> chooseVolume(CBrindleApp& app, const std::string& disk, const VolumeChoice& choice,
                                         const GlobalOptions& options, MessageSink& messages);

// The chosen volume, parsed, with the application that owns its reader.
struct OpenedVolume {
  CBrindleApp app;
  VolumeRecord record;
  std::unique_ptr<ParsedVolume> volume;
};
std::unique_ptr<OpenedVolume> openParsedVolume(const std::string& disk, const VolumeChoice& choice,
                                               const ParseSettings& settings, const GlobalOptions& options,
                                               MessageSink& messages);

// Parses one volume record of an open disk (its progress on the terminal).
std::unique_ptr<ParsedVolume> parseRecord(CBrindleApp& app, const VolumeRecord& record, ParseSettings settings,
                                          const GlobalOptions& options, MessageSink& messages);

}  // namespace brindle::cli
