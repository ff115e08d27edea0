#include "cli/CliSupport.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace brindle::cli {

void addGlobalOptions(CLI::App& app, GlobalOptions& options) {
  app.add_option("--disk-size-mb", options.diskSizeMb, "Virtual disk size in MB, in place of the container's");
  app.add_option("--block-size", options.blockSize, "Block size in bytes, in place of the container's");
  app.add_option("--sector-size", options.sectorSize, "Logical sector size in bytes, in place of the container's");
  app.add_flag("--json", options.json, "Print one JSON document on stdout");
  app.add_flag("--quiet", options.quiet, "No progress on stderr");
}

void applyOverrides(const GlobalOptions& options, CBrindleApp& app) {
  app.diskSizeOverride = options.diskSizeMb * 1048576;
  app.blockSizeOverride = options.blockSize;
  app.logicalSectorSizeOverride = options.sectorSize;
  app.rootFolderName = "ROOT";
}

void StderrMessageSink::message(const std::string& text) { std::fprintf(stderr, "brindle-cli: %s\n", text.c_str()); }

TerminalProgressSink::TerminalProgressSink(bool quiet) : active_(!quiet && ::isatty(STDERR_FILENO)) {}

TerminalProgressSink::~TerminalProgressSink() {
  if (drawn_) std::fputc('\n', stderr);
}

void TerminalProgressSink::setStatus(const std::string& text) {
  if (!active_) return;
  // Redraw at most ten times a second: parsers report every record.
  const auto now = std::chrono::steady_clock::now();
  if (drawn_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
  lastDraw_ = now;
  std::fprintf(stderr, "\r\033[K%s", text.c_str());
  std::fflush(stderr);
  drawn_ = true;
}

StopFlag& interruptFlag() {
  static StopFlag flag{false};
  return flag;
}

static_assert(StopFlag::is_always_lock_free, "the stop flag is raised from a signal handler");

void installInterruptHandler() {
  std::signal(SIGINT, [](int) { interruptFlag().store(true); });
}

bool finishReport(const std::filesystem::path& out, const std::vector<SavedFile>& files, MessageSink& messages) {
  std::string error;
  if (writeReport(out / kReportName, files, error)) return true;
  messages.message(std::string("cannot write ") + kReportName + ": " + error);
  return false;
}

void listFailedFiles(const std::vector<SavedFile>& files, MessageSink& messages) {
  for (const SavedFile& f : files)
    if (f.status == "failed") messages.message("not saved: " + f.path + " (" + f.reason + ")");
}

}  // namespace brindle::cli
