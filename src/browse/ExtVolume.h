// Parses an ext2, ext3 or ext4 volume (volume records "extX", "ext2",
// "ext3", "ext4") and hands out its BrowseModel.
#pragma once

#include <memory>

#include "browse/ParsedVolume.h"

namespace brindle {

std::unique_ptr<ParsedVolume> parseExt(readWriteInterface& reader, const VolumeRecord& volume,
                                       const ParseSettings& settings, ProgressSink& progress, TreeSink& tree,
                                       StopFlag& stop, MessageSink& messages);

}  // namespace brindle
