// Runs the parser a volume record names and hands out its BrowseModel.
#pragma once

#include <memory>
#include <optional>
#include <vector>
#include <string>

#include "browse/BrowseModel.h"
#include "disk/readWriteInterface.h"
#include "fs/common/Sinks.h"
#include "volumes/VolumeRecord.h"

namespace brindle {

enum class ParseMode { Standard = 1, Advanced = 2, Deep = 3 };

struct ParseSettings {
  ParseMode mode = ParseMode::Standard;
  std::string rootFolderName = "ROOT";
  // The advanced mode's choices, as the advanced options page lists them.
  int candidate = 0;        // 0-based position in the structure candidates
  int heap = 0;             // 0-based position in the exFAT heap candidates
  int clusterSectors = 0;   // sectors per cluster to assume; 0 = the volume's own
  int maxCandidates = 3;
  bool driveFormatted = false;
};

// What the advanced options page lists for a volume.
struct CandidateLists {
  std::vector<std::string> entries;         // "MFT_ENTRY:%d", "FAT_ENTRY:%d", ...
  std::vector<std::string> clusterSectors;  // the sectors-per-cluster choices
  std::vector<std::string> heap;            // "HEAP_OFFSET_ENTRY:%d" (exFAT)
};
// nullopt, with the reason given to `messages`, for a file system without an
// advanced mode.
std::optional<CandidateLists> findCandidates(readWriteInterface& reader, const VolumeRecord& volume, int maximum,
                                             ProgressSink& progress, StopFlag& stop, MessageSink& messages);

class ParsedVolume {
 public:
  virtual ~ParsedVolume() = default;
  virtual BrowseModel& model() = 0;
};

// A parser and the adapter that browses it, owned together; the parser is
// built from the sinks it reports through.
template <class Parser, class Adapter>
class ParserVolume final : public ParsedVolume {
 public:
  template <class... Sinks>
  explicit ParserVolume(Sinks&... sinks) : parser(sinks...), adapter(parser) {}
  BrowseModel& model() override { return adapter; }
  Parser parser;
  Adapter adapter;
};

// Parses the volume through `reader` (its baseOffset is set to the volume's
// start). nullptr, with the reason given to `messages`, when the file system
// is not one this build parses or its structures cannot be found.
std::unique_ptr<ParsedVolume> parseVolume(readWriteInterface& reader, const VolumeRecord& volume,
                                          const ParseSettings& settings, ProgressSink& progress, TreeSink& tree,
                                          StopFlag& stop, MessageSink& messages);

}  // namespace brindle
