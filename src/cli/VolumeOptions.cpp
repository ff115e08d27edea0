#include "cli/VolumeOptions.h"

#include <map>

namespace brindle::cli {

void addScanOptions(CLI::App* sub, ScanSettings& scan) {
  sub->add_flag("--gpt", scan.gpt, "Read the GPT (a protective MBR is read as GPT in any case)");
  auto* advanced = sub->add_flag("--advanced", scan.advanced, "Sweep the disk for boot records");
  sub->add_flag("--no-skip", scan.noSkip, "Do not jump over the volumes the sweep finds")->needs(advanced);
  sub->add_option("--sweep-from", scan.sweepFrom, "First sector of the sweep")->needs(advanced)->check(CLI::NonNegativeNumber);
  sub->add_option("--sweep-to", scan.sweepTo, "Last sector of the sweep")->needs(advanced)->check(CLI::NonNegativeNumber);
}

void addVolumeOptions(CLI::App* sub, VolumeChoice& choice) {
  addScanOptions(sub, choice.scan);
  auto* which = sub->add_option_group("VOL", "The volume: --volume N or --at SECTOR");
  which->add_option("--volume", choice.volume, "Volume number, as `volumes` lists them")->check(CLI::NonNegativeNumber);
  auto* at = which->add_option("--at", choice.at, "Start sector of a custom volume (needs --fs)");
  which->require_option(1);
  auto* fs = sub->add_option("--fs", choice.fs, "Treat the file system as NTFS, FAT12, FAT16, FAT32, FAT64, EXTX or HFS+")
                 ->check([](const std::string& v) {
                   return treatFileSystemAs(v) ? std::string() : "unknown file system " + v;
                 });
  sub->add_option("--size-mb", choice.sizeMb, "Size of a custom volume in MB (measured when not given)")->needs(at);
  at->needs(fs);
}

bool openAndScan(CBrindleApp& app, const std::string& disk, const ScanSettings& scan, const GlobalOptions& options,
                 MessageSink& messages, std::vector<VolumeRecord>& records) {
  applyOverrides(options, app);
  if (!app.openReader(disk, messages)) return false;
  installInterruptHandler();
  TerminalProgressSink progress(options.quiet);
  records = scanVolumes(*app.currentReader, app.totalSectors, scan, progress, interruptFlag());
  return true;
}

std::optional<VolumeRecord> chooseVolume(CBrindleApp& app, const std::string& disk, const VolumeChoice& choice,
                                         const GlobalOptions& options, MessageSink& messages) {
  const auto forced = choice.fs.empty() ? std::nullopt : treatFileSystemAs(choice.fs);
  if (choice.at) {
    applyOverrides(options, app);
    if (!app.openReader(disk, messages)) return std::nullopt;
    return customVolume(*app.currentReader, *choice.at, *forced, choice.sizeMb);
  }
  std::vector<VolumeRecord> records;
  if (!openAndScan(app, disk, choice.scan, options, messages, records)) return std::nullopt;
  const auto n = static_cast<size_t>(choice.volume.value_or(0));
  if (n >= records.size()) {
    messages.message("no volume " + std::to_string(n) + " on this disk (" + std::to_string(records.size()) +
                     " found)");
    return std::nullopt;
  }
  VolumeRecord chosen = records[n];
  if (forced) chosen.fileSystem = *forced;
  return chosen;
}

void addModeOptions(CLI::App* sub, ParseSettings& settings) {
  static const std::map<std::string, ParseMode> kModes = {
      {"standard", ParseMode::Standard}, {"advanced", ParseMode::Advanced}, {"deep", ParseMode::Deep}};
  sub->add_option("--mode", settings.mode, "standard, advanced or deep")
      ->transform(CLI::CheckedTransformer(kModes, CLI::ignore_case));
  sub->add_option("--candidate", settings.candidate, "Advanced: the structure candidate, 0-based as `candidates` lists them")
      ->check(CLI::NonNegativeNumber);
  sub->add_option("--heap", settings.heap, "Advanced, exFAT: the cluster-heap candidate, 0-based")->check(CLI::NonNegativeNumber);
  sub->add_option("--cluster-sectors", settings.clusterSectors, "Advanced: sectors per cluster to assume")
      ->check(CLI::NonNegativeNumber);
  sub->add_option("--max", settings.maxCandidates, "Advanced: the most candidates to look for (default 3)");
  sub->add_flag("--formatted", settings.driveFormatted, "The volume was formatted (FAT, exFAT)");
}

std::unique_ptr<ParsedVolume> parseRecord(CBrindleApp& app, const VolumeRecord& record, ParseSettings settings,
                                          const GlobalOptions& options, MessageSink& messages) {
  TerminalProgressSink progress(options.quiet);
  NullTreeSink tree;
  settings.rootFolderName = app.rootFolderName;
  return parseVolume(*app.currentReader, record, settings, progress, tree, interruptFlag(), messages);
}

std::unique_ptr<OpenedVolume> openParsedVolume(const std::string& disk, const VolumeChoice& choice,
                                               const ParseSettings& settings, const GlobalOptions& options,
                                               MessageSink& messages) {
  auto o = std::make_unique<OpenedVolume>();
  const auto record = chooseVolume(o->app, disk, choice, options, messages);
  if (!record) return nullptr;
  o->record = *record;
  o->volume = parseRecord(o->app, *record, settings, options, messages);
  if (!o->volume) return nullptr;
  return o;
}

}  // namespace brindle::cli
