/*
 * Adapts the browse page's tree and row list to Qt's item models and draws a check box in the list
 * header. Tree indexes carry the page's node id as their internal id. A node's rows appear only
 * after fetchMore asks the page to expand it and records it in fetched_. Both models compare the
 * page's version counters in refresh(): a changed tree or list version resets the model, while a
 * changed check version only re-sends check states. List cells beyond the name column build their
 * Description lazily and keep it until the next reset.
 */
#include "ui/BrowseModels.h"

#include <QApplication>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>

#include "ui/Icons.h"

namespace brindle::ui {

using pages::BrowseTree;
using pages::Check;
using pages::NodeId;

// Folders get the folder icon whether deleted or not; deleted files get the bundled mark whatever
// their type.
QIcon entryIcon(const std::string& name, bool folder, bool deleted) {
  if (folder) return themedIcon("folder", "folder");
  if (deleted) return QIcon(QStringLiteral(":/icons/deleted-file.svg"));
  // Built once and kept. MatchExtension judges by the name alone, so no file content is read. An
  // unknown extension falls through the theme's specific icon, then its generic one, then the
  // generic text icon.
  static QMimeDatabase mimes;
  const QMimeType type = mimes.mimeTypeForFile(QString::fromStdString(name), QMimeDatabase::MatchExtension);
  return QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName(), themedIcon("text-x-generic", "file")));
}

namespace {
// Maps the page's three check states onto Qt's, with Partly as PartiallyChecked.
Qt::CheckState qtCheck(Check c) {
  return c == Check::Checked ? Qt::Checked : c == Check::Partly ? Qt::PartiallyChecked : Qt::Unchecked;
}
const QColor kDeletedRed(255, 0, 0);
}  // namespace

// ------------------------------------------------------------------ tree ---

QModelIndex BrowseTreeModel::index(int row, int column, const QModelIndex& parent) const {
  // The tree has one column, and before the page is parsed it has no rows at all.
  if (!page_.parsed() || column != 0 || row < 0) return {};
  // The top level holds the root node alone, at row 0; any other row there gives an invalid index.
  if (!parent.isValid()) return row == 0 ? createIndex(0, 0, quintptr(BrowseTree::kRoot)) : QModelIndex();
  const auto& kids = page_.tree().node(nodeOf(parent)).children;
  if (row >= static_cast<int>(kids.size())) return {};
  // Each index stores its node id, so nodeOf reads it back from any index without a lookup.
  return createIndex(row, 0, quintptr(kids[static_cast<size_t>(row)]));
}

QModelIndex BrowseTreeModel::parent(const QModelIndex& child) const {
  if (!child.isValid() || !page_.parsed()) return {};
  const NodeId node = nodeOf(child);
  if (node == BrowseTree::kRoot) return {};
  const NodeId p = page_.tree().node(node).parent;
  // The parent's row comes from that node's own row field; the root's row is 0 because it is the
  // top level's only row.
  return createIndex(p == BrowseTree::kRoot ? 0 : page_.tree().node(p).row, 0, quintptr(p));
}

QModelIndex BrowseTreeModel::indexOf(NodeId node) const {
  if (!page_.parsed()) return {};
  // Builds an index straight from a node id, reading its row the same way parent() does.
  return createIndex(node == BrowseTree::kRoot ? 0 : page_.tree().node(node).row, 0, quintptr(node));
}

int BrowseTreeModel::rowCount(const QModelIndex& parent) const {
  if (!page_.parsed()) return 0;
  if (!parent.isValid()) return 1;
  const NodeId node = nodeOf(parent);
  // Until fetchMore has run for a node it reports no rows, so children are listed only once the
  // view asks for them.
  return fetched_.contains(node) ? static_cast<int>(page_.tree().node(node).children.size()) : 0;
}

bool BrowseTreeModel::hasChildren(const QModelIndex& parent) const {
  if (!page_.parsed()) return false;
  if (!parent.isValid()) return true;
  const auto& n = page_.tree().node(nodeOf(parent));
  // Before fetching, the node's hasChildren flag answers, so an expand arrow shows without listing
  // children. After fetching, the real count answers, so a folder that turned out empty loses its
  // arrow.
  return fetched_.contains(nodeOf(parent)) ? !n.children.empty() : n.hasChildren;
}

bool BrowseTreeModel::canFetchMore(const QModelIndex& parent) const {
  return parent.isValid() && page_.parsed() && !fetched_.contains(nodeOf(parent)) &&
         page_.tree().node(nodeOf(parent)).hasChildren;
}

