// FAT12, FAT16 and FAT32 volumes for parseVolume and findCandidates.
#pragma once

#include <memory>
#include <optional>

#include "browse/ParsedVolume.h"

namespace brindle {

// "FAT32" is read by Fat32Class; "FAT16", "FAT12" and "FAT" by Fat16Class.
std::unique_ptr<ParsedVolume> parseFat(readWriteInterface& reader, const VolumeRecord& volume,
                                       const ParseSettings& settings, ProgressSink& progress, TreeSink& tree,
                                       StopFlag& stop, MessageSink& messages);

// "FAT_ENTRY:%d" (FAT32: "FAT32_ENTRY:%d") per table candidate, and the
// sectors-per-cluster choices.
std::optional<CandidateLists> fatCandidates(readWriteInterface& reader, const VolumeRecord& volume, int maximum,
                                            ProgressSink& progress, StopFlag& stop);

}  // namespace brindle
