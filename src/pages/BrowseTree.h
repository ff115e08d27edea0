// The browse page's folder tree over a parsed volume, without a toolkit:
// nodes are made only for what has been opened (a folder's children when
// it is first expanded or clicked), and each carries a check state with the
// smart rule: checking a folder checks everything below it, including what
// is not loaded yet (children take their folder's state when they load),
// and a folder shows checked when all below it are, partly when some are.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "browse/BrowseModel.h"
#include "browse/SelectionSaver.h"

namespace brindle::pages {

enum class Check { Unchecked, Partly, Checked };

class BrowseTree {
 public:
  using NodeId = int32_t;
  static constexpr NodeId kRoot = 0;

  struct Node {
    Entry entry;
    NodeId parent = -1;
    int32_t row = 0;  // its place among its parent's children
    std::string name;
    bool folder = false;
    bool deleted = false;
    bool hasChildren = false;  // a folder with at least one child shown
    bool loaded = false;       // its children have nodes
    Check check = Check::Unchecked;
    std::vector<NodeId> children;
  };

  // With `deletedOnly`, only deleted entries are shown, and the folders that
  // hold one somewhere below (`foldersWithDeleted`, by entry id).
  BrowseTree(const BrowseModel& model, std::string rootName, bool deletedOnly = false,
             const std::unordered_set<int64_t>* foldersWithDeleted = nullptr);

  const Node& node(NodeId id) const { return nodes_.at(static_cast<size_t>(id)); }
  size_t size() const { return nodes_.size(); }
  // Makes the nodes of a folder's children, once.
  void load(NodeId folder);
  // The files among a folder's children (loaded first).
  std::vector<NodeId> files(NodeId folder);

  void setCheck(NodeId id, bool checked);
  // The same for many nodes, with each folder above them settled once.
  void setChecks(const std::vector<NodeId>& ids, bool checked);

  // "/" for the root, "/Docs/a.txt" below it.
  std::string pathOf(NodeId id) const;
  // What the check boxes select: each checked node whose folder is not
  // wholly checked, as a selection for the save.
  std::vector<Selected> checkedSelection() const;
  bool anyChecked() const { return node(kRoot).check != Check::Unchecked; }
  const BrowseModel& model() const { return model_; }

 private:
  bool shown(Entry e) const;
  bool hasShownChild(Entry folder) const;
  void checkBelow(NodeId id, Check state);
  void settleUpwards(NodeId id);
  Check stateFromChildren(const Node& n) const;

  const BrowseModel& model_;
  bool deletedOnly_;
  const std::unordered_set<int64_t>* foldersWithDeleted_;
  std::vector<Node> nodes_;
};

}  // namespace brindle::pages
