// Runs the parser a volume record names and hands out its BrowseModel.
#pragma once

#include <memory>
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
};

class ParsedVolume {
 public:
  virtual ~ParsedVolume() = default;
  virtual BrowseModel& model() = 0;
};

// Parses the volume through `reader` (its baseOffset is set to the volume's
// start). nullptr, with the reason given to `messages`, when the file system
// is not one this build parses or its structures cannot be found.
std::unique_ptr<ParsedVolume> parseVolume(readWriteInterface& reader, const VolumeRecord& volume,
                                          const ParseSettings& settings, ProgressSink& progress, TreeSink& tree,
                                          StopFlag& stop, MessageSink& messages);

}  // namespace brindle
