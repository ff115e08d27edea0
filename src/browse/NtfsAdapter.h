// The NTFS browse rules: a folder is kind 'D', an entry is deleted when its
// record is not in use, children follow firstChild / nextSibling.
#pragma once

#include "browse/BrowseModel.h"
#include "fs/ntfs/ntfs.h"

namespace brindle {

class NtfsAdapter final : public BrowseModel {
 public:
  static constexpr int64_t kRootId = -2;  // the volume's root folder item

  explicit NtfsAdapter(ntfs& parser) : parser_(parser) {}

  Entry root() override { return {kRootId}; }
  std::vector<Entry> children(Entry folder) override;
  bool isFolder(Entry e) override;
  bool isDeleted(Entry e) override;
  std::string name(Entry e) override;
  Description describe(Entry e) override;
  bool descend(Entry folder) override;
  SaveOutcome saveTo(Entry file, const std::filesystem::path& hostPath) override;
  bool skipOnSave(Entry e) override { return name(e) == "$BadClus"; }

  ntfs& parser() { return parser_; }

 private:
  const NtfsEntry* row(Entry e) const;
  ntfs& parser_;
};

}  // namespace brindle
