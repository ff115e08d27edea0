// Runs the HFS+ parser over one volume: the catalog B-tree in the standard
// mode, the sweep for catalog leaf nodes in the advanced and deep modes.
#pragma once

#include <memory>

#include "browse/HfsAdapter.h"
#include "browse/ParsedVolume.h"

namespace brindle {

class HfsVolume final : public ParsedVolume {
 public:
  HfsVolume(ProgressSink& progress, TreeSink& tree, StopFlag& stop) : parser(progress, tree, stop), adapter(parser) {}
  BrowseModel& model() override { return adapter; }
  HFSP parser;
  HfsAdapter adapter;
};

std::unique_ptr<ParsedVolume> parseHfs(readWriteInterface& reader, const VolumeRecord& volume,
                                       const ParseSettings& settings, ProgressSink& progress, TreeSink& tree,
                                       StopFlag& stop, MessageSink& messages);

}  // namespace brindle