void BrowseTreeModel::fetchMore(const QModelIndex& parent) {
  if (!canFetchMore(parent)) return;
  const NodeId node = nodeOf(parent);
  // The page fills the node's children first, so count reads the expanded list.
  page_.expand(node);
  const int count = static_cast<int>(page_.tree().node(node).children.size());
  // Adding to fetched_ is what moves rowCount from 0 to count, so it must happen between
  // beginInsertRows and endInsertRows. An empty folder gets no insert but is still marked fetched,
  // so canFetchMore stops asking.
  if (count > 0) beginInsertRows(parent, 0, count - 1);
  fetched_.insert(node);
  if (count > 0) endInsertRows();
}

QVariant BrowseTreeModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || !page_.parsed()) return {};
  const auto& n = page_.tree().node(nodeOf(index));
  switch (role) {
    case Qt::DisplayRole: return QString::fromStdString(n.name);
    case Qt::CheckStateRole: return qtCheck(n.check);
    case Qt::ForegroundRole: return n.deleted ? QVariant(kDeletedRed) : QVariant();
    case Qt::DecorationRole:
      return nodeOf(index) == BrowseTree::kRoot ? themedIcon("drive-harddisk", "drive") : entryIcon(n.name, n.folder, n.deleted);
    case Qt::ToolTipRole: {
      // The tooltip names the entry's former path when the page knows one, else the node's path in
      // the tree.
      const std::string was = page_.originalPath(n.entry);
      return QString::fromStdString(was.empty() ? page_.tree().pathOf(nodeOf(index)) : "Was " + was);
    }
    default: return {};
  }
}

bool BrowseTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::CheckStateRole || !index.isValid()) return false;
  // Any state but Unchecked checks the node, PartiallyChecked included. No dataChanged is sent
  // here; refresh() sends them once the page's checkVersion differs from the one last seen.
  page_.setNodeChecked(nodeOf(index), value.toInt() != Qt::Unchecked);
  return true;
}

Qt::ItemFlags BrowseTreeModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

void BrowseTreeModel::refresh() {
  // A new tree invalidates every index and every fetched node, so the whole model resets. It also
  // takes the check version, since the reset already shows the current states.
  if (version_ != page_.treeVersion) {
    beginResetModel();
    version_ = page_.treeVersion;
    checkVersion_ = page_.checkVersion;
    fetched_.clear();
    endResetModel();
    return;
  }
  if (!page_.parsed() || checkVersion_ == page_.checkVersion) return;
  checkVersion_ = page_.checkVersion;
  // The check states of everything shown may have moved.
  Q_EMIT dataChanged(indexOf(BrowseTree::kRoot), indexOf(BrowseTree::kRoot), {Qt::CheckStateRole});
  // Check states are re-sent for the children of each fetched node, the only rows a view can be
  // showing.
  for (NodeId node : fetched_) {
    const auto& kids = page_.tree().node(node).children;
    if (kids.empty()) continue;
    const QModelIndex parentIndex = indexOf(node);
    Q_EMIT dataChanged(index(0, 0, parentIndex), index(static_cast<int>(kids.size()) - 1, 0, parentIndex),
                       {Qt::CheckStateRole});
  }
}

// ------------------------------------------------------------------ list ---

int BrowseListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(page_.rows.size());
}

const Description& BrowseListModel::described(size_t row) const {
  // The cache is resized whenever the row count differs from it. Each row's Description is built
  // on first ask and kept: with 500 rows and 30 painted, describe runs 30 times.
  if (described_.size() != page_.rows.size()) described_.assign(page_.rows.size(), std::nullopt);
  auto& d = described_[row];
  if (!d) d = page_.model().describe(page_.rows[row].entry);
  return *d;
}

QVariant BrowseListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || static_cast<size_t>(index.row()) >= page_.rows.size()) return {};
  const size_t row = static_cast<size_t>(index.row());
  const pages::ListRow& r = page_.rows[row];
  const bool deleted = page_.model().isDeleted(r.entry);
  // Foreground is answered for every column, so a deleted entry's whole row is red.
  if (role == Qt::ForegroundRole) return deleted ? QVariant(kDeletedRed) : QVariant();
  if (index.column() == 0) {
    switch (role) {
      case Qt::DisplayRole: return QString::fromStdString(r.name);
      // A list row is either checked or not; it has no partial state.
      case Qt::CheckStateRole: return page_.rowChecked(row) ? Qt::Checked : Qt::Unchecked;
      case Qt::DecorationRole: return entryIcon(r.name, page_.model().isFolder(r.entry), deleted);
      case Qt::ToolTipRole: {
        const std::string was = page_.originalPath(r.entry);
        return was.empty() ? QVariant() : QVariant(QString::fromStdString("Was " + was));
      }
      default: return {};
    }
  }
  // Only columns 1 to 5 call described, and only for text, so painting the name column never
  // builds a Description.
  if (role != Qt::DisplayRole) return {};
  const Description& d = described(row);
  switch (index.column()) {
    case 1: return QString::fromStdString(d.created);
    case 2: return QString::fromStdString(d.accessed);
    case 3: return QString::fromStdString(d.modified);
    case 4: return QString::fromStdString(d.size);
    case 5: return QString::fromStdString(d.attributes);
  }
  return {};
}

