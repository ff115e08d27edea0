// The NTFS browse rules: a folder is kind 'D', an entry is deleted when its
// record is not in use, children follow firstChild / nextSibling.
#pragma once

#include "browse/BrowseModel.h"
#include "fs/ntfs/NtfsParser.h"

namespace brindle {

class NtfsAdapter final : public BrowseModel {
 public:
  static constexpr int64_t kRootId = -2;  // the volume's root folder item

  NtfsAdapter(const NtfsParser& parser, std::string rootName) : parser_(parser), rootName_(std::move(rootName)) {}

  Entry root() const override { return {kRootId}; }
  std::vector<Entry> children(Entry folder) const override;
  bool isFolder(Entry e) const override;
  bool isDeleted(Entry e) const override;
  std::string name(Entry e) const override;
  Description describe(Entry e) const override;
  EntryFacts facts(Entry e) const override;
  bool descend(Entry folder) const override;
  SaveOutcome saveTo(Entry file, const SaveTarget& target) const override;
  bool skipOnSave(Entry e) const override { return name(e) == "$BadClus"; }

 private:
  const NtfsEntry* row(Entry e) const;
  const NtfsParser& parser_;
  std::string rootName_;
};

}  // namespace brindle
