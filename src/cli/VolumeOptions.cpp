/*
 * Puts the scan, volume-selection and parse-mode options on a CLI11 subcommand, then turns the
 * parsed choices into a volume. openSession opens the container. chooseVolume either builds a
 * custom volume from --whole-disk or --at, or scans and picks an entry from the scan's list.
 * parseChosen then parses that volume under a terminal job. openParsedVolume runs these steps in
 * order and keeps the Session, the Volume and the parse result together in one OpenedVolume.
 * Errors are written to stderr, and callers see them as nullopt, nullptr or a failed result.
 */
#include "cli/VolumeOptions.h"

#include <map>

namespace brindle::cli {

namespace {
// A count or a position: a whole number of 0 or more, said plainly when not.
const CLI::Validator kWholeNumber(
    [](std::string& text) -> std::string {
      // Parsing into a signed 64-bit value lets a minus sign reach the range test: "-3" gets the
      // message below, while "7" returns an empty string, which CLI11 takes as valid. Text above
      // the int64 range fails the cast and is refused too.
      int64_t value = 0;
      if (CLI::detail::lexical_cast(text, value) && value >= 0) return {};
      return "must be a whole number of 0 or more, not " + text;
    },
    "");
}  // namespace

void addScanOptions(CLI::App* sub, ScanSettings& scan) {
  sub->add_flag("--gpt", scan.gpt, "Read the GPT (a protective MBR is read as GPT in any case)");
  auto* advanced = sub->add_flag("--advanced", scan.advanced, "Sweep the disk for boot records");
  // These three only shape the sweep, so each needs --advanced; giving one without it is a parse
  // error from CLI11.
  sub->add_flag("--no-skip", scan.noSkip, "Do not jump over the volumes the sweep finds")->needs(advanced);
  sub->add_option("--sweep-from", scan.sweepFrom, "First sector of the sweep (in the disk's logical sectors)")->needs(advanced)->check(kWholeNumber);
  sub->add_option("--sweep-to", scan.sweepTo, "Last sector of the sweep (in the disk's logical sectors)")->needs(advanced)->check(kWholeNumber);
}

void addVolumeOptions(CLI::App* sub, VolumeChoice& choice, bool wholeDisk) {
  addScanOptions(sub, choice.scan);
  // require_option(1) below makes exactly one member of this group mandatory, so giving both
  // --volume 2 and --at 100, or neither, is refused.
  auto* which = sub->add_option_group(
      "VOL", wholeDisk ? "The volume: --volume N, --at SECTOR or --whole-disk" : "The volume: --volume N or --at SECTOR");
  if (wholeDisk)
    which->add_flag("--whole-disk", choice.wholeDisk,
                    "The whole virtual disk, as for a disk whose partition table and boot records are gone");
  which->add_option("--volume", choice.volume, "Volume number, as `volumes` lists them")->check(kWholeNumber);
  auto* at = which->add_option("--at", choice.at, "Start sector of a custom volume, in the disk's logical sectors (needs --fs)")->check(kWholeNumber);
  which->require_option(1);
  // --fs sits outside the group, so it can also retype a scanned volume picked with --volume; its
  // check lets through only names that fileSystemFromChoice recognises.
  auto* fs = sub->add_option("--fs", choice.fs, "Treat the file system as NTFS, FAT12, FAT16, FAT32, FAT64, EXTX or HFS+")
                 ->check([](const std::string& v) {
                   return fileSystemFromChoice(v) ? std::string() : "unknown file system " + v;
                 });
  // Without --size-mb, sizeBytes stays nullopt in chooseVolume.
  sub->add_option("--size-mb", choice.sizeMb, "Size of a custom volume in MB (measured when not given)")
      ->needs(at)
      ->check(kWholeNumber);
  // This is set once --fs exists: --at 2048 without --fs fails to parse.
  at->needs(fs);
}

void addModeOptions(CLI::App* sub, ParseSettings& settings) {
  // With ignore_case, "Deep" and "DEEP" map to ParseMode::Deep; any other word is rejected.
  static const std::map<std::string, ParseMode> kModes = {
      {"standard", ParseMode::Standard}, {"advanced", ParseMode::Advanced}, {"deep", ParseMode::Deep}};
  sub->add_option("--mode", settings.mode, "standard, advanced or deep")
      ->transform(CLI::CheckedTransformer(kModes, CLI::ignore_case));
  sub->add_option("--candidate", settings.candidate, "Advanced: the structure candidate, 0-based as `candidates` lists them")
      ->check(kWholeNumber);
  sub->add_option("--heap", settings.heap, "Advanced, exFAT: the cluster-heap candidate, 0-based")->check(kWholeNumber);
  sub->add_option("--cluster-sectors", settings.clusterSectors, "Advanced: sectors per cluster to assume")
      ->check(kWholeNumber);
  sub->add_option("--max", settings.maxCandidates, "Advanced: the most candidates to look for (default 3)");
  sub->add_flag("--formatted", settings.driveFormatted, "The volume was formatted (FAT, exFAT)");
}

bool openSession(Session& session, const std::string& disk, const GlobalOptions& options) {
  StderrMessageSink messages;
  // The interrupt handler and the open's diagnostics come only after a successful open.
  if (!session.open(disk, options.overrides(), messages)) return false;
  installInterruptHandler();
  printDiagnostics(session.openDiagnostics());
  return true;
}

bool scan(Session& session, const ScanSettings& settings, const GlobalOptions& options) {
  CliJob job(options);
  const JobResult r = session.scanVolumes(settings, job);
  // The job is finished before the diagnostics are printed, so they follow its progress output.
  job.done();
  printDiagnostics(r.diagnostics);
  // Only a failed scan returns false; a scan that finds no volumes still returns true.
  return !r.failed();
}

std::optional<Volume> chooseVolume(Session& session, const std::string& disk, const VolumeChoice& choice,
                                   const GlobalOptions& options) {
  if (!openSession(session, disk, options)) return std::nullopt;
  // --whole-disk gives one volume that starts at sector 0 and spans the whole virtual size, with
  // an unknown file system; no scan is made.
  if (choice.wholeDisk) return session.customVolume(0, FileSystemKind::Unknown, session.facts().virtualSize);
  // "Treat file system as": the options' check lets only known names through.
  const bool force = !choice.fs.empty();
  const FileSystemKind forced = force ? fileSystemFromChoice(choice.fs).value_or(FileSystemKind::Unknown)
                                      : FileSystemKind::Unknown;
  if (choice.at) {
    // --at counts the disk's own logical sectors, 512 or 4096 bytes.
    const uint64_t unit = session.wholeDisk().sectorSize();
    // Example: a 1 GiB disk with 4096-byte sectors has 262144 sectors, so --at 262143 is the last
    // one accepted.
    const uint64_t sectors = session.facts().virtualSize / unit;
    if (*choice.at >= sectors) {
      StderrMessageSink().error("sector " + std::to_string(*choice.at) + " is past the end of the disk (it has " +
                                std::to_string(sectors) + " sectors of " + std::to_string(unit) + " bytes)");
      return std::nullopt;
    }
    // Beyond the disk is cut to its end: a size too large to count is as good.
    const auto sizeBytes = choice.sizeMb ? std::optional<uint64_t>(std::min(*choice.sizeMb, UINT64_MAX >> 20) << 20)
                                         : std::nullopt;
    return session.customVolume(*choice.at, forced, sizeBytes);
  }
  // Only the --volume path scans. When --volume is absent, index 0 is used.
  if (!scan(session, choice.scan, options)) return std::nullopt;
  // kWholeNumber keeps --volume at 0 or more, so this cast does not wrap.
  const auto n = static_cast<size_t>(choice.volume.value_or(0));
  if (n >= session.volumes().size()) {
    StderrMessageSink().error("no volume " + std::to_string(n) + " on this disk (" +
                              std::to_string(session.volumes().size()) + " found)");
    return std::nullopt;
  }
  // This is a copy, so forcing the kind leaves the session's list as the scan found it.
  Volume chosen = session.volumes()[n];
  if (force) chosen.kind = forced;
  return chosen;
}

ParseOutput parseChosen(const Session& session, const Volume& volume, const ParseSettings& settings,
                        const GlobalOptions& options, std::string* why) {
  CliJob job(options);
  ParseOutput out = session.parse(volume, settings, job);
  job.done();
  printDiagnostics(out.result.diagnostics);
  if (out.result.failed()) {
    if (why)
      *why = out.result.failure;
    else
      StderrMessageSink().error(out.result.failure);
  }
  // out is returned even on failure; callers decide from out.volume and out.result.
  return out;
}

std::unique_ptr<OpenedVolume> openParsedVolume(const std::string& disk, const VolumeChoice& choice,
                                               const ParseSettings& settings, const GlobalOptions& options) {
  // The session is opened in place inside the OpenedVolume, so it stays with the parsed volume the
  // caller receives.
  auto o = std::make_unique<OpenedVolume>();
  const auto volume = chooseVolume(o->session, disk, choice, options);
  if (!volume) return nullptr;
  o->volume = *volume;
  ParseOutput out = parseChosen(o->session, *volume, settings, options);
  // No why pointer is passed, so parseChosen has already written the failure to stderr.
  if (!out.volume) return nullptr;
  o->parsed = std::move(out.volume);
  o->result = std::move(out.result);
  return o;
}

}  // namespace brindle::cli
