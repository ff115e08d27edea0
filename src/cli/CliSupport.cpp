/*
 * Shared plumbing for brindle-cli commands: global options checked as they are parsed, messages on
 * stderr, Ctrl-C handling, output folders with their report files, and exit codes. A command opens
 * its folder with openOutput, which claims the report and diagnostics names before anything is
 * saved, and ends with finishReport, which writes both files. The SIGINT handler only raises
 * interruptFlag, and exitStatus reads it, so an interrupted run exits with kExitInterrupted
 * whatever else happened.
 */
#include "cli/CliSupport.h"

#include "base/HostIo.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>

namespace brindle::cli {

namespace {
// A check of one geometry value, run as the option is read (before anything
// is opened); `problem` gets the value as a number of bytes.
CLI::Validator geometryCheck(std::string (*problem)(uint64_t)) {
  // Text that is not a number is refused with its own message; otherwise problem decides, and an
  // empty string from it means the value is accepted.
  return CLI::Validator(
      [problem](std::string& text) -> std::string {
        uint64_t value = 0;
        if (!CLI::detail::lexical_cast(text, value)) return "not a number: " + text;
        return problem(value);
      },
      "");
}

std::string diskSizeMbProblem(uint64_t megabytes) {
  // Compared in whole MB: the limit rounds down, so a value equal to kMaxVirtualDiskSize / 1048576
  // passes and anything above fails.
  if (megabytes <= kMaxVirtualDiskSize / 1048576) return {};
  return "a disk size of " + std::to_string(megabytes) + " MB is more than the " +
         std::to_string(kMaxVirtualDiskSize / 1048576) + " MB (64 TiB) a VHDX can hold";
}
}  // namespace

void addGlobalOptions(CLI::App& app, GlobalOptions& options) {
  app.add_option("--disk-size-mb", options.diskSizeMb, "Virtual disk size in MB, in place of the container's (at most 64 TiB)")
      ->check(geometryCheck(diskSizeMbProblem));
  app.add_option("--block-size", options.blockSize,
                 "Block size in bytes, in place of the container's (a power of two from 1 MiB to 256 MiB)")
      ->check(geometryCheck(blockSizeProblem));
  app.add_option("--sector-size", options.sectorSize, "Logical sector size in bytes, in place of the container's (512 or 4096)")
      ->check(geometryCheck(sectorSizeProblem));
  app.add_flag("--ignore-log", options.ignoreLog,
               "Read the container as it lies on disk, without replaying the log of writes a crash left unfinished");
  // Each --parent takes one FILE and no more, so a chain of parents is given by repeating the
  // option, nearest first.
  app.add_option("--parent", options.parents,
                 "A differencing disk's parent, used in place of the path the disk's parent locator names; "
                 "repeat it for deeper chains, nearest first (the child's parent, then that parent's parent, ...)")
      ->allow_extra_args(false)
      ->type_name("FILE");
  app.add_flag("--force-parent", options.forceParent,
               "Read a parent disk whose GUID is not the one the child names (a warning instead of a refusal)");
  app.add_flag("--json", options.json, "Print one JSON document on stdout");
  app.add_flag("--quiet", options.quiet, "No progress on stderr");
}

void StderrMessageSink::message(Severity severity, const std::string& text) {
  // Information is dropped; the progress line is cleared first so the message does not land in the
  // middle of it.
  if (severity == Severity::Information) return;
  ProgressLine::clearAll();
  std::fprintf(stderr, "brindle-cli: %s\n", text.c_str());
}

StopFlag& interruptFlag() {
  // A function-local static, so the handler and exitStatus share one flag created on first use.
  static StopFlag flag{false};
  return flag;
}

// Only lock-free atomics may be touched from inside a signal handler.
static_assert(StopFlag::is_always_lock_free, "the stop flag is raised from a signal handler");

void installInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = [](int) { interruptFlag().store(true); };
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;  // a second Ctrl-C ends the process at once
  sigaction(SIGINT, &action, nullptr);
}

