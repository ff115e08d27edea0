// brindle-cli ls and search: a volume's entries, as the browse page lists them.
#include <cstdio>

#include "browse/Walk.h"
#include "cli/EntryPrinter.h"
#include "cli/VolumeOptions.h"

namespace brindle::cli {

namespace {

// Shared by both subcommands: ls reads path, recursive and deletedOnly, while search reads only
// pattern.
struct ListOptions {
  VolumeChoice volume;
  ParseSettings parse;
  std::string path = "/";
  bool recursive = false;
  bool deletedOnly = false;
  std::string pattern;
};

// When the path names a file, only that one entry is printed. Otherwise the folder's entries are
// walked, and with --recursive everything below it. --deleted-only filters each visit before it is
// printed.
int runLs(const std::string& disk, const ListOptions& opts, const GlobalOptions& options) {
  auto opened = openParsedVolume(disk, opts.volume, opts.parse, options);
  // exitStatus(false) gives 130 when Ctrl-C ended the open, and failure otherwise.
  if (!opened) return exitStatus(false);
  const BrowseModel& model = opened->model();
  const auto start = resolvePath(model, opts.path);
  if (!start) {
    StderrMessageSink().error("no such path in this volume: " + opts.path);
    return kExitFailure;
  }
  EntryPrinter printer(model, options.json);
  if (!model.isFolder(*start)) {
    // A file is printed under the path as it was typed, with folder false. --deleted-only hides it
    // unless it is deleted.
    if (!opts.deletedOnly || model.isDeleted(*start)) printer.print({*start, opts.path, false});
    return exitStatus(true);
  }
  // An empty --path is treated as the root for the paths that walk builds.
  const std::string base = opts.path.empty() ? "/" : opts.path;
  CliJob job(options);
  // The job lets Ctrl-C stop the walk part-way. The exit still goes through exitStatus, so an
  // interrupted listing reports 130.
  walk(model, *start, base, opts.recursive, [&](const Visit& v) {
    if (!opts.deletedOnly || model.isDeleted(v.entry)) printer.print(v);
  }, &job);
  return exitStatus(true);
}

int runSearch(const std::string& disk, const ListOptions& opts, const GlobalOptions& options) {
  // The pattern is compiled before the disk is opened, so a bad expression exits with the usage
  // status 2 and no disk work is done.
  std::regex pattern;
  try {
    pattern = compileSearchPattern(opts.pattern);
  } catch (const std::regex_error&) {
    StderrMessageSink().error(kInvalidPattern);
    return kExitUsage;
  }
  auto opened = openParsedVolume(disk, opts.volume, opts.parse, options);
  if (!opened) return exitStatus(false);
  const BrowseModel& model = opened->model();
  EntryPrinter printer(model, options.json);
  CliJob job(options);
  // An empty pattern skips the search entirely and exits with success after printing nothing, or
  // an empty JSON array with --json.
  if (!opts.pattern.empty()) searchNames(model, pattern, [&](const Visit& v) { printer.print(v); }, &job);
  return exitStatus(true);
}

}  // namespace

void registerList(CLI::App& app, const GlobalOptions& options, Command& command) {
  {
    auto* sub = app.add_subcommand("ls", "List a folder of a volume (deleted entries are marked *)");
    auto disk = std::make_shared<std::string>();
    auto opts = std::make_shared<ListOptions>();
    sub->add_option("DISK", *disk, "The VHDX container")->required();
    addVolumeOptions(sub, opts->volume);
    addModeOptions(sub, opts->parse);
    sub->add_option("--path", opts->path, "Folder (or file) inside the volume, from its root: /a/b");
    sub->add_flag("--recursive", opts->recursive, "Everything below the folder");
    sub->add_flag("--deleted-only", opts->deletedOnly, "Only deleted entries");
    // Each subcommand holds its own disk and options in shared pointers, which the deferred action
    // captures by value.
    sub->callback([&command, &options, disk, opts] {
      command.run = [&options, disk, opts] { return runLs(*disk, *opts, options); };
    });
  }
  {
    auto* sub = app.add_subcommand("search", "Find files whose names match a pattern (ECMAScript, case ignored)");
    auto disk = std::make_shared<std::string>();
    auto opts = std::make_shared<ListOptions>();
    sub->add_option("DISK", *disk, "The VHDX container")->required();
    sub->add_option("PATTERN", opts->pattern, "Regular expression; \"|\" separates alternatives")->required();
    addVolumeOptions(sub, opts->volume);
    addModeOptions(sub, opts->parse);
    sub->callback([&command, &options, disk, opts] {
      command.run = [&options, disk, opts] { return runSearch(*disk, *opts, options); };
    });
  }
}

}  // namespace brindle::cli
