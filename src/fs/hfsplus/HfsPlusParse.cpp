// The parse and the driver.
#include "fs/hfsplus/HfsPlusAdapter.h"
#include "fs/hfsplus/HfsPlusDriver.h"
#include "fs/hfsplus/HfsPlusParser.h"

namespace brindle {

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
  job.setStatus("Scanning process Done.");
  return job.finish();
}

namespace {

using HfsPlusVolume = ParserVolume<HfsPlusParser, HfsPlusAdapter>;

class HfsPlusDriver final : public FileSystemDriver {
 public:
  bool parses(FileSystemKind kind) const override { return kind == FileSystemKind::HfsPlus; }

  ParseOutput parse(const VolumeView& view, const Volume&, const ParseSettings& settings, Job& job) const override {
    auto v = std::make_unique<HfsPlusVolume>(view, settings.rootFolderName);
    JobResult result = v->parser.parse(settings, job);
    return parseOutput(std::move(result), std::move(v));
  }
};

}  // namespace

const FileSystemDriver& hfsPlusDriver() {
  static const HfsPlusDriver driver;
  return driver;
}

}  // namespace brindle
