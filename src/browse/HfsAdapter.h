// The HFS+ browse rules: entries are catalog node IDs, a folder is a record of
// type 1 (files are type 2), nothing is ever shown as deleted, and children
// follow the first-child and next-sibling IDs.
#pragma once

#include "browse/BrowseModel.h"
#include "fs/hfsplus/HFSP.h"

namespace brindle {

class HfsAdapter final : public BrowseModel {
 public:
  explicit HfsAdapter(HFSP& parser) : parser_(parser) {}

  Entry root() override;
  std::vector<Entry> children(Entry folder) override;
  bool isFolder(Entry e) override;
  bool isDeleted(Entry) override { return false; }
  std::string name(Entry e) override;
  Description describe(Entry e) override;
  SaveOutcome saveTo(Entry file, const std::filesystem::path& hostPath) override;

  HFSP& parser() { return parser_; }

 private:
  HFSP& parser_;
};

}  // namespace brindle
