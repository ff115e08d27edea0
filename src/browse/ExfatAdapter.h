// The exFAT browse rules: a folder is any record with the directory bit, a
// record is deleted when its set is (or its parent's set is), children follow
// firstChild / nextSibling from the placeholder root record.
#pragma once

#include "browse/BrowseModel.h"
#include "fs/exfat/Fat64Class.h"

namespace brindle {

class ExfatAdapter final : public BrowseModel {
 public:
  static constexpr int64_t kRootId = 0;  // the "DUMMY ENTRY" record

  explicit ExfatAdapter(Fat64Class& parser) : parser_(parser) {}

  Entry root() override { return {kRootId}; }
  std::vector<Entry> children(Entry folder) override;
  bool isFolder(Entry e) override;
  bool isDeleted(Entry e) override;
  std::string name(Entry e) override;
  Description describe(Entry e) override;
  SaveOutcome saveTo(Entry file, const std::filesystem::path& hostPath) override;

  Fat64Class& parser() { return parser_; }

 private:
  const ExFatEntryRecord* row(Entry e) const;
  Fat64Class& parser_;
};

}  // namespace brindle
