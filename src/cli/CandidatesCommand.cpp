// brindle-cli candidates DISK VOL [--max K]: what the advanced options page
// lists for the volume's file system.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/VolumeOptions.h"

namespace brindle::cli {

namespace {

// Options for one run; maximum goes to findCandidates as the most candidates to look for, 3 unless
// --max is given.
struct CandidateOptions {
  VolumeChoice volume;
  int maximum = 3;
};

int runCandidates(const std::string& disk, const CandidateOptions& opts, const GlobalOptions& options) {
  Session session;
  const auto volume = chooseVolume(session, disk, opts.volume, options);
  if (!volume) return kExitFailure;
  CliJob job(options);
  const CandidateOutput out = session.findCandidates(*volume, opts.maximum, job);
  job.done();
  printDiagnostics(out.result.diagnostics);
  // Diagnostics are printed before the failure check, so they show even when the search fails.
  if (out.result.failed()) {
    StderrMessageSink().error(out.result.failure);
    return kExitFailure;
  }
  const CandidateLists* lists = &out.lists;
  if (options.json) {
    nlohmann::json j = {{"entries", lists->entries}, {"cluster_sectors", lists->clusterSectors}, {"heap", lists->heap}};
    std::printf("%s\n", j.dump(2).c_str());
    // JSON output exits with success even with empty lists, while the text output below fails when
    // no entry candidates were found.
    return exitStatus(true);
  }
  auto print = [](const char* title, const std::vector<std::string>& items) {
    std::printf("%s:", title);
    for (const std::string& i : items) std::printf(" %s", i.c_str());
    std::printf("\n");
  };
  print("entries", lists->entries);
  print("cluster sectors", lists->clusterSectors);
  // The heap line appears only when there is something in it; entries and cluster sectors are
  // always printed, empty or not.
  if (!lists->heap.empty()) print("heap", lists->heap);
  return exitStatus(!lists->entries.empty());
}

}  // namespace

void registerCandidates(CLI::App& app, const GlobalOptions& options, Command& command) {
  auto* sub = app.add_subcommand("candidates", "What the advanced mode can choose from for a volume");
  auto disk = std::make_shared<std::string>();
  auto opts = std::make_shared<CandidateOptions>();
  sub->add_option("DISK", *disk, "The VHDX container")->required();
  addVolumeOptions(sub, opts->volume);
  sub->add_option("--max", opts->maximum, "The most candidates to look for (default 3)");
  // The callback only stores what to run; disk and opts live in shared_ptrs so the stored lambda
  // keeps them alive after registration returns.
  sub->callback([&command, &options, disk, opts] {
    command.run = [&options, disk, opts] { return runCandidates(*disk, *opts, options); };
  });
}

}  // namespace brindle::cli
