// What every brindle-cli subcommand shares: the global options, the sinks
// that print to the terminal, and the exit statuses.
#pragma once

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdint>
#include <string>

#include "app/CBrindleApp.h"
#include "fs/common/SaveReport.h"
#include "fs/common/Sinks.h"

namespace brindle::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct GlobalOptions {
  uint64_t diskSizeMb = 0;
  uint32_t blockSize = 0;
  uint32_t sectorSize = 0;
  bool json = false;
  bool quiet = false;
};

void addGlobalOptions(CLI::App& app, GlobalOptions& options);

// An application object with the overrides of the command line in force
// (never the single-instance lock: several command lines may run at once).
void applyOverrides(const GlobalOptions& options, CBrindleApp& app);

// Messages go to stderr, prefixed with the program name.
class StderrMessageSink final : public MessageSink {
 public:
  void message(const std::string& text) override;
};

// The status line on stderr, redrawn in place, only when stderr is a terminal.
class TerminalProgressSink final : public ProgressSink {
 public:
  explicit TerminalProgressSink(bool quiet);
  ~TerminalProgressSink() override;
  void setRange(int64_t, int64_t) override {}
  void setPosition(int64_t) override {}
  void setStatus(const std::string& text) override;

 private:
  bool active_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point lastDraw_{};
};

// Ctrl-C raises this flag instead of killing the process, so long work ends
// after its current step and leaves consistent output behind.
StopFlag& interruptFlag();
void installInterruptHandler();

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

// Writes brindle-report.json into `out`; says why on the sink when it cannot.
bool finishReport(const std::filesystem::path& out, const std::vector<SavedFile>& files, MessageSink& messages);
// Each file that failed, with its reason, on the sink.
void listFailedFiles(const std::vector<SavedFile>& files, MessageSink& messages);

}  // namespace brindle::cli
