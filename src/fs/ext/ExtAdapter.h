// The ext2/3/4 browse rules: a folder is an inode of type directory, files
// are regular files and symbolic links (saved as files), other inodes
// (devices, pipes, sockets) are neither listed nor saved. Deleted names and
// deleted inodes show as deleted. Children follow each folder's chain of
// directory entries; ORPHAN_ENTRY comes last at the top when it is there.
#pragma once

#include "browse/BrowseModel.h"
#include "fs/ext/ExtParser.h"

namespace brindle {

class ExtAdapter final : public BrowseModel {
 public:
  ExtAdapter(const ExtParser& parser, std::string /*rootName: ROOT's row carries it*/) : parser_(parser) {}

  Entry root() const override { return {ExtParser::kRootKey}; }
  std::vector<Entry> children(Entry folder) const override;
  bool isFolder(Entry e) const override;
  bool isDeleted(Entry e) const override { return valid(e) && parser_.isDeleted(static_cast<int32_t>(e.id)); }
  std::string name(Entry e) const override;
  Description describe(Entry e) const override;
  EntryFacts facts(Entry e) const override;
  SaveOutcome saveTo(Entry file, const SaveTarget& target) const override;

 private:
  bool valid(Entry e) const { return e.id >= 0 && e.id <= INT32_MAX && parser_.validKey(static_cast<int32_t>(e.id)); }
  uint16_t type(Entry e) const;
  const ExtParser& parser_;
};

}  // namespace brindle
