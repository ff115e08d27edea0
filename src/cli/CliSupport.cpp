#include "cli/CliSupport.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

namespace brindle::cli {

void addGlobalOptions(CLI::App& app, GlobalOptions& options) {
  app.add_option("--disk-size-mb", options.diskSizeMb, "Virtual disk size in MB, in place of the container's");
  app.add_option("--block-size", options.blockSize, "Block size in bytes, in place of the container's");
  app.add_option("--sector-size", options.sectorSize, "Logical sector size in bytes, in place of the container's");
  app.add_flag("--json", options.json, "Print one JSON document on stdout");
  app.add_flag("--quiet", options.quiet, "No progress on stderr");
}

void StderrMessageSink::message(Severity severity, const std::string& text) {
  if (severity == Severity::Information) return;
  ProgressLine::clearAll();
  std::fprintf(stderr, "brindle-cli: %s\n", text.c_str());
}

StopFlag& interruptFlag() {
  static StopFlag flag{false};
  return flag;
}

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
bool writeDiagnostics(const std::filesystem::path& file, const std::vector<VolumeDiagnostic>& diagnostics) {
  nlohmann::json list = nlohmann::json::array();
  for (const VolumeDiagnostic& d : diagnostics)
    list.push_back({{"volume", d.volume ? nlohmann::json(*d.volume) : nlohmann::json(nullptr)},
                    {"severity", severityName(d.diagnostic.severity)},
                    {"text", d.diagnostic.text}});
  std::ofstream out(file, std::ios::trunc | std::ios::binary);
  out << list.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  out.flush();
  return static_cast<bool>(out);
}
}  // namespace

bool finishReport(const std::filesystem::path& out, const std::vector<SavedFile>& files,
                  const std::vector<VolumeDiagnostic>& diagnostics, MessageSink& messages) {
  std::string error;
  bool ok = true;
  if (!writeReport(out / kReportName, files, error)) {
    messages.error(std::string("cannot write ") + kReportName + ": " + error);
    ok = false;
  }
  if (!writeDiagnostics(out / kDiagnosticsName, diagnostics)) {
    messages.error(std::string("cannot write ") + kDiagnosticsName);
    ok = false;
  }
  return ok;
}

void listFailedFiles(const std::vector<SavedFile>& files, MessageSink& messages) {
  for (const SavedFile& f : files)
    if (f.status == SaveStatus::Failed) messages.error("not saved: " + f.path + " (" + f.reason + ")");
}

int exitStatus(bool succeeded) {
  if (interruptFlag().load()) return kExitInterrupted;
  return succeeded ? kExitOk : kExitFailure;
}

}  // namespace brindle::cli
