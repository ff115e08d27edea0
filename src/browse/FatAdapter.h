// The FAT browse rules: a folder is any entry with the directory bit, an
// entry is deleted when its own entry is marked so (a folder also when its
// parent is), children follow firstChild / nextSibling.
#pragma once

#include "browse/BrowseModel.h"
#include "fs/fat/FatClass.h"

namespace brindle {

class FatAdapter final : public BrowseModel {
 public:
  explicit FatAdapter(FatParser& parser) : parser_(parser) {}

  Entry root() override { return {0}; }
  std::vector<Entry> children(Entry folder) override;
  bool isFolder(Entry e) override;
  bool isDeleted(Entry e) override;
  std::string name(Entry e) override;
  Description describe(Entry e) override;
  SaveOutcome saveTo(Entry file, const std::filesystem::path& hostPath) override;

  FatParser& parser() { return parser_; }

 private:
  const FatEntryRecord* row(Entry e) const;
  FatParser& parser_;
};

}  // namespace brindle
