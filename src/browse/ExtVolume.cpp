/*
 * Builds an ext parser for a volume and runs its steps in a fixed order: superblock, group
 * descriptors, inode tables, directories, tree map, links and root entries. Each checked step that
 * fails ends the parse with a message and nullptr. Of the settings, only the root folder name is
 * used.
 */
#include "browse/ExtVolume.h"

#include "browse/ExtAdapter.h"

namespace brindle {

using ExtParsedVolume = ParserVolume<ext2Class, ExtAdapter>;

// ext volumes have one mode: the advanced and deep modes parse as the
// standard one does.
std::unique_ptr<ParsedVolume> parseExt(readWriteInterface& reader, const VolumeRecord& volume,
                                       const ParseSettings& settings, ProgressSink& progress, TreeSink& tree,
                                       StopFlag& stop, MessageSink& messages) {
  auto v = std::make_unique<ExtParsedVolume>(progress, tree, stop);
  ext2Class& p = v->parser;
  p.volume = volume;
  p.rootFolderName = settings.rootFolderName;
  p.attachReader(reader);
  // volumeSize is checked right after attachReader, and a zero stops the parse before any
  // superblock search.
  if (p.volumeSize == 0) {
    messages.message("the size of this ext volume is not known");
    return nullptr;
  }
  if (!p.findSuperblock()) {
    messages.message("no ext2/3/4 superblock was found on this volume");
    return nullptr;
  }
  if (!p.readGroupDescriptors()) {
    messages.message("the group descriptors of this ext volume cannot be read");
    return nullptr;
  }
  // These two steps report nothing; only the tree-map build that follows decides whether the parse
  // goes on.
  p.readInodeTables();
  p.readDirectories();
  if (!p.buildTreeMap()) {
    messages.message("the root folder (inode 2) of this ext volume is not in use");
    return nullptr;
  }
  p.linkTreeMap();
  p.fillRootEntries();
  return v;
}

}  // namespace brindle
