// The exFAT browse rules: a folder is any record with the directory bit, a
// record is deleted when its set is (or its parent's set is), children follow
// the walk's links from the placeholder root record.
#pragma once

#include "browse/BrowseModel.h"
#include "fs/exfat/ExfatParser.h"

namespace brindle {

class ExfatAdapter final : public BrowseModel {
 public:
  static constexpr int64_t kRootId = 0;  // the "DUMMY ENTRY" record

  ExfatAdapter(const ExfatParser& parser, std::string rootName) : parser_(parser), rootName_(std::move(rootName)) {}

  Entry root() const override { return {kRootId}; }
  std::vector<Entry> children(Entry folder) const override;
  bool isFolder(Entry e) const override;
  bool isDeleted(Entry e) const override;
  std::string name(Entry e) const override;
  Description describe(Entry e) const override;
  EntryFacts facts(Entry e) const override;
  SaveOutcome saveTo(Entry file, const SaveTarget& target) const override;

 private:
  const ExFatEntryRecord* row(Entry e) const;
  const ExfatParser& parser_;
  std::string rootName_;
};

}  // namespace brindle
