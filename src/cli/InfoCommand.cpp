// brindle-cli info DISK: the container's version and geometry.
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/CliSupport.h"
#include "disk/VhdxReader.h"

namespace brindle::cli {

namespace {

// Opens the disk only to describe it and prints the open diagnostics and any missing-parent
// warning on stderr. It then writes the facts on stdout as JSON or as aligned label/value lines. A
// missing parent is only a warning and still exits with success; a failed open is the one failure.
int runInfo(const std::string& disk, const GlobalOptions& options) {
  Session session;
  StderrMessageSink messages;
  if (!session.open(disk, options.overrides(), messages, Session::Purpose::Describing)) return kExitFailure;
  printDiagnostics(session.openDiagnostics());
  if (const std::string missing = session.missingParent(); !missing.empty()) messages.warn(missing);
  const auto& f = session.facts();
  // An empty GUID prints as "none" and any other is wrapped in braces, as {guid}.
  auto braced = [](const std::string& guid) { return guid.empty() ? std::string("none") : "{" + guid + "}"; };
  if (options.json) {
    nlohmann::json j = {{"version", f.version},
                        {"virtual_size", f.virtualSize},
                        {"block_size", f.blockSize},
                        {"logical_sector_size", f.logicalSectorSize},
                        {"differencing", f.differencing()},
                        {"header_sequence", f.headerSequence},
                        {"log", {{"present", f.hasLog},
                                 {"replayed", f.logReplayed},
                                 {"entries", f.logEntries},
                                 {"data_sectors", f.logDataSectors},
                                 {"zero_sectors", f.logZeroSectors},
                                 {"first_sequence", f.logFirstSequence},
                                 {"last_sequence", f.logLastSequence}}},
                        {"blocks", {{"zero", f.zeroBlocks},
                                    {"unmapped", f.unmappedBlocks},
                                    {"partially_present", f.partiallyPresentBlocks}}}};
    // The chain, nearest parent first.
    nlohmann::json parents = nlohmann::json::array();
    // Parents are emitted even when they were not found, with found false and the places that were
    // looked at.
    for (const auto& p : f.parents)
      parents.push_back({{"path", p.path},
                         {"guid", p.guid},
                         {"found", p.found},
                         {"expected_guid", p.expectedGuid},
                         {"looked_for", p.lookedFor}});
    j["parents"] = parents;
    j["data_write_guid"] = f.dataWriteGuid;
    std::printf("%s\n", j.dump(2).c_str());
    return kExitOk;
  }
  // %-21s left-aligns every label in 21 columns so that the values line up.
  std::printf("%-21s %u\n", "version", f.version);
  // Megabytes are whole MiB, truncated: 1610612736 bytes shows as 1536 MB.
  std::printf("%-21s %llu bytes (%llu MB)\n", "virtual size", static_cast<unsigned long long>(f.virtualSize),
              static_cast<unsigned long long>(f.virtualSize / 1048576));
  std::printf("%-21s %u bytes\n", "block size", f.blockSize);
  std::printf("%-21s %u bytes\n", "logical sector size", f.logicalSectorSize);
  if (!f.differencing()) {
    std::printf("%-21s %s\n", "differencing", "no");
  } else {
    // Counts the parents that were found. With 2 parents and 1 found, the line reads "yes, read
    // over its parents (1 of 2 found: the disk cannot be read)".
    const auto found = static_cast<size_t>(
        std::count_if(f.parents.begin(), f.parents.end(), [](const auto& p) { return p.found; }));
    std::printf("%-21s yes, read over its parent%s (%zu of %zu found%s)\n", "differencing",
                f.parents.size() == 1 ? "" : "s", found, f.parents.size(),
                found == f.parents.size() ? "" : ": the disk cannot be read");
    std::printf("%-21s %s\n", "data write guid", braced(f.dataWriteGuid).c_str());
    // Labels are 1-based and follow the order of f.parents, so "parent 1" is the nearest.
    for (size_t i = 0; i < f.parents.size(); ++i) {
      const auto& p = f.parents[i];
      const std::string label = "parent " + std::to_string(i + 1);
      if (p.found) {
        std::printf("%-21s %s\n", label.c_str(), p.path.c_str());
        std::printf("%-21s %s\n", "  data write guid", braced(p.guid).c_str());
      } else {
        std::string places;
        // Joins the looked-for places with commas. An empty list means no path was named at all,
        // and that is said instead.
        for (const auto& l : p.lookedFor) places += (places.empty() ? "" : ", ") + l;
        std::printf("%-21s not found (looked for %s)\n", label.c_str(), places.empty() ? "nothing: no path named" : places.c_str());
      }
      std::printf("%-21s %s\n", "  linkage expected", braced(p.expectedGuid).c_str());
    }
  }
  // The log has three cases: absent, replayed in memory with its entry range and sector counts, or
  // present but not replayed.
  if (!f.hasLog)
    std::printf("%-21s %s\n", "log", "none (closed cleanly)");
  else if (f.logReplayed)
    std::printf("%-21s replayed in memory: %llu entries (sequence %llu to %llu), %llu sectors written, %llu zeroed\n",
                "log", static_cast<unsigned long long>(f.logEntries),
                static_cast<unsigned long long>(f.logFirstSequence), static_cast<unsigned long long>(f.logLastSequence),
                static_cast<unsigned long long>(f.logDataSectors), static_cast<unsigned long long>(f.logZeroSectors));
  else
    std::printf("%-21s %s\n", "log", "present, not replayed");
  // The blocks line appears only when some block is zeroed or unmapped. Partially present blocks
  // are shown only in the JSON output.
  if (f.zeroBlocks + f.unmappedBlocks > 0)
    std::printf("%-21s %llu zeroed, %llu unmapped (read as zeros)\n", "blocks",
                static_cast<unsigned long long>(f.zeroBlocks), static_cast<unsigned long long>(f.unmappedBlocks));
  return kExitOk;
}

}  // namespace

void registerInfo(CLI::App& app, const GlobalOptions& options, Command& command) {
  auto* sub = app.add_subcommand("info", "Container version, virtual size, block size, logical sector size");
  auto disk = std::make_shared<std::string>();
  sub->add_option("DISK", *disk, "The VHDX container")->required();
  sub->callback([&command, &options, disk] { command.run = [&options, disk] { return runInfo(*disk, options); }; });
}

}  // namespace brindle::cli
