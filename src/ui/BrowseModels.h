// Qt item models over the browse page: the folder tree (filled as folders
// are expanded, with tri-state check boxes) and the file list (six
// columns, a check box per row, sorted by the page). Rows are made from the
// page's data when shown; no widget item is made per entry.
#pragma once

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QIcon>
#include <functional>
#include <optional>
#include <unordered_set>
#include <vector>

#include "pages/BrowsePage.h"

namespace brindle::ui {

// The icon for an entry: folder, or a file's by its extension (theme icons
// with the bundled fallbacks), a deleted file's with its mark.
QIcon entryIcon(const std::string& name, bool folder, bool deleted);

class BrowseTreeModel final : public QAbstractItemModel {
 public:
  explicit BrowseTreeModel(pages::BrowsePage& page) : page_(page) {}
  QModelIndex index(int row, int column, const QModelIndex& parent) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent) const override;
  int columnCount(const QModelIndex&) const override { return 1; }
  bool hasChildren(const QModelIndex& parent) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  pages::NodeId nodeOf(const QModelIndex& index) const { return static_cast<pages::NodeId>(index.internalId()); }
  QModelIndex indexOf(pages::NodeId node) const;
  // Takes the page's tree afresh when it was made again; else shows the
  // check states again when one has changed.
  void refresh();

 private:
  pages::BrowsePage& page_;
  int version_ = -1;
  int checkVersion_ = -1;
  std::unordered_set<pages::NodeId> fetched_;  // nodes whose children the view has been given
};

class BrowseListModel final : public QAbstractTableModel {
 public:
  explicit BrowseListModel(pages::BrowsePage& page) : page_(page) {}
  int rowCount(const QModelIndex& parent) const override;
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 6; }
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  void sort(int column, Qt::SortOrder order) override;
  void refresh();
  std::function<void()> checksChanged;  // a row's check went to the tree

 private:
  const Description& described(size_t row) const;
  pages::BrowsePage& page_;
  int version_ = -1;
  int checkVersion_ = -1;
  mutable std::vector<std::optional<Description>> described_;
};

// A header whose first section carries a check box: clicking it checks or
// clears every row; it shows checked exactly when every row is.
class CheckHeader final : public QHeaderView {
 public:
  explicit CheckHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {}
  void setChecked(bool on);
  bool checked() const { return checked_; }
  std::function<void(bool)> toggled;

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QRect boxRect(const QRect& section) const;
  bool checked_ = false;
};

}  // namespace brindle::ui
