// The HFS+ browse rules: entries are catalog node IDs (with the folder link
// they were reached through), a folder is a record of type 1 or a folder
// link whose folder was found, nothing is ever shown as deleted, children
// follow the first-child and next-sibling IDs, and a hard link shows what
// it names while the root's two folders of link targets stay hidden.
#pragma once

#include "browse/BrowseModel.h"
#include "fs/hfsplus/HfsPlusParser.h"

namespace brindle {

class HfsPlusAdapter final : public BrowseModel {
 public:
  HfsPlusAdapter(const HfsPlusParser& parser, std::string rootName) : parser_(parser), rootName_(std::move(rootName)) {}

  Entry root() const override;
  std::vector<Entry> children(Entry folder) const override;
  bool isFolder(Entry e) const override;
  bool isDeleted(Entry) const override { return false; }
  std::string name(Entry e) const override;
  Description describe(Entry e) const override;
  EntryFacts facts(Entry e) const override;
  SaveOutcome saveTo(Entry file, const SaveTarget& target) const override;

 private:
  const HfsPlusParser& parser_;
  std::string rootName_;
};

}  // namespace brindle
