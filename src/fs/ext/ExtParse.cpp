// The parse and the driver.
#include "fs/ext/ExtAdapter.h"
#include "fs/ext/ExtDriver.h"
#include "fs/ext/ExtParser.h"

namespace brindle {

JobResult ExtParser::parse(const ParseSettings& settings, Job& job) {
  JobLoan loan(job_, job);
  if (!findSuperblock()) return job.fail("no ext2/3/4 superblock was found on this volume");
  if (!readGroupDescriptors()) return job.fail("the group descriptors of this ext volume cannot be read");
  readInodeTables();
  readDirectories();
  if (!placeRoot(settings.rootFolderName)) return job.fail("the root folder (inode 2) of this ext volume is not in use");
  linkTree();
  job.setStatus("filling root entries in  tree....");
  return job.finish();
}

namespace {

using ExtVolume = ParserVolume<ExtParser, ExtAdapter>;

class ExtDriver final : public FileSystemDriver {
 public:
  bool parses(FileSystemKind kind) const override { return kind == FileSystemKind::Ext; }

  ParseOutput parse(const VolumeView& view, const Volume&, const ParseSettings& settings, Job& job) const override {
    auto v = std::make_unique<ExtVolume>(view, settings.rootFolderName);
    JobResult result = v->parser.parse(settings, job);
    return parseOutput(std::move(result), std::move(v));
  }
};

}  // namespace

const FileSystemDriver& extDriver() {
  static const ExtDriver driver;
  return driver;
}

}  // namespace brindle
