// brindle-cli volumes DISK [SCAN]: the volume list.
#include <algorithm>
#include <array>
#include <cstring>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "cli/VolumeOptions.h"

namespace brindle::cli {

namespace {

// Pads the first three columns to their widest cell, header included, with two spaces between
// columns; the last column is not padded. Example: with eleven volumes, the VOLUME column stays
// six wide for its header, since "10" has only two characters.
void printTable(const std::vector<Volume>& records) {
  const char* heads[] = {"VOLUME", "FILE_SYSTEM", "VOLUME_SIZE", "START_SECTOR"};
  std::vector<std::array<std::string, 4>> rows;
  for (size_t i = 0; i < records.size(); ++i)
    rows.push_back({std::to_string(i), records[i].fileSystemText(), records[i].sizeText(),
                    std::to_string(records[i].startSector())});
  size_t width[4];
  for (int c = 0; c < 4; ++c) {
    width[c] = std::strlen(heads[c]);
    for (const auto& r : rows) width[c] = std::max(width[c], r[c].size());
  }
  std::printf("%-*s  %-*s  %-*s  %s\n", int(width[0]), heads[0], int(width[1]), heads[1], int(width[2]), heads[2],
              heads[3]);
  for (const auto& r : rows)
    std::printf("%-*s  %-*s  %-*s  %s\n", int(width[0]), r[0].c_str(), int(width[1]), r[1].c_str(), int(width[2]),
                r[2].c_str(), r[3].c_str());
}

int runVolumes(const std::string& disk, const ScanSettings& scan, const GlobalOptions& options) {
  Session session;
  // The || short-circuits: when the open fails, no scan runs. Either failure returns kExitFailure
  // before anything is printed.
  if (!openSession(session, disk, options) || !cli::scan(session, scan, options)) return kExitFailure;
  const std::vector<Volume>& records = session.volumes();
  if (options.json) {
    nlohmann::json list = nlohmann::json::array();
    for (size_t i = 0; i < records.size(); ++i)
      list.push_back({{"index", i},
                      {"fs", records[i].fileSystemText()},
                      {"size_text", records[i].sizeText()},
                      {"start_sector", records[i].startSector()}});
    std::printf("%s\n", list.dump(2).c_str());
  } else {
    printTable(records);
  }
  // exitStatus gets false only when the list is empty and the session reports nothing readable. An
  // empty list from a readable disk still counts as success.
  return exitStatus(!(records.empty() && session.nothingReadable()));
}

}  // namespace

void registerVolumes(CLI::App& app, const GlobalOptions& options, Command& command) {
  auto* sub = app.add_subcommand("volumes", "The volume list: VOLUME, FILE_SYSTEM, VOLUME_SIZE, START_SECTOR");
  // Shared pointers keep this storage alive after registerVolumes returns. CLI11 fills it while
  // parsing, and the lambdas, which capture the pointers by value, read it later.
  auto disk = std::make_shared<std::string>();
  auto scan = std::make_shared<ScanSettings>();
  sub->add_option("DISK", *disk, "The VHDX container")->required();
  addScanOptions(sub, *scan);
  // This runs only when the volumes subcommand was given. It stores the work in command.run, which
  // main calls after parsing.
  sub->callback([&command, &options, disk, scan] {
    command.run = [&options, disk, scan] { return runVolumes(*disk, *scan, options); };
  });
}

}  // namespace brindle::cli
