// What every brindle-cli subcommand shares: the global options, the job that
// prints to the terminal, the exit statuses and the report files.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/Session.h"
#include "base/Job.h"
#include "base/OutputFolder.h"
#include "base/SaveReport.h"
#include "cli/ProgressLine.h"

namespace brindle::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;  // 128 + SIGINT, as shells report it

// The diagnostics file a save, recovery or carve writes beside its report.
inline constexpr const char* kDiagnosticsName = "brindle-diagnostics.json";

struct GlobalOptions {
  uint64_t diskSizeMb = 0;
  uint32_t blockSize = 0;
  uint32_t sectorSize = 0;
  bool json = false;
  bool quiet = false;
  bool ignoreLog = false;
  std::vector<std::string> parents;  // --parent, nearest first
  bool forceParent = false;
  GeometryOverrides overrides() const {
    GeometryOverrides o{diskSizeMb * 1048576, blockSize, sectorSize, ignoreLog};
    o.parents.assign(parents.begin(), parents.end());
    o.forceParent = forceParent;
    return o;
  }
};

void addGlobalOptions(CLI::App& app, GlobalOptions& options);

// Warnings and errors go to stderr, prefixed with the program name;
// information (a page's status line) is not printed.
class StderrMessageSink final : public MessageSink {
 public:
  void message(Severity severity, const std::string& text) override;
};

// Ctrl-C raises this flag instead of killing the process, so long work ends
// at its next stop point and leaves consistent output behind; a second
// Ctrl-C kills as usual.
StopFlag& interruptFlag();
void installInterruptHandler();

// A job on the command line: stopped by Ctrl-C, its progress on one line of
// stderr (a terminal only, and not with --quiet), its messages on stderr.
struct CliJobParts {
  explicit CliJobParts(bool quiet) : progressLine(quiet) {}
  PauseGate pauseGate;
  ProgressLine progressLine;
  StderrMessageSink stderrMessages;
};

class CliJob : private CliJobParts, public Job {
 public:
  explicit CliJob(const GlobalOptions& options)
      : CliJobParts(options.quiet), Job(interruptFlag(), pauseGate, progressLine, stderrMessages) {}
  // Ends the progress line so the next output starts on a line of its own.
  void done() { progressLine.clear(); }
};

// Each subcommand registers itself; `run` is set to the action to perform.
struct Command {
  std::function<int()> run;
};

void registerInfo(CLI::App& app, const GlobalOptions& options, Command& command);
void registerImage(CLI::App& app, const GlobalOptions& options, Command& command);
void registerVolumes(CLI::App& app, const GlobalOptions& options, Command& command);
void registerList(CLI::App& app, const GlobalOptions& options, Command& command);
void registerSave(CLI::App& app, const GlobalOptions& options, Command& command);
void registerCandidates(CLI::App& app, const GlobalOptions& options, Command& command);
void registerCarve(CLI::App& app, const GlobalOptions& options, Command& command);

// Diagnostics as they are printed: "brindle-cli: warning: ..." on stderr.
struct VolumeDiagnostic {
  std::optional<int> volume;  // the volume's row, none for the container or a custom volume
  Diagnostic diagnostic;
};
void printDiagnostics(const std::vector<Diagnostic>& diagnostics);
std::vector<VolumeDiagnostic> forVolume(std::optional<int> volume, const std::vector<Diagnostic>& diagnostics);

// The output folder of a save, recovery or carve, and the names its report
// and diagnostics will take there (claimed before anything is saved, so a
// report that was there before stays: the new one is
// "brindle-report (1).json").
struct ReportedOutput {
  std::shared_ptr<OutputFolder> folder;
  std::string reportName, diagnosticsName;
};
// Opens (creating it when missing) the folder; says why on the sink when it cannot.
std::optional<ReportedOutput> openOutput(const std::string& path, bool overwrite, MessageSink& messages);
// `--overwrite`: files already in the output folder are replaced.
void addOverwriteOption(CLI::App* sub, bool& overwrite);

// Writes the report and the diagnostics whole (under a temporary name until
// complete), says where when a name other than the usual one was taken, and
// says why on the sink when one cannot be written.
bool finishReport(const ReportedOutput& out, const std::vector<SavedFile>& files,
                  const std::vector<VolumeDiagnostic>& diagnostics, MessageSink& messages);
// Each file that failed or is short, with its reason, on the sink.
void listFailedFiles(const std::vector<SavedFile>& files, MessageSink& messages);
// "N files were given new names ..." when any were.
void noteRenamed(uint64_t renamed, const std::filesystem::path& folder, MessageSink& messages);

// The exit status of a long command whose work succeeded or not: 130 when
// Ctrl-C ended it.
int exitStatus(bool succeeded);

}  // namespace brindle::cli
