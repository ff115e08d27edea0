// brindle-cli save and recover: folders of a volume, or every volume, to the host.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "browse/FolderSaver.h"
#include "browse/Walk.h"
#include "cli/VolumeOptions.h"

namespace brindle::cli {

namespace fs = std::filesystem;

namespace {

struct SaveOptions {
  VolumeChoice volume;
  ParseSettings parse;
  std::string path = "/";
  std::string out;
};

void printSummary(const SaveSummary& s, const char* what) {
  std::printf("%s: %llu of %llu files saved (%llu bytes), %llu failed, %llu skipped%s\n", what,
              static_cast<unsigned long long>(s.saved), static_cast<unsigned long long>(s.found),
              static_cast<unsigned long long>(s.bytes), static_cast<unsigned long long>(s.failed),
              static_cast<unsigned long long>(s.skipped), s.stopped ? " (stopped)" : "");
}

// Every failure on stderr, so that nothing is silently missing.
void listFailures(const SaveSummary& s, MessageSink& messages) {
  for (const std::string& f : s.failedFolders) messages.message("folder not created: " + f);
  listFailedFiles(s.files, messages);
}

int runSave(const std::string& disk, const SaveOptions& opts, const GlobalOptions& options) {
  StderrMessageSink messages;
  auto opened = openParsedVolume(disk, opts.volume, opts.parse, options, messages);
  if (!opened) return kExitFailure;
  BrowseModel& model = opened->volume->model();
  const auto folder = resolvePath(model, opts.path);
  if (!folder || !model.isFolder(*folder)) {
    messages.message("no such folder in this volume: " + opts.path);
    return kExitFailure;
  }
  TerminalProgressSink progress(options.quiet);
  FolderSaver saver(model, progress, interruptFlag());
  std::printf("files found: %llu\n", static_cast<unsigned long long>(saver.countFiles(*folder)));
  std::fflush(stdout);
  const fs::path out(opts.out);
  const SaveSummary s = saver.save(*folder, opts.path, out, out, {kReportName});
  const bool reported = finishReport(out, s.files, messages);
  printSummary(s, "save");
  listFailures(s, messages);
  return s.failed == 0 && !s.stopped && reported ? kExitOk : kExitFailure;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

int runRecover(const std::string& disk, const ScanSettings& scan, const std::string& outText,
               const GlobalOptions& options) {
  StderrMessageSink messages;
  CBrindleApp app;
  std::vector<VolumeRecord> records;
  if (!openAndScan(app, disk, scan, options, messages, records)) return kExitFailure;
  const fs::path out(outText);
  std::error_code ec;
  fs::create_directories(out, ec);
  std::set<std::string> taken{kReportName};
  std::vector<SavedFile> all;
  bool failed = false;
  size_t parsed = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const VolumeRecord& r = records[i];
    RecordingMessageSink why;
    auto volume = parseRecord(app, r, ParseSettings{}, options, why);
    if (!volume) {
      std::printf("volume %zu (%s): skipped: %s\n", i, r.fileSystem.c_str(),
                  why.messages.empty() ? "not parsed" : why.messages.back().c_str());
      continue;
    }
    ++parsed;
    const std::string folder = safeHostName("volume-" + std::to_string(i) + "-" + lower(r.fileSystem), taken);
    BrowseModel& model = volume->model();
    TerminalProgressSink progress(options.quiet);
    FolderSaver saver(model, progress, interruptFlag());
    SaveSummary s = saver.save(model.root(), "/", out / folder, out);
    char what[64];
    std::snprintf(what, sizeof what, "volume %zu (%s)", i, r.fileSystem.c_str());
    printSummary(s, what);
    listFailures(s, messages);
    failed = failed || s.failed > 0 || s.stopped;
    all.insert(all.end(), std::make_move_iterator(s.files.begin()), std::make_move_iterator(s.files.end()));
    if (s.stopped) break;
  }
  if (!finishReport(out, all, messages)) failed = true;
  if (parsed == 0) {
    messages.message("no volume on this disk could be parsed");
    return kExitFailure;
  }
  return failed ? kExitFailure : kExitOk;
}

}  // namespace

void registerSave(CLI::App& app, const GlobalOptions& options, Command& command) {
  {
    auto* sub = app.add_subcommand("save", "Save a folder of a volume, with everything below it, to the host");
    auto disk = std::make_shared<std::string>();
    auto opts = std::make_shared<SaveOptions>();
    sub->add_option("DISK", *disk, "The VHDX container")->required();
    addVolumeOptions(sub, opts->volume);
    addModeOptions(sub, opts->parse);
    sub->add_option("--path", opts->path, "Folder inside the volume, from its root (default: the root)");
    sub->add_option("--out", opts->out, "Host folder to save into")->required();
    sub->callback([&command, &options, disk, opts] {
      command.run = [&options, disk, opts] { return runSave(*disk, *opts, options); };
    });
  }
  {
    auto* sub = app.add_subcommand("recover", "Save every volume it can parse, one folder per volume");
    auto disk = std::make_shared<std::string>();
    auto scan = std::make_shared<ScanSettings>();
    auto out = std::make_shared<std::string>();
    sub->add_option("DISK", *disk, "The VHDX container")->required();
    addScanOptions(sub, *scan);
    sub->add_option("--out", *out, "Host folder to save into")->required();
    sub->callback([&command, &options, disk, scan, out] {
      command.run = [&options, disk, scan, out] { return runRecover(*disk, *scan, *out, options); };
    });
  }
}

}  // namespace brindle::cli
