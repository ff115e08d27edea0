// brindle-cli carve and settings: raw recovery by file signatures.
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "app/InstallPaths.h"
#include "cli/VolumeOptions.h"
#include "raw/CarvedFileWriter.h"
#include "raw/SignatureSettings.h"
#include "raw/Carver.h"

namespace brindle::cli {

namespace fs = std::filesystem;

namespace {

// Parsed options for one carve; out may stay empty only with listOnly.
struct CarveOptions {
  VolumeChoice volume;
  std::string out;
  std::string settings;
  bool noDefaults = false;
  bool listOnly = false;
  bool overwrite = false;
  bool anyOffset = false;
  bool freeOnly = false;
};

// FileSetting.txt ships beside the executables.
int runCarve(const std::string& disk, const CarveOptions& opts, const GlobalOptions& options) {
  StderrMessageSink messages;
  // --list-only writes nothing, so only a run that saves files needs --out.
  if (!opts.listOnly && opts.out.empty()) {
    messages.error("--out is needed unless --list-only is given");
    return kExitUsage;
  }
  Session session;
  const auto volume = chooseVolume(session, disk, opts.volume, options);
  if (!volume) return kExitFailure;
  Carver carver;
  carver.setAnyOffset(opts.anyOffset);
  // The number of default records, handed to the read of the user's own file so its records follow
  // them.
  int base = 0;
  if (!opts.noDefaults) {
    const auto defaults = readSettingsFile(defaultSettingsPath(), 0, false, messages);
    carver.addSettings(defaults);
    base = static_cast<int>(defaults.size());
  }
  if (!opts.settings.empty()) {
    const auto chosen = readSettingsFile(opts.settings, base, true, messages);
    // An empty result from the user's own file ends the run; an empty default file only adds
    // nothing.
    if (chosen.empty()) return kExitFailure;
    carver.addSettings(chosen);
  }
  // The free-space map is built in its own job before the carve; when it cannot be built, the exit
  // tells an interrupted build apart from a failed one.
  if (opts.freeOnly) {
    CliJob mapping(options);
    std::string why;
    auto map = session.freeSpaceOf(*volume, mapping, why);
    mapping.done();
    if (!map) {
      messages.error("--free-only: " + why);
      return mapping.stopSeen() ? kExitInterrupted : kExitFailure;
    }
    carver.setFreeSpace(std::move(map));
  }
  // The carve reads the volume from its first sector to its end, never past the disk's.
  CliJob job(options);
  const JobResult carved = session.carve(*volume, carver, job);
  job.done();
  printDiagnostics(carved.diagnostics);
  if (carved.failed()) {
    messages.error(carved.failure);
    return kExitFailure;
  }

  // Listing prints what the carve found and returns before any output folder is opened.
  if (opts.listOnly) {
    if (options.json) {
      nlohmann::json list = nlohmann::json::array();
      for (const CarvedFile& f : carver.carvedFiles)
        list.push_back({{"category", f.category},
                        {"name", f.name},
                        {"position", f.position},
                        {"length", f.length},
                        {"check", f.checked ? "checked" : "unchecked"}});
      std::printf("%s\n", list.dump(2).c_str());
    } else {
      std::printf("RAW RECOVERY \n");
      // Text listing groups files by category: for each category the whole carved list is scanned
      // again, so the cost grows with categories times files.
      for (const auto& [category, count] : carver.categoryCounts) {
        std::printf("  %s (%lld)\n", category.c_str(), static_cast<long long>(count));
        for (const CarvedFile& f : carver.carvedFiles)
          if (f.category == category)
            std::printf("    %-24s position %llu length %llu\n", f.name.c_str(),
                        static_cast<unsigned long long>(f.position), static_cast<unsigned long long>(f.length));
      }
    }
    // Succeeds unless Ctrl-C was pressed, as exitStatus checks the interrupt flag.
    return exitStatus(true);
  }
  // The output folder is opened only after the carve, so a failed carve creates no folder.
  const auto out = openOutput(opts.out, opts.overwrite, messages);
  if (!out) return kExitFailure;
  CliJob writing(options);
  const CarveSaveSummary s = writeCarvedFiles(session.viewOf(*volume), carver.carvedFiles, out->folder, writing);
  writing.done();
  // Diagnostics of a volume chosen through opts.volume.at carry no row, others carry the volume's
  // index; those from opening the session belong to no volume.
  const std::optional<int> row = opts.volume.at ? std::nullopt : std::optional<int>(volume->index);
  std::vector<VolumeDiagnostic> diagnostics = forVolume(std::nullopt, session.openDiagnostics());
  for (auto& d : forVolume(row, carved.diagnostics)) diagnostics.push_back(std::move(d));
  for (auto& d : forVolume(row, writing.diagnostics())) diagnostics.push_back(std::move(d));
  // The report is written even when the carve or the writing stopped or files failed, so it
  // records what did get saved.
  const bool reported = finishReport(*out, s.files, diagnostics, messages);
  std::printf("carve: %zu files found, %llu saved (%llu bytes), %llu failed, %llu short%s\n", carver.carvedFiles.size(),
              static_cast<unsigned long long>(s.saved), static_cast<unsigned long long>(s.bytes),
              static_cast<unsigned long long>(s.failed), static_cast<unsigned long long>(s.shortFiles),
              s.stopped || carved.stopped() ? " (stopped)" : "");
  listFailedFiles(s.files, messages);
  noteRenamed(s.renamed, out->folder->path(), messages);
  // Success needs no failed and no short file, no stop in either the carve or the writing, and
  // both report files written.
  return exitStatus(s.failed == 0 && s.shortFiles == 0 && !s.stopped && reported && !carved.stopped());
}

// Options of "settings add": the target file and the fields of the one record to append.
struct AddOptions {
  std::string file;
  SettingsFields fields;
};

// Prints every message, Information included, on stdout; StderrMessageSink drops Information and
// writes to stderr.
class PrintingSink final : public MessageSink {
 public:
  void message(Severity, const std::string& text) override { std::printf("%s\n", text.c_str()); }
};

}  // namespace

void registerCarve(CLI::App& app, const GlobalOptions& options, Command& command) {
  {
    auto* sub = app.add_subcommand("carve", "Raw recovery: find files by their signatures");
    auto disk = std::make_shared<std::string>();
    auto opts = std::make_shared<CarveOptions>();
    sub->add_option("DISK", *disk, "The VHDX container")->required();
    addVolumeOptions(sub, opts->volume, true);
    sub->add_option("--out", opts->out, "Host folder for the carved files (one folder per category)");
    addOverwriteOption(sub, opts->overwrite);
    sub->add_option("--settings", opts->settings, "A settings file of your own, read after the default one");
    sub->add_flag("--no-defaults", opts->noDefaults, "Do not read the default FileSetting.txt");
    sub->add_flag("--list-only", opts->listOnly, "List what was found; write nothing");
    sub->add_flag("--any-offset", opts->anyOffset,
                  "Look for starts at every byte, not only at 512-byte boundaries (files inside other files)");
    sub->add_flag("--free-only", opts->freeOnly,
                  "Carve only the clusters the volume's file system says are free (NTFS, FAT, exFAT, ext, HFS+): "
                  "deleted files' data");
    sub->callback([&command, &options, disk, opts] {
      command.run = [&options, disk, opts] { return runCarve(*disk, *opts, options); };
    });
  }
  auto* settings = app.add_subcommand("settings", "Append or show signature records of a settings file");
  // Exactly one of "add" or "list" must follow "settings".
  settings->require_subcommand(1);
  {
    auto* add = settings->add_subcommand("add", "Append one record, as the settings dialog does");
    auto o = std::make_shared<AddOptions>();
    // The header flag is bound to its own bool and copied into the fields only when the command
    // runs.
    auto includes = std::make_shared<bool>(false);
    add->add_option("FILE", o->file, "The settings file")->required();
    add->add_option("--ext", o->fields.extension, "Extension (4 characters are stored)")->required();
    add->add_option("--start", o->fields.startSignature, "Start signature: 0x89,0x50,... (2A = any byte)")->required();
    add->add_option("--end", o->fields.endSignature, "End signature");
    add->add_option("--start-offset", o->fields.startOffset, "Offset of the start signature in its block");
    add->add_option("--size-offset", o->fields.sizeOffset, "Offset of the size field (0 = none)");
    add->add_option("--size-bytes", o->fields.sizeBytes, "Bytes in the size field");
    add->add_option("--header-size", o->fields.headerSize, "Header size");
    add->add_flag("--size-includes-header", *includes, "The size field counts the header");
    add->add_option("--skip", o->fields.skipSize, "Size to skip while parsing");
    add->add_option("--approx", o->fields.approximateSize, "Approximate file size in bytes");
    add->add_option("--category", o->fields.category, "Category the files are listed under");
    add->callback([&command, o, includes] {
      command.run = [o, includes] {
        o->fields.sizeIncludesHeader = *includes;
        PrintingSink printed;
        // Messages from the append go to stdout through PrintingSink.
        return appendSettingsRecord(o->file, o->fields, printed) ? kExitOk : kExitFailure;
      };
    });
  }
  {
    auto* list = settings->add_subcommand("list", "Show the records of a settings file");
    auto file = std::make_shared<std::string>();
    list->add_option("FILE", *file, "The settings file")->required();
    list->callback([&command, &options, file] {
      command.run = [&options, file] {
        StderrMessageSink messages;
        const auto records = readSettingsFile(*file, 0, true, messages);
        // A file that gives no records exits with failure, whether it is missing, unreadable or
        // just empty.
        if (records.empty()) return kExitFailure;
        // Formats bytes as "0x89,0x50"; the 8-byte buffer holds the longest piece ",0xFF" and its
        // terminating nul.
        auto hex = [](const std::vector<uint8_t>& b) {
          std::string t;
          char x[8];
          for (uint8_t v : b) {
            std::snprintf(x, sizeof x, "%s0x%02X", t.empty() ? "" : ",", v);
            t += x;
          }
          return t;
        };
        // The JSON is built first and the text listing reads from it, so both forms show the same
        // values.
        nlohmann::json doc = nlohmann::json::array();
        for (const auto& r : records)
          doc.push_back({{"index", r.index},
                         {"extension", utf16ToText(r.extension)},
                         {"start", hex(r.startSignature)},
                         {"end", hex(r.endSignature)},
                         {"start_offset", r.startOffset},
                         {"size_offset", r.sizeOffset},
                         {"size_bytes", r.sizeBytes},
                         {"header_size", r.headerSize},
                         {"size_includes_header", r.sizeIncludesHeader},
                         {"approximate_size", r.approximateSize},
                         {"skip_size", r.skipSize},
                         {"category", utf16ToText(r.category)}});
        if (options.json) {
          std::printf("%s\n", doc.dump(2).c_str());
        } else {
          for (const auto& r : doc)
            std::printf("%3d  %-4s  start %-32s end %-32s  %s\n", r["index"].get<int>(),
                        r["extension"].get<std::string>().c_str(), r["start"].get<std::string>().c_str(),
                        r["end"].get<std::string>().c_str(), r["category"].get<std::string>().c_str());
        }
        return kExitOk;
      };
    });
  }
}

}  // namespace brindle::cli
