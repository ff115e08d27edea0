// The browse page: parses the chosen volume on the worker, then shows it as
// a lazily filled check-box tree and a list of the clicked folder's files,
// with recycled files under the names they had, a preview of the chosen
// file, a deleted-only filter, the name search, and the save of what is
// checked (or of the selected folder) into an output folder, with a report
// and a summary.
#pragma once

#include <filesystem>
#include <span>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "browse/RecycleBin.h"
#include "pages/BrowseTree.h"
#include "pages/Page.h"

namespace brindle::pages {

using NodeId = BrowseTree::NodeId;

struct ListRow {
  NodeId node = -1;  // the tree node the row shows (its check mirrors the node's), -1 for a search result
  Entry entry;
  std::string name;  // the name, or a search result's path
  bool checked = false;  // a search result's own check
};

enum class PreviewKind { None, Image, Text, Hex };
struct Preview {
  PreviewKind kind = PreviewKind::None;
  std::vector<uint8_t> bytes;  // the file's head (an image is drawn from them)
  std::string text;            // the text, or the hex dump
  std::string caption;         // "name: first 64 KiB of 1.20 MB"
};
inline constexpr size_t kPreviewBytes = 64 * 1024;
// How a head of bytes is best shown: an image by its signature, text when
// it is UTF-8 without control characters other than white space, else hex.
PreviewKind previewKindOf(std::span<const uint8_t> bytes);
// "00000000  48 65 6c 6c ...  |Hell...|", 16 bytes a line.
std::string hexDump(std::span<const uint8_t> bytes);

class BrowsePage final : public Page {
 public:
  explicit BrowsePage(Wizard& wizard);
  ~BrowsePage() override;
  std::string title() const override;
  void opened() override;
  void next() override {}
  void back() override;

  // The parse is over and left something to browse.
  bool parsed() const { return tree_ != nullptr; }
  BrowseTree& tree() { return *tree_; }
  const BrowseModel& model() const { return *model_; }
  // The path a recycled entry had ("C:\Users\...\cat.jpg"), else empty.
  std::string originalPath(Entry e) const;

  // The tree: a folder expanded (its children made), an item clicked (a
  // folder lists its files, a file lists itself), a check box changed.
  void expand(NodeId folder);
  void clickNode(NodeId node);
  void setNodeChecked(NodeId node, bool checked);
  // Double click: a folder opens, a file is saved into a private temporary
  // folder and opened with the desktop's application for it.
  void activateNode(NodeId node);
  void activateRow(size_t row);
  std::optional<NodeId> selectedNode;

  // The list.
  std::vector<ListRow> rows;
  bool searchResultsShown = false;
  bool rowChecked(size_t row) const;
  void setRowChecked(size_t row, bool checked);
  // The header's check box: checked exactly when every row is.
  bool allRowsChecked() const;
  void setAllRowsChecked(bool checked);
  // Columns: 0 name, 1 created, 2 accessed, 3 modified, 4 size, 5 attributes.
  void sortRows(int column, bool ascending);
  void selectRow(size_t row);  // fills the preview
  Preview preview;
  int previewVersion = 0;
  // Bumped whenever the rows are replaced or reordered, or the tree is
  // made again, so a view knows to take them afresh.
  int listVersion = 0;
  int treeVersion = 0;
  int checkVersion = 0;  // bumped by every change of a check box

  // Save.
  std::string outputFolderText;
  void chooseOutputFolder();
  void save();

  // Search: an ECMAScript pattern, case ignored, "|" between alternatives.
  std::string patternText;
  void search();

  // Only deleted entries (and the folders that hold them).
  bool deletedOnly = false;
  void setDeletedOnly(bool on);

  std::string volumeData;  // the "Volume Data" field

 private:
  struct Parsed;
  void parseFinished(const std::shared_ptr<Parsed>& parsed);
  void makeTree();
  void listFiles(const std::vector<NodeId>& nodes);
  void saveFinished(const SaveSummary& summary, const std::filesystem::path& folder,
                    const std::optional<std::string>& report);
  bool refuseWhileBusy();
  // Saves a file into the page's private temporary folder and opens it with
  // the desktop's application for it.
  void openEntry(Entry e);

  std::unique_ptr<ParsedVolume> volume_;
  std::unique_ptr<RenamedModel> model_;
  std::unordered_set<int64_t> foldersWithDeleted_;
  std::unique_ptr<BrowseTree> tree_;
  std::filesystem::path openedFolder_;  // private folder of files opened with the desktop
};

}  // namespace brindle::pages
