// brindle-cli ls and search: a volume's entries, as the browse page lists them.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "browse/Walk.h"
#include "cli/VolumeOptions.h"

namespace brindle::cli {

namespace {

struct ListOptions {
  VolumeChoice volume;
  ParseSettings parse;
  std::string path = "/";
  bool recursive = false;
  bool deletedOnly = false;
  std::string pattern;
};

// Prints entries as they come, as lines or as the elements of one JSON
// array (an object per line), so a listing of millions of entries is never
// held in memory.
class EntryPrinter {
 public:
  EntryPrinter(const BrowseModel& model, bool json) : model_(model), json_(json) {}
  ~EntryPrinter() {
    if (json_) std::printf(printed_ ? "\n]\n" : "[]\n");
  }
  void print(const Visit& v) {
    const Description d = model_.describe(v.entry);
    const bool deleted = model_.isDeleted(v.entry);
    if (!json_) {
      std::printf("%c %c %12s  %-20s  %s\n", v.folder ? 'd' : 'r', deleted ? '*' : ' ', d.size.c_str(),
                  d.modified.c_str(), v.path.c_str());
      return;
    }
    auto iso = [](const std::optional<Timestamp>& t) -> nlohmann::json {
      return t ? nlohmann::json(toIsoUtc(*t)) : nlohmann::json(nullptr);
    };
    const nlohmann::json entry = {{"path", v.path},
                                  {"type", v.folder ? "dir" : "file"},
                                  {"deleted", deleted},
                                  {"size", d.sizeBytes},
                                  {"created", iso(d.createdAt)},
                                  {"accessed", iso(d.accessedAt)},
                                  {"modified", iso(d.modifiedAt)},
                                  {"attributes", d.attributes}};
    std::printf("%s  %s", printed_ ? ",\n" : "[\n",
                entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    printed_ = true;
  }

 private:
  const BrowseModel& model_;
  bool json_;
  bool printed_ = false;
};

int runLs(const std::string& disk, const ListOptions& opts, const GlobalOptions& options) {
  auto opened = openParsedVolume(disk, opts.volume, opts.parse, options);
  if (!opened) return exitStatus(false);
  const BrowseModel& model = opened->model();
  const auto start = resolvePath(model, opts.path);
  if (!start) {
    StderrMessageSink().error("no such path in this volume: " + opts.path);
    return kExitFailure;
  }
  EntryPrinter printer(model, options.json);
  if (!model.isFolder(*start)) {
    if (!opts.deletedOnly || model.isDeleted(*start)) printer.print({*start, opts.path, false});
    return exitStatus(true);
  }
  const std::string base = opts.path.empty() ? "/" : opts.path;
  CliJob job(options);
  walk(model, *start, base, opts.recursive, [&](const Visit& v) {
    if (!opts.deletedOnly || model.isDeleted(v.entry)) printer.print(v);
  }, &job);
  return exitStatus(true);
}

int runSearch(const std::string& disk, const ListOptions& opts, const GlobalOptions& options) {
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
