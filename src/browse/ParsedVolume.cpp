#include "browse/ParsedVolume.h"

#include <algorithm>
#include <cctype>

#include "browse/NtfsAdapter.h"

namespace brindle {

namespace {

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

class NtfsVolume final : public ParsedVolume {
 public:
  NtfsVolume(ProgressSink& progress, TreeSink& tree, StopFlag& stop) : parser(progress, tree, stop), adapter(parser) {}
  BrowseModel& model() override { return adapter; }
  ntfs parser;
  NtfsAdapter adapter;
};

std::unique_ptr<ParsedVolume> parseNtfs(readWriteInterface& reader, const VolumeRecord& volume,
                                        const ParseSettings& settings, ProgressSink& progress, TreeSink& tree,
                                        StopFlag& stop, MessageSink& messages) {
  auto v = std::make_unique<NtfsVolume>(progress, tree, stop);
  ntfs& p = v->parser;
  p.volume = volume;
  p.rootFolderName = settings.rootFolderName;
  p.attachReader(reader);
  p.readBootSector();
  p.mode = 1;
  if (!p.locateMft()) {
    messages.message("The MFT of this NTFS volume could not be found");
    return nullptr;
  }
  p.readMftByRuns();
  p.buildEntryTree();
  return v;
}

}  // namespace

std::unique_ptr<ParsedVolume> parseVolume(readWriteInterface& reader, const VolumeRecord& volume,
                                          const ParseSettings& settings, ProgressSink& progress, TreeSink& tree,
                                          StopFlag& stop, MessageSink& messages) {
  const std::string fs = upper(volume.fileSystem);
  if (fs == "NTFS") {
    if (settings.mode != ParseMode::Standard) {
      messages.message("only the standard mode is available for NTFS volumes in this build");
      return nullptr;
    }
    return parseNtfs(reader, volume, settings, progress, tree, stop, messages);
  }
  if (fs == "UNKNOWN") {
    messages.message("can not parse unknown volume");
    return nullptr;
  }
  messages.message("volumes of file system " + volume.fileSystem + " cannot be parsed by this build");
  return nullptr;
}

}  // namespace brindle
