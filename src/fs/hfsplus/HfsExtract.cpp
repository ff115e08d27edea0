// Writing a file's data fork to the host, and the list's texts of an entry.
#include <algorithm>

#include "base/HostFile.h"
#include "disk/VolumeCopy.h"
#include "base/Texts.h"
#include "fs/hfsplus/HfsPlusParser.h"
#include "fs/hfsplus/HfsLayout.h"

namespace brindle {

using namespace hfs_layout;

// Catalog dates count seconds since 1904-01-01 00:00:00 UTC.
std::optional<Timestamp> HfsPlusParser::hfsTime(uint32_t seconds) {
  return Timestamp{static_cast<int64_t>(seconds) - kHfsToUnixSeconds, 0};
}

std::string HfsPlusParser::permissionText(uint16_t fileMode) {
  static constexpr struct {
    uint16_t bit;
    const char* text;
  } kBits[] = {{0x40, "-Owner:X"}, {0x80, "-Owner:W"}, {0x100, "-Owner:R"}, {0x01, "-OX"}, {0x02, "-OW"},
               {0x04, "-OR"},      {0x08, "-GX"},      {0x10, "-GW"},       {0x20, "-GR"}};
  std::string out;
  for (const auto& b : kBits)
    if (fileMode & b.bit) out += b.text;
  return out;
}

HfsTexts HfsPlusParser::describeTimes(uint32_t id) const {
  HfsTexts t;
  const HfsCatalogEntry* e = entry(id);
  if (!e) return t;
  t.created = timeText(*hfsTime(e->createDate));
  t.accessed = timeText(*hfsTime(e->accessDate));
  t.modified = timeText(*hfsTime(e->contentModDate));
  t.permissions = permissionText(e->fileMode);
  return t;
}

std::string HfsPlusParser::describeSize(uint32_t id) const {
  const HfsCatalogEntry* e = entry(id);
  return formatSizeText(e && !e->isFolder() ? e->dataFork.logicalSize : 0);
}

std::vector<hfs::Extent> HfsPlusParser::dataExtents(const HfsCatalogEntry& e) const { return forkExtents(e.dataFork, e.id); }

SaveOutcome HfsPlusParser::saveFile(uint32_t id, const SaveTarget& target) const {
  SaveOutcome outcome;
  const HfsCatalogEntry* e = entry(id);
  if (!e || e->isFolder() || !hfs::validBlockSize(header_.blockSize)) {
    outcome.reason = "no such file";
    return outcome;
  }
  auto out = HostFile::createFor(target, outcome);
  if (!out) return outcome;
  // No file is larger than its volume, whatever a damaged record says.
  const uint64_t size = std::min<uint64_t>(e->dataFork.logicalSize, uint64_t{header_.totalBlocks} * header_.blockSize);
  outcome.expected = e->dataFork.logicalSize;
  uint64_t left = size;
  bool ended = false;  // the host cannot take more, or the save was stopped
  for (const hfs::Extent& x : dataExtents(*e)) {
    const uint64_t extentBytes = uint64_t{x.blockCount} * header_.blockSize;
    const uint64_t at = uint64_t{x.startBlock} * header_.blockSize;
    const uint64_t n = std::min(extentBytes, left);
    if (x.startBlock == 0) {
      // A damaged extent: its bytes are missing, the data after it stays in place.
      outcome.unreadable += n;
      ended = !out->writeZeros(n);
    } else {
      ended = copyVolumeRange(view_, at, n, header_.blockSize, *out, outcome.unreadable, target) != CopyResult::Copied;
    }
    left -= n;
    if (left == 0 || ended) break;
  }
  if (left > 0 && !ended) {
    // The extents end before the data does: the rest is missing.
    outcome.unreadable += left;
    out->writeZeros(left);
  }
  // A date of 0 means none was recorded: the host keeps its own then.
  auto instant = [](uint32_t d) { return d == 0 ? std::nullopt : hfsTime(d); };
  out->finishSave(outcome, instant(e->accessDate), instant(e->contentModDate));
  return outcome;
}

}  // namespace brindle
