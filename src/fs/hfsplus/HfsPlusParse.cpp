// The parse and the driver.
#include "fs/hfsplus/HfsPlusAdapter.h"
#include "fs/hfsplus/HfsPlusDriver.h"
#include "fs/hfsplus/HfsPlusParser.h"

namespace brindle {

// JobLoan sets job_ for the run, so stopping() sees the job's stop requests. In standard mode a
// volume header is required. The sweep continues without one. The catalog and the extents-overflow
// index must both load. The steps after that run in order: records become entries, entries are
// linked into the tree, attributes are read, and only then are hard links resolved.
JobResult HfsPlusParser::parse(const ParseSettings& settings, Job& job) {
  JobLoan loan(job_, job);
  const bool standard = settings.mode == ParseMode::Standard;
  // The sweep finds catalog nodes even under a damaged volume header.
  bool ok = readVolumeHeader() || !standard;
  if (ok) {
    ok = standard ? readCatalogIndex() : sweepForCatalogNodes();
    ok = ok && readExtentsOverflowIndex();
  }
  if (!ok) {
    const std::string why = lastStatus_.empty() ? std::string() : " (" + lastStatus_ + ")";
    job.setStatus("Scanning process Aborted....");
    return job.fail("the catalog of this HFS+ volume could not be read" + why);
  }
  parseLeafRecords();
  linkEntries();
  readAttributes();
  resolveLinks();
  job.setStatus("Scanning process Done.");
  return job.finish();
}

// The function-local static is built on the first call and shared by every later caller.
const FileSystemDriver& hfsPlusDriver() {
  static const ParserDriver<HfsPlusParser, HfsPlusAdapter> driver(FileSystemKind::HfsPlus);
  return driver;
}

}  // namespace brindle
