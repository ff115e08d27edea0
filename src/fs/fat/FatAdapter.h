// The FAT browse rules: a folder is any entry with the directory bit, an
// entry is deleted when its own entry is marked so (a folder also when its
// parent is), children follow the walk's links.
#pragma once

#include "browse/BrowseModel.h"
#include "fs/fat/FatParser.h"

namespace brindle {

class FatAdapter final : public BrowseModel {
 public:
  FatAdapter(const FatParser& parser, std::string rootName) : parser_(parser), rootName_(std::move(rootName)) {}

  Entry root() const override { return {0}; }
  std::vector<Entry> children(Entry folder) const override;
  bool isFolder(Entry e) const override;
  bool isDeleted(Entry e) const override;
  std::string name(Entry e) const override;
  Description describe(Entry e) const override;
  EntryFacts facts(Entry e) const override;
  SaveOutcome saveTo(Entry file, const SaveTarget& target) const override;

 private:
  const FatEntryRecord* row(Entry e) const;
  const FatParser& parser_;
  std::string rootName_;
};

}  // namespace brindle
