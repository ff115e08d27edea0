// Writing a file's data fork to the host, and the list's texts of an entry.
#include <algorithm>
#include <cstring>

#include "fs/common/HostFile.h"
#include "fs/common/VolumeCopy.h"
#include "fs/common/Texts.h"
#include "fs/hfsplus/HFSP.h"
#include "fs/hfsplus/HfsLayout.h"

namespace brindle {

using namespace hfs_layout;

// Catalog dates count seconds since 1904-01-01 00:00:00 UTC.
std::optional<Timestamp> HFSP::hfsTime(uint32_t seconds) {
  return Timestamp{static_cast<int64_t>(seconds) - kHfsToUnixSeconds, 0};
}

std::string HFSP::permissionText(uint16_t fileMode) {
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

HfsTexts HFSP::describeTimes(uint32_t id) const {
  HfsTexts t;
  const HfsCatalogEntry* e = entry(id);
  if (!e) return t;
  t.created = timeText(*hfsTime(e->createDate));
  t.accessed = timeText(*hfsTime(e->accessDate));
  t.modified = timeText(*hfsTime(e->contentModDate));
  t.permissions = permissionText(e->fileMode);
  return t;
}

std::string HFSP::describeSize(uint32_t id) const {
  const HfsCatalogEntry* e = entry(id);
  return formatSizeText(e && !e->isFolder() ? e->dataFork.logicalSize : 0);
}

std::vector<hfs::Extent> HFSP::dataExtents(const HfsCatalogEntry& e) const { return forkExtents(e.dataFork, e.id); }

SaveOutcome HFSP::saveFile(const std::filesystem::path& hostPath, uint32_t id) {
  SaveOutcome outcome;
  const HfsCatalogEntry* e = entry(id);
  if (!e || e->isFolder() || !hfs::validBlockSize(header.blockSize)) {
    outcome.reason = "no such file";
    return outcome;
  }
  auto out = HostFile::createFor(hostPath, outcome);
  if (!out) return outcome;
  // No file is larger than its volume, whatever a damaged record says.
  const uint64_t size = std::min<uint64_t>(e->dataFork.logicalSize, uint64_t{header.totalBlocks} * header.blockSize);
  outcome.expected = e->dataFork.logicalSize;
  uint64_t left = size;
  bool failed = false;
  for (const hfs::Extent& x : dataExtents(*e)) {
    const uint64_t extentBytes = uint64_t{x.blockCount} * header.blockSize;
    const uint64_t at = uint64_t{x.startBlock} * header.blockSize;
    if (x.startBlock == 0) {
      // A damaged extent: its bytes are missing, the data after it stays in place.
      const uint64_t n = std::min(extentBytes, left);
      outcome.unreadable += n;
      failed = !out->writeZeros(n);
      left -= n;
      if (left == 0 || failed) break;
      continue;
    }
    const uint64_t n = std::min(extentBytes, left);
    failed = !copyVolumeRange(*reader_, at, n, header.blockSize, *out, outcome.unreadable);
    left -= n;
    if (left == 0 || failed) break;
  }
  if (left > 0 && !failed) {
    // The extents end before the data does: the rest is missing.
    outcome.unreadable += left;
    failed = !out->writeZeros(left);
  }
  if (failed) outcome.reason = std::string("cannot write: ") + std::strerror(out->error());
  // A date of 0 means none was recorded: the host keeps its own then.
  auto instant = [](uint32_t d) { return d == 0 ? std::nullopt : hfsTime(d); };
  out->setTimes(instant(e->accessDate), instant(e->contentModDate));
  outcome.written = out->written();
  outcome.sha256 = out->sha256();
  if (!out->close() && outcome.reason.empty()) outcome.reason = std::string("cannot write: ") + std::strerror(out->error());
  return outcome;
}

}  // namespace brindle
