// Runs the HFS+ parser over one volume: the catalog B-tree in the standard
// mode, the sweep for catalog leaf nodes in the advanced and deep modes.
#pragma once

#include <memory>

#include "browse/HfsAdapter.h"
#include "browse/ParsedVolume.h"

namespace brindle {

using HfsVolume = ParserVolume<HFSP, HfsAdapter>;

std::unique_ptr<ParsedVolume> parseHfs(readWriteInterface& reader, const VolumeRecord& volume,
                                       const ParseSettings& settings, ProgressSink& progress, TreeSink& tree,
                                       StopFlag& stop, MessageSink& messages);

}  // namespace brindle