bool BrowseListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::CheckStateRole || !index.isValid() || index.column() != 0) return false;
  // Only Checked checks a row, unlike the tree, where any value but Unchecked does. The cell is
  // repainted at once, and checksChanged lets the owner bring the tree and the header in line.
  page_.setRowChecked(static_cast<size_t>(index.row()), value.toInt() == Qt::Checked);
  Q_EMIT dataChanged(index, index, {Qt::CheckStateRole});
  if (checksChanged) checksChanged();
  return true;
}

QVariant BrowseListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  static const char* const kHeaders[] = {"File(s) List",      "Creation Time", "Access Time",
                                         "Modification Time", "Size",          "Attribute"};
  // Only the six horizontal sections have titles; the vertical header stays empty.
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > 5) return {};
  // The first section leaves room for its check box.
  return section == 0 ? QStringLiteral("      ") + kHeaders[0] : QString::fromLatin1(kHeaders[section]);
}

Qt::ItemFlags BrowseListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (index.column() == 0) f |= Qt::ItemIsUserCheckable;
  return f;
}

void BrowseListModel::sort(int column, Qt::SortOrder order) {
  // The page reorders its rows; refresh() then resets the model only if that moved the page's
  // listVersion.
  page_.sortRows(column, order == Qt::AscendingOrder);
  refresh();
}

void BrowseListModel::refresh() {
  if (version_ != page_.listVersion) {
    beginResetModel();
    version_ = page_.listVersion;
    checkVersion_ = page_.checkVersion;
    described_.clear();
    endResetModel();
    return;
  }
  if (checkVersion_ == page_.checkVersion) return;
  checkVersion_ = page_.checkVersion;
  // Only column 0 carries a check box, so only it is re-sent. With no rows, index(0, 0) would be
  // invalid, so nothing is sent.
  if (!page_.rows.empty())
    Q_EMIT dataChanged(index(0, 0), index(static_cast<int>(page_.rows.size()) - 1, 0), {Qt::CheckStateRole});
}

// ---------------------------------------------------------------- header ---

QRect CheckHeader::boxRect(const QRect& section) const {
  // A default option is enough to learn the style's indicator size. The box sits 4 px from the
  // section's left and is centred vertically: a 30 px section with a 16 px box puts its top 7 px
  // down.
  QStyleOptionButton option;
  const QRect box = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
  return QRect(section.left() + 4, section.top() + (section.height() - box.height()) / 2, box.width(), box.height());
}

void CheckHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
  painter->save();
  // Save and restore wrap the base painting so the painter state it leaves cannot change the box
  // drawn after it.
  QHeaderView::paintSection(painter, rect, logicalIndex);
  painter->restore();
  if (logicalIndex != 0) return;
  QStyleOptionButton option;
  option.rect = boxRect(rect);
  // The box shows only checked_ and never a partial state.
  option.state = QStyle::State_Enabled | (checked_ ? QStyle::State_On : QStyle::State_Off);
  style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, painter, this);
}

void CheckHeader::mousePressEvent(QMouseEvent* event) {
  const int section = logicalIndexAt(event->position().toPoint());
  if (section == 0) {
    // Section 0's rectangle is rebuilt in viewport coordinates, where the press position lies. The
    // hit area is 2 px larger on each side than the drawn box.
    const QRect rect(sectionViewportPosition(0), 0, sectionSize(0), height());
    if (boxRect(rect).adjusted(-2, -2, 2, 2).contains(event->position().toPoint())) {
      // checked_ flips before toggled runs, so the callback receives the new state. Returning
      // skips the base handler, so a click on the box is not also a click on the section.
      setChecked(!checked_);
      if (toggled) toggled(checked_);
      return;
    }
  }
  // Any other press keeps QHeaderView's usual handling.
  QHeaderView::mousePressEvent(event);
}

void CheckHeader::setChecked(bool on) {
  // An unchanged state repaints nothing. It never calls toggled, so refresh() can set it without
  // feeding back to the page.
  if (on == checked_) return;
  checked_ = on;
  viewport()->update();
}

}  // namespace brindle::ui
