// The ext2/3/4 browse rules: a folder is an inode of type directory, files
// are regular files and symbolic links (saved as files), other inodes
// (devices, pipes, sockets) are neither listed nor saved; nothing is shown
// as deleted. Children follow each folder's chain of directory entries.
#pragma once

#include "browse/BrowseModel.h"
#include "fs/ext/ext2Class.h"

namespace brindle {

class ExtAdapter final : public BrowseModel {
 public:
  explicit ExtAdapter(ext2Class& parser) : parser_(parser) {}

  Entry root() override { return {ext2Class::kRootKey}; }
  std::vector<Entry> children(Entry folder) override;
  bool isFolder(Entry e) override;
  bool isDeleted(Entry) override { return false; }
  std::string name(Entry e) override;
  Description describe(Entry e) override;
  SaveOutcome saveTo(Entry file, const std::filesystem::path& hostPath) override;

  ext2Class& parser() { return parser_; }

 private:
  bool valid(Entry e) const { return e.id >= 0 && e.id <= INT32_MAX && parser_.validKey(static_cast<int32_t>(e.id)); }
  uint16_t type(Entry e) const;
  ext2Class& parser_;
};

}  // namespace brindle
