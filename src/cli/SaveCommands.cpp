// brindle-cli save and recover: what was chosen of a volume, or every
// volume, to the host.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "browse/SelectionSaver.h"
#include "browse/Walk.h"
#include "cli/VolumeOptions.h"

namespace brindle::cli {

namespace fs = std::filesystem;

namespace {

// --path and --select are mutually exclusive. An empty select list means the contents of path are
// saved.
struct SaveCommandOptions {
  VolumeChoice volume;
  ParseSettings parse;
  std::string path = "/";
  std::vector<std::string> select;
  std::string out;
  bool overwrite = false;
};

// Prints one line per save on stdout. " (stopped)" is added when Ctrl-C ended the save.
void printSummary(const SaveSummary& s, const char* what) {
  std::printf("%s: %llu of %llu files saved (%llu bytes), %llu failed, %llu skipped, %llu short%s\n", what,
              static_cast<unsigned long long>(s.saved), static_cast<unsigned long long>(s.found),
              static_cast<unsigned long long>(s.bytes), static_cast<unsigned long long>(s.failed),
              static_cast<unsigned long long>(s.skipped), static_cast<unsigned long long>(s.shortFiles),
              s.stopped ? " (stopped)" : "");
}

// Every failure on stderr, so that nothing is silently missing.
void listFailures(const SaveSummary& s, MessageSink& messages) {
  // Folders that could not be created are listed first, then the files that failed or came back
  // short.
  for (const std::string& f : s.failedFolders) messages.error("folder not created: " + f);
  listFailedFiles(s.files, messages);
}

// Whether every file came back whole.
bool allWhole(const SaveSummary& s) { return s.failed == 0 && s.shortFiles == 0 && !s.stopped; }

// Resolves what to save and opens the output folder, then saves. It gathers diagnostics for the
// report, writes the report, and prints the summary, failures and renames.
int runSave(const std::string& disk, const SaveCommandOptions& opts, const GlobalOptions& options) {
  StderrMessageSink messages;
  auto opened = openParsedVolume(disk, opts.volume, opts.parse, options);
  if (!opened) return exitStatus(false);
  const BrowseModel& model = opened->model();
  CliJob job(options);
  // Created before the selection is resolved, because childrenOf comes from the saver.
  SelectionSaver saver(model, job);
  // What to save: the chosen entries, or the contents of one folder.
  std::vector<Selected> selection;
  std::optional<Entry> folder;
  // Every --select path must resolve, or the run fails before any output folder is opened or
  // created.
  if (!opts.select.empty()) {
    for (const std::string& p : opts.select) {
      const auto e = resolvePath(model, p);
      if (!e) {
        messages.error("no such path in this volume: " + p);
        return kExitFailure;
      }
      selection.push_back({*e, p});
    }
  } else {
    folder = resolvePath(model, opts.path);
    if (!folder || !model.isFolder(*folder)) {
      messages.error("no such folder in this volume: " + opts.path);
      return kExitFailure;
    }
    // In folder mode this selection is only used to count files, because saveFolderContents walks
    // the folder itself.
    selection = saver.childrenOf(*folder, opts.path);
  }
  // Opened only after the selection is known, so a bad path leaves the host untouched.
  const auto out = openOutput(opts.out, opts.overwrite, messages);
  if (!out) return kExitFailure;
  std::printf("files found: %llu\n", static_cast<unsigned long long>(saver.countFiles(selection)));
  // Flushed so the count appears before the progress line starts on stderr.
  std::fflush(stdout);
  const SaveOptions saveOptions{out->folder};
  const SaveSummary s =
      folder ? saver.saveFolderContents(*folder, opts.path, saveOptions) : saver.save(selection, saveOptions);
  job.done();
  // When opts.volume.at is set, the diagnostics carry no row. Otherwise they carry the parsed
  // volume's index.
  const std::optional<int> row = opts.volume.at ? std::nullopt : std::optional<int>(opened->volume.index);
  // Report order: the container's open diagnostics with no row, then the parse diagnostics, then
  // those raised while saving.
  std::vector<VolumeDiagnostic> diagnostics = forVolume(std::nullopt, opened->session.openDiagnostics());
  for (auto& d : forVolume(row, opened->result.diagnostics)) diagnostics.push_back(std::move(d));
  for (auto& d : forVolume(row, job.diagnostics())) diagnostics.push_back(std::move(d));
  // Only the diagnostics raised while saving are printed here.
  printDiagnostics(job.diagnostics());
  // The report is written before the summary, and a report that fails to write makes the exit a
  // failure.
  const bool reported = finishReport(*out, s.files, diagnostics, messages);
  printSummary(s, "save");
  listFailures(s, messages);
  noteRenamed(s.renamed, out->folder->path(), messages);
  // Success needs every file to be whole, the report to be written, and the parse not to have been
  // stopped.
  return exitStatus(allWhole(s) && reported && !opened->result.stopped());
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Parses every volume with default settings and saves each one's whole tree into its own
// subfolder. Everything goes into one report and one diagnostics file for the run.
int runRecover(const std::string& disk, const ScanSettings& scanSettings, const std::string& outText, bool overwrite,
               const GlobalOptions& options) {
  StderrMessageSink messages;
  Session session;
  // A failed open or scan exits before any output folder is created.
  if (!openSession(session, disk, options) || !scan(session, scanSettings, options)) return exitStatus(false);
  const auto out = openOutput(outText, overwrite, messages);
  if (!out) return kExitFailure;
  uint64_t renamed = 0;
  std::vector<SavedFile> all;
  std::vector<VolumeDiagnostic> diagnostics = forVolume(std::nullopt, session.openDiagnostics());
  bool failed = false;
  size_t parsed = 0;
  const std::vector<Volume> volumes = session.volumes();
  for (const Volume& v : volumes) {
    // Ctrl-C between volumes stops before the next parse, and what was saved so far is still
    // reported.
    if (interruptFlag().load()) break;
    std::string why;
    // When no volume comes back, why holds the reason and the volume is reported as skipped. That
    // alone does not fail the run.
    ParseOutput p = parseChosen(session, v, ParseSettings{}, options, &why);
    for (auto& d : forVolume(v.index, p.result.diagnostics)) diagnostics.push_back(std::move(d));
    if (!p.volume) {
      std::printf("volume %d (%s): skipped: %s\n", v.index, v.fileSystemText().c_str(),
                  why.empty() ? "not parsed" : why.c_str());
      continue;
    }
    ++parsed;
    bool taken = false;
    // For example, volume 2 whose file system text is "NTFS" gets volume-2-ntfs. When that name is
    // taken, another is claimed and counted as renamed.
    const std::string folder =
        out->folder->claimName("volume-" + std::to_string(v.index) + "-" + lower(v.fileSystemText()), &taken);
    renamed += taken ? 1 : 0;
    int error = 0;
    // A folder that cannot be created fails the run but does not stop it: the remaining volumes
    // are still saved.
    const std::shared_ptr<OutputFolder> into = out->folder->makeFolder(folder, error);
    if (!into) {
      messages.error("cannot save volume " + std::to_string(v.index) + " into " +
                     (out->folder->path() / folder).string() + ": " + std::strerror(error));
      failed = true;
      continue;
    }
    const BrowseModel& model = p.volume->model();
    CliJob job(options);
    SelectionSaver saver(model, job);
    // Saves from the volume root, so the volume's whole tree lands in its subfolder.
    SaveSummary s = saver.saveFolderContents(model.root(), "/", SaveOptions{into, folder + "/"});
    renamed += s.renamed;
    job.done();
    printDiagnostics(job.diagnostics());
    for (auto& d : forVolume(v.index, job.diagnostics())) diagnostics.push_back(std::move(d));
    char what[64];
    std::snprintf(what, sizeof what, "volume %d (%s)", v.index, v.fileSystemText().c_str());
    printSummary(s, what);
    listFailures(s, messages);
    // Failure accumulates over volumes. A partly saved or stopped volume makes the whole run fail.
    failed = failed || !allWhole(s) || p.result.stopped();
    // The files are moved into one list, so a single report covers every volume.
    all.insert(all.end(), std::make_move_iterator(s.files.begin()), std::make_move_iterator(s.files.end()));
    // A stopped save ends the loop, and later volumes are not attempted.
    if (s.stopped) break;
  }
  // The report is still written after a failure or a stop, and it covers what was saved.
  if (!finishReport(*out, all, diagnostics, messages)) failed = true;
  noteRenamed(renamed, out->folder->path(), messages);
  // Parsing no volume at all is an error, unless Ctrl-C ended the loop first; that case falls
  // through to exitStatus and gives 130.
  if (parsed == 0 && !interruptFlag().load()) {
    messages.error("no volume on this disk could be parsed");
    return kExitFailure;
  }
  return exitStatus(!failed);
}

}  // namespace

void registerSave(CLI::App& app, const GlobalOptions& options, Command& command) {
  {
    auto* sub = app.add_subcommand("save", "Save files and folders of a volume, with everything below them, to the host");
    auto disk = std::make_shared<std::string>();
    auto opts = std::make_shared<SaveCommandOptions>();
    sub->add_option("DISK", *disk, "The VHDX container")->required();
    addVolumeOptions(sub, opts->volume);
    addModeOptions(sub, opts->parse);
    // --path is kept as a handle so that --select can exclude it.
    auto* path = sub->add_option("--path", opts->path, "A folder inside the volume, from its root: its contents are saved (default: the root)");
    sub->add_option("--select", opts->select,
                    "A file or folder to save, from the volume's root; repeat it for more. Each lands below --out "
                    "with its path from the deepest folder that holds them all")
        ->excludes(path);
    sub->add_option("--out", opts->out, "Host folder to save into")->required();
    addOverwriteOption(sub, opts->overwrite);
    sub->callback([&command, &options, disk, opts] {
      command.run = [&options, disk, opts] { return runSave(*disk, *opts, options); };
    });
  }
  {
    auto* sub = app.add_subcommand("recover", "Save every volume it can parse, one folder per volume");
    auto disk = std::make_shared<std::string>();
    auto scan = std::make_shared<ScanSettings>();
    auto out = std::make_shared<std::string>();
    // A shared pointer, because the flag binds by reference and the deferred action reads it after
    // this function returns.
    auto overwrite = std::make_shared<bool>(false);
    sub->add_option("DISK", *disk, "The VHDX container")->required();
    addScanOptions(sub, *scan);
    sub->add_option("--out", *out, "Host folder to save into")->required();
    addOverwriteOption(sub, *overwrite);
    sub->callback([&command, &options, disk, scan, out, overwrite] {
      command.run = [&options, disk, scan, out, overwrite] { return runRecover(*disk, *scan, *out, *overwrite, options); };
    });
  }
}

}  // namespace brindle::cli
