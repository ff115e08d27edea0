/*
 * Builds the browse tree lazily over a BrowseModel as a flat vector of nodes, with the root pushed
 * first and every NodeId an index into that vector. load makes a folder's children on first need,
 * and shown limits them to deleted entries and the folders holding them when deleted-only is on.
 * setChecks pushes a state down through the loaded nodes and recomputes ancestors as Checked,
 * Partly or Unchecked. checkedSelection turns these states into entries to save, taking a fully
 * checked node whole instead of its descendants. The model and the folder set are held by
 * reference, so they must outlive the tree.
 */
#include "pages/BrowseTree.h"

#include <algorithm>

namespace brindle::pages {

BrowseTree::BrowseTree(const BrowseModel& model, std::string rootName, bool deletedOnly,
                       const std::unordered_set<int64_t>* foldersWithDeleted)
    : model_(model), deletedOnly_(deletedOnly), foldersWithDeleted_(foldersWithDeleted) {
  Node root;
  root.entry = model.root();
  root.name = std::move(rootName);
  root.folder = true;
  // hasChildren is known without loading, so a view can draw an expand mark before the folder is
  // opened.
  root.hasChildren = hasShownChild(root.entry);
  nodes_.push_back(std::move(root));
}

bool BrowseTree::shown(Entry e) const {
  if (!deletedOnly_) return true;
  if (model_.isDeleted(e)) return true;
  // In deleted-only mode a non-deleted folder shows only when it is in the set; a null set hides
  // all such folders.
  return model_.isFolder(e) && foldersWithDeleted_ && foldersWithDeleted_->contains(e.id);
}

bool BrowseTree::hasShownChild(Entry folder) const {
  for (Entry c : model_.children(folder))
    if (shown(c)) return true;
  return false;
}

void BrowseTree::load(NodeId folder) {
  // The loaded flag makes load run once per folder; files are never loaded.
  if (node(folder).loaded || !node(folder).folder) return;
  const Entry entry = node(folder).entry;
  // Children start Checked only under a fully checked folder; under Partly or Unchecked they start
  // Unchecked.
  const Check inherited = node(folder).check == Check::Checked ? Check::Checked : Check::Unchecked;
  std::vector<NodeId> made;
  for (Entry c : model_.children(entry)) {
    if (!shown(c)) continue;
    Node n;
    n.entry = c;
    n.parent = folder;
    n.name = model_.name(c);
    n.folder = model_.isFolder(c);
    n.deleted = model_.isDeleted(c);
    // A folder gets an expand mark only when the model lets it descend and it has a shown child.
    n.hasChildren = n.folder && model_.descend(c) && hasShownChild(c);
    n.check = inherited;
    // row is the node's position among its parent's shown children.
    n.row = static_cast<int32_t>(made.size());
    made.push_back(static_cast<NodeId>(nodes_.size()));
    // nodes_ grows here, so a reference to the folder is taken only after the loop.
    nodes_.push_back(std::move(n));
  }
  Node& f = nodes_[static_cast<size_t>(folder)];
  f.children = std::move(made);
  f.loaded = true;
}

std::vector<BrowseTree::NodeId> BrowseTree::files(NodeId folder) {
  load(folder);
  std::vector<NodeId> out;
  for (NodeId c : node(folder).children)
    if (!node(c).folder) out.push_back(c);
  return out;
}

// Only loaded children are reached; folders loaded later pick up the state through load's
// inheritance.
void BrowseTree::checkBelow(NodeId id, Check state) {
  std::vector<NodeId> stack{id};
  while (!stack.empty()) {
    const NodeId at = stack.back();
    stack.pop_back();
    Node& n = nodes_[static_cast<size_t>(at)];
    n.check = state;
    stack.insert(stack.end(), n.children.begin(), n.children.end());
  }
}

Check BrowseTree::stateFromChildren(const Node& n) const {
  bool any = false, all = true;
  for (NodeId c : n.children) {
    const Check s = node(c).check;
    if (s != Check::Unchecked) any = true;
    if (s != Check::Checked) all = false;
  }
  // A leaf or an unloaded folder keeps its own state. Otherwise all Checked gives Checked, any
  // child not Unchecked gives Partly, and all Unchecked gives Unchecked; Checked and Unchecked
  // children together give Partly.
  if (n.children.empty()) return n.check;
  return all ? Check::Checked : any ? Check::Partly : Check::Unchecked;
}

void BrowseTree::settleUpwards(NodeId id) {
  for (NodeId p = node(id).parent; p >= 0; p = node(p).parent) {
    Node& parent = nodes_[static_cast<size_t>(p)];
    const Check s = stateFromChildren(parent);
    // The walk stops at the first unchanged ancestor, since the ones above depend only on it.
    if (s == parent.check) return;
    parent.check = s;
  }
}

void BrowseTree::setCheck(NodeId id, bool checked) { setChecks({id}, checked); }

void BrowseTree::setChecks(const std::vector<NodeId>& ids, bool checked) {
  std::vector<NodeId> parents;
  for (NodeId id : ids) {
    checkBelow(id, checked ? Check::Checked : Check::Unchecked);
    if (node(id).parent >= 0) parents.push_back(node(id).parent);
  }
  // Parents are sorted and made unique so a parent shared by many ids is recomputed once.
  std::sort(parents.begin(), parents.end());
  parents.erase(std::unique(parents.begin(), parents.end()), parents.end());
  for (NodeId p : parents) {
    Node& parent = nodes_[static_cast<size_t>(p)];
    parent.check = stateFromChildren(parent);
    settleUpwards(p);
  }
}

// The root's own name is left out. For example, node "b" under "a" under the root gives "/a/b",
// and the root gives "/".
std::string BrowseTree::pathOf(NodeId id) const {
  if (id == kRoot) return "/";
  std::vector<const std::string*> names;
  for (NodeId at = id; at != kRoot && at >= 0; at = node(at).parent) names.push_back(&node(at).name);
  std::string path;
  for (auto it = names.rbegin(); it != names.rend(); ++it) path += "/" + **it;
  return path;
}

std::vector<Selected> BrowseTree::checkedSelection() const {
  std::vector<Selected> out;
  // Depth first, in the tree's order; the folders leading to a node are its
  // ancestors' names.
  struct Visit {
    NodeId id;
    std::vector<std::string> folders;
  };
  std::vector<Visit> stack{{kRoot, {}}};
  // Unchecked subtrees are skipped, and a Checked non-root node is taken whole with its ancestors'
  // names. An unloaded Checked root stands for the whole volume as "/". A Partly node, or a loaded
  // Checked root, is descended instead.
  while (!stack.empty()) {
    Visit v = std::move(stack.back());
    stack.pop_back();
    const Node& n = node(v.id);
    if (n.check == Check::Unchecked) continue;
    if (n.check == Check::Checked && v.id != kRoot) {
      out.emplace_back(n.entry, pathOf(v.id), v.folders);
      continue;
    }
    if (n.check == Check::Checked && v.id == kRoot && !n.loaded) {
      out.emplace_back(n.entry, "/", std::vector<std::string>{});
      continue;
    }
    std::vector<std::string> below = v.folders;
    if (v.id != kRoot) below.push_back(n.name);
    // Children are pushed in reverse so they are popped in tree order.
    for (auto it = n.children.rbegin(); it != n.children.rend(); ++it) stack.push_back({*it, below});
  }
  return out;
}

}  // namespace brindle::pages
