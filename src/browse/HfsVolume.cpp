/*
 * Builds an HFS+ volume and runs its parser in a fixed order. The volume header comes first, then
 * the catalog (read through its index in the standard mode, swept for otherwise), then the extents
 * overflow index. Only when all of these succeed are the leaf records parsed, linked and put into
 * the tree.
 */
#include "browse/HfsVolume.h"

namespace brindle {

std::unique_ptr<ParsedVolume> parseHfs(readWriteInterface& reader, const VolumeRecord& volume,
                                       const ParseSettings& settings, ProgressSink& progress, TreeSink& tree,
                                       StopFlag& stop, MessageSink& messages) {
  auto v = std::make_unique<HfsVolume>(progress, tree, stop);
  HFSP& p = v->parser;
  p.volume = volume;
  p.rootFolderName = settings.rootFolderName;
  p.scanMode = static_cast<int32_t>(settings.mode);
  p.attachReader(reader);
  bool ok = p.readVolumeHeader();
  if (ok) {
    // Any mode other than Standard sweeps for catalog nodes.
    ok = settings.mode == ParseMode::Standard ? p.readCatalogIndex() : p.sweepForCatalogNodes();
    ok = ok && p.readExtentsOverflowIndex();
  }
  if (!ok) {
    // The parser's status text, when set, is appended in parentheses.
    const std::string why = p.statusText.empty() ? std::string() : " (" + p.statusText + ")";
    progress.setStatus("Scanning process Aborted....");
    messages.message("the catalog of this HFS+ volume could not be read" + why);
    return nullptr;
  }
  p.parseLeafRecords();
  p.linkEntries();
  p.fillTree();
  progress.setStatus("Scanning process Done.");
  return v;
}

}  // namespace brindle
