/*
 * Picks a parser by the volume record's file-system name, compared upper-cased, and runs it. NTFS
 * is handled here, and the other file systems go to their own parse and candidate functions. Each
 * parse returns a ParserVolume that owns the parser and its browse adapter, or nullptr after a
 * message. The NTFS modes differ in how MFT records are reached: the standard mode reads the
 * located MFT's runs, the deep mode sweeps every record, and the advanced mode reads a chosen
 * candidate from a sweep.
 */
#include "browse/ParsedVolume.h"

#include <algorithm>
#include <cctype>

#include "browse/ExfatVolume.h"
#include "browse/ExtVolume.h"
#include "browse/FatVolume.h"
#include "browse/HfsVolume.h"
#include "browse/NtfsAdapter.h"

namespace brindle {

namespace {

std::string upper(std::string s) {
  // The unsigned char cast keeps std::toupper away from negative values, which would be undefined.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

using NtfsVolume = ParserVolume<ntfs, NtfsAdapter>;

std::unique_ptr<ParsedVolume> parseNtfs(readWriteInterface& reader, const VolumeRecord& volume,
                                        const ParseSettings& settings, ProgressSink& progress, TreeSink& tree,
                                        StopFlag& stop, MessageSink& messages) {
  auto v = std::make_unique<NtfsVolume>(progress, tree, stop);
  ntfs& p = v->parser;
  p.volume = volume;
  p.rootFolderName = settings.rootFolderName;
  p.attachReader(reader);
  // The boot sector is read first in every mode.
  p.readBootSector();
  switch (settings.mode) {
    case ParseMode::Standard:
      p.mode = 1;
      if (!p.locateMft()) {
        messages.message("The MFT of this NTFS volume could not be found (the deep mode sweeps for its records)");
        return nullptr;
      }
      p.readMftByRuns();
      break;
    case ParseMode::Deep:
      p.mode = 3;
      // The deep mode needs no MFT location.
      p.sweepAllRecords();
      break;
    case ParseMode::Advanced: {
      // Sweeps for up to maxCandidates MFT copies.
      const int found = p.sweepMftCandidates(settings.maxCandidates);
      // The advanced parse reuses the object that found the candidates.
      stop = false;
      // Names and entries from the sweep are cleared, so the parse of the chosen copy starts
      // empty.
      p.freeEntryNames();
      p.entries.clear();
      p.mode = 0;
      // The candidate must lie in [0, found). For example, with 2 found, candidate 2 is refused.
      if (settings.candidate < 0 || settings.candidate >= found || !p.useMftCandidate(settings.candidate)) {
        messages.message("no usable $MFT copy at position " + std::to_string(settings.candidate) + " (" +
                         std::to_string(found) + " found)");
        return nullptr;
      }
      // A nonzero setting overrides the cluster size assuming 512-byte sectors, so 8 sectors gives
      // 4096 bytes.
      if (settings.clusterSectors > 0) p.bytesPerCluster = static_cast<uint64_t>(settings.clusterSectors) * 512;
      p.readMftByRuns();
      break;
    }
  }
  p.buildEntryTree();
  return v;
}

std::optional<CandidateLists> ntfsCandidates(readWriteInterface& reader, const VolumeRecord& volume, int maximum,
                                             ProgressSink& progress, StopFlag& stop) {
  NullTreeSink tree;
  // A throwaway parser with a NullTreeSink, so the sweep fills no tree.
  ntfs p(progress, tree, stop);
  p.volume = volume;
  p.attachReader(reader);
  p.readBootSector();
  const int n = p.sweepMftCandidates(maximum);
  CandidateLists lists;
  // Labels follow sweep order, and position i is what the advanced parse later takes as
  // settings.candidate.
  for (int i = 0; i < n; ++i) lists.entries.push_back("MFT_ENTRY:" + std::to_string(i));
  // 64 KiB clusters (128 sectors) are common on large volumes.
  lists.clusterSectors = {"8", "4", "2", "16", "32", "64", "128"};
  return lists;
}

}  // namespace

std::unique_ptr<ParsedVolume> parseVolume(readWriteInterface& reader, const VolumeRecord& volume,
                                          const ParseSettings& settings, ProgressSink& progress, TreeSink& tree,
                                          StopFlag& stop, MessageSink& messages) {
  // FAT64 and EXFAT both mean exFAT, and the four EXT names share one ext parser.
  const std::string fs = upper(volume.fileSystem);
  if (fs == "NTFS") return parseNtfs(reader, volume, settings, progress, tree, stop, messages);
  if (fs == "EXTX" || fs == "EXT2" || fs == "EXT3" || fs == "EXT4")
    return parseExt(reader, volume, settings, progress, tree, stop, messages);
  if (fs == "FAT64" || fs == "EXFAT") return parseExfat(reader, volume, settings, progress, tree, stop, messages);
  if (fs == "HFS+") return parseHfs(reader, volume, settings, progress, tree, stop, messages);
  if (fs == "FAT32" || fs == "FAT16" || fs == "FAT12" || fs == "FAT")
    return parseFat(reader, volume, settings, progress, tree, stop, messages);
  // "UNKNOWN" gets its own message, and any other unmatched name gets the general one.
  if (fs == "UNKNOWN") {
    messages.message("can not parse unknown volume");
    return nullptr;
  }
  messages.message("volumes of file system " + volume.fileSystem + " cannot be parsed by this build");
  return nullptr;
}

std::optional<CandidateLists> findCandidates(readWriteInterface& reader, const VolumeRecord& volume, int maximum,
                                             ProgressSink& progress, StopFlag& stop, MessageSink& messages) {
  const std::string fs = upper(volume.fileSystem);
  // Only NTFS, exFAT and the FAT family search for candidates; HFS+ and ext fall through to
  // nullopt.
  if (fs == "NTFS") return ntfsCandidates(reader, volume, maximum, progress, stop);
  if (fs == "FAT64" || fs == "EXFAT") return exfatCandidates(reader, volume, maximum, progress, stop);
  if (fs == "FAT32" || fs == "FAT16" || fs == "FAT12" || fs == "FAT")
    return fatCandidates(reader, volume, maximum, progress, stop);
  messages.message("volumes of file system " + volume.fileSystem + " have no advanced mode in this build");
  return std::nullopt;
}

}  // namespace brindle