void printDiagnostics(const std::vector<Diagnostic>& diagnostics) {
  if (diagnostics.empty()) return;
  ProgressLine::clearAll();
  for (const Diagnostic& d : diagnostics)
    std::fprintf(stderr, "brindle-cli: %s: %s\n", severityName(d.severity), d.text.c_str());
}

std::vector<VolumeDiagnostic> forVolume(std::optional<int> volume, const std::vector<Diagnostic>& diagnostics) {
  std::vector<VolumeDiagnostic> out;
  for (const Diagnostic& d : diagnostics) out.push_back({volume, d});
  return out;
}

namespace {
std::string diagnosticsText(const std::vector<VolumeDiagnostic>& diagnostics) {
  nlohmann::json list = nlohmann::json::array();
  for (const VolumeDiagnostic& d : diagnostics)
    list.push_back({{"volume", d.volume ? nlohmann::json(*d.volume) : nlohmann::json(nullptr)},
                    {"severity", severityName(d.diagnostic.severity)},
                    {"text", d.diagnostic.text}});
  // Text that is not valid UTF-8 is replaced instead of making dump throw, so the diagnostics file
  // can always be written.
  return list.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace

std::optional<ReportedOutput> openOutput(const std::string& path, bool overwrite, MessageSink& messages) {
  int error = 0;
  ReportedOutput out;
  out.folder = OutputFolder::open(path, overwrite, error);
  if (!out.folder) {
    messages.error("cannot save into " + path + ": " + std::strerror(error));
    return std::nullopt;
  }
  // Claimed before any file is saved, so saved files cannot take these names; a name already taken
  // yields another, which finishReport reports.
  out.reportName = out.folder->claimName(kReportName);
  out.diagnosticsName = out.folder->claimName(kDiagnosticsName);
  return out;
}

void addOverwriteOption(CLI::App* sub, bool& overwrite) {
  sub->add_flag("--overwrite", overwrite,
                "Replace files already in the output folder (by default they stay, and what is saved takes the "
                "next free name)");
}

bool finishReport(const ReportedOutput& out, const std::vector<SavedFile>& files,
                  const std::vector<VolumeDiagnostic>& diagnostics, MessageSink& messages) {
  bool ok = true;
  // A failed write clears ok but does not stop the second file from being written.
  auto write = [&](const std::string& name, const char* usual, const std::function<int(int)>& fill) {
    const std::filesystem::path where = out.folder->path() / name;
    std::string error;
    if (!out.folder->writeWhole(name, fill, error)) {
      messages.error("cannot write " + where.string() + ": " + error);
      ok = false;
    } else if (name != usual) {
      ProgressLine::clearAll();
      std::printf("%s written to %s (%s was there already)\n", usual, where.c_str(), usual);
    }
  };
  write(out.reportName, kReportName, [&](int fd) { return writeReport(fd, files); });
  const std::string text = diagnosticsText(diagnostics);
  write(out.diagnosticsName, kDiagnosticsName, [&](int fd) { return hostio::writeText(fd, text); });
  return ok;
}

void noteRenamed(uint64_t renamed, const std::filesystem::path& folder, MessageSink& messages) {
  if (renamed == 0) return;
  messages.warn(std::to_string(renamed) + (renamed == 1 ? " name was" : " names were") + " already taken in " +
                folder.string() + ": what was saved took the next free name, and what was there is untouched");
}

void listFailedFiles(const std::vector<SavedFile>& files, MessageSink& messages) {
  for (const SavedFile& f : files) {
    // Failed and short files are both reported as errors; files saved whole say nothing.
    if (f.status == SaveStatus::Failed) messages.error("not saved: " + f.path + " (" + f.reason + ")");
    if (f.status == SaveStatus::Short) messages.error("saved short: " + f.path + " (" + f.reason + ")");
  }
}

int exitStatus(bool succeeded) {
  // An interrupt overrides the result: even a run that otherwise succeeded exits with
  // kExitInterrupted.
  if (interruptFlag().load()) return kExitInterrupted;
  return succeeded ? kExitOk : kExitFailure;
}

}  // namespace brindle::cli
