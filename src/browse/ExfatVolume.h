// Runs the exFAT parser over a volume ("FAT64" or "exFAT") and hands out its
// BrowseModel; and what the advanced options list for such a volume.
#pragma once

#include <memory>
#include <optional>

#include "browse/ExfatAdapter.h"
#include "browse/ParsedVolume.h"

namespace brindle {

using ExfatVolume = ParserVolume<Fat64Class, ExfatAdapter>;

// Standard (and deep, which is the same here): the boot sector's geometry.
// Advanced: settings.candidate picks the allocation table and settings.heap
// the cluster heap in the lists exfatCandidates gives; settings.clusterSectors
// is the sectors-per-cluster shift (0 takes the boot sector's, or its
// backup's, when one is readable).
std::unique_ptr<ParsedVolume> parseExfat(readWriteInterface& reader, const VolumeRecord& volume,
                                         const ParseSettings& settings, ProgressSink& progress, TreeSink& tree,
                                         StopFlag& stop, MessageSink& messages);

// "FAT64_ENTRY:%d" per table candidate, "HEAP_OFFSET_ENTRY:%d" per heap
// candidate, and the shifts: the boot sector's, then "8" to "11".
std::optional<CandidateLists> exfatCandidates(readWriteInterface& reader, const VolumeRecord& volume, int maximum,
                                              ProgressSink& progress, StopFlag& stop);

}  // namespace brindle
