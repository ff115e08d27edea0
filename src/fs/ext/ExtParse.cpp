// The parse and the driver.
#include "fs/ext/ExtAdapter.h"
#include "fs/ext/ExtDriver.h"
#include "fs/ext/ExtParser.h"

namespace brindle {

JobResult ExtParser::parse(const ParseSettings& settings, Job& job) {
  JobLoan loan(job_, job);
  if (!findSuperblock()) return job.fail("no ext2/3/4 superblock was found on this volume");
  if (!readGroupDescriptors()) return job.fail("the group descriptors of this ext volume cannot be read");
  // Inode tables come first: they fill the rows, the deleted count and the directory list that
  // every later step reads.
  readInodeTables();
  // Block bitmaps are read only when deleted inodes exist; otherwise no step here needs them.
  if (deletedRows_ != 0) inUse_ = allocationMap([this] { return stopping(); });
  readJournal();
  recoverDeletedInodes();
  readDirectories();
  const bool rooted = placeRoot(settings.rootFolderName);
  linkTree();
  placeOrphans();
  // Fails only when the root is missing and nothing was orphaned; with orphans, a tree is still
  // shown.
  if (!rooted && orphanKey_ < 0) return job.fail("the root folder (inode 2) of this ext volume is not in use");
  job.setStatus("filling root entries in  tree....");
  return job.finish();
}

const FileSystemDriver& extDriver() {
  static const ParserDriver<ExtParser, ExtAdapter> driver(FileSystemKind::Ext);
  return driver;
}

}  // namespace brindle
