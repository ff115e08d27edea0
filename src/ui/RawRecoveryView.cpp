// The raw recovery page's window: the settings file with "...", "Load
// Default Items", Parse and Setting on top; the carved files by category
// (a tree with check boxes) and the clicked category's files; the output
// folder and Save below.
#include <QAbstractItemModel>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QTreeView>
#include <QVBoxLayout>

#include "pages/RawRecoveryPage.h"
#include "ui/BrowseModels.h"
#include "ui/Icons.h"
#include "ui/PageViews.h"

namespace brindle::ui {
namespace {

using pages::Check;
using pages::RawRecoveryPage;

// Maps the page's three-state check onto Qt's three states.
Qt::CheckState qtCheck(Check c) {
  return c == Check::Checked ? Qt::Checked : c == Check::Partly ? Qt::PartiallyChecked : Qt::Unchecked;
}

// "RAW RECOVERY " > categories > files. An index's id: 0 the root, 1 + c a
// category, kFile + f a file.
class RawTreeModel final : public QAbstractItemModel {
 public:
  // Ids below kFile are the root (0) or a category (1 + index). Ids from kFile up are files, kFile
  // + index into page_.carved(). For example, category 2 has id 3, and carved file 7 has id 2^40 +
  // 7.
  static constexpr quintptr kFile = quintptr(1) << 40;
  explicit RawTreeModel(RawRecoveryPage& page) : page_(page) {}
  QModelIndex index(int row, int column, const QModelIndex& parent) const override {
    if (column != 0 || row < 0) return {};
    // Under the invisible root there is only row 0, the "RAW RECOVERY " node.
    if (!parent.isValid()) return row == 0 ? createIndex(0, 0, quintptr(0)) : QModelIndex();
    const quintptr id = parent.internalId();
    if (id == 0) return row < static_cast<int>(page_.categories().size()) ? createIndex(row, 0, 1 + quintptr(row)) : QModelIndex();
    if (id < kFile) {
      const auto& files = page_.categories()[id - 1].files;
      // A file's id comes from the category's file list, not from its row, so the same carved
      // index keeps one id.
      return row < static_cast<int>(files.size()) ? createIndex(row, 0, kFile + files[static_cast<size_t>(row)]) : QModelIndex();
    }
    return {};
  }
  QModelIndex parent(const QModelIndex& child) const override {
    const quintptr id = child.internalId();
    if (!child.isValid() || id == 0) return {};
    if (id < kFile) return createIndex(0, 0, quintptr(0));
    // A file's category comes from categoryOf_, which refresh() builds. at() throws if results
    // changed without a refresh.
    const size_t c = categoryOf_.at(id - kFile);
    return createIndex(static_cast<int>(c), 0, 1 + c);
  }
  // The invisible root has one child: the "RAW RECOVERY " node.
  int rowCount(const QModelIndex& parent) const override {
    if (!parent.isValid()) return 1;
    const quintptr id = parent.internalId();
    if (id == 0) return static_cast<int>(page_.categories().size());
    if (id < kFile) return static_cast<int>(page_.categories()[id - 1].files.size());
    return 0;
  }
  int columnCount(const QModelIndex&) const override { return 1; }
  QVariant data(const QModelIndex& index, int role) const override {
    const quintptr id = index.internalId();
    if (role == Qt::DisplayRole) {
      if (id == 0) return QStringLiteral("RAW RECOVERY ");
      if (id < kFile) {
        const auto& c = page_.categories()[id - 1];
        // For example, a category named "JPEG" with 12 files shows "JPEG (12)".
        return QString::fromStdString(c.name + " (" + std::to_string(c.files.size()) + ")");
      }
      return QString::fromStdString(page_.carved()[id - kFile].name);
    }
    if (role == Qt::CheckStateRole) {
      if (id == 0) return qtCheck(page_.rootCheck());
      if (id < kFile) return qtCheck(page_.categoryCheck(id - 1));
      // Files have only two check states. Partial checks come only from the root and the
      // categories.
      return page_.fileChecked(id - kFile) ? Qt::Checked : Qt::Unchecked;
    }
    if (role == Qt::DecorationRole) {
      if (id == 0) return themedIcon("drive-harddisk", "drive");
      if (id < kFile) return themedIcon("folder", "folder");
      return entryIcon(page_.carved()[id - kFile].name, false, false);
    }
    return {};
  }
  bool setData(const QModelIndex& index, const QVariant& value, int role) override {
    if (role != Qt::CheckStateRole) return false;
    // Any state other than unchecked, partial included, counts as checking.
    const bool on = value.toInt() != Qt::Unchecked;
    const quintptr id = index.internalId();
    // The root checks every file, a category checks its own files, and a file checks only itself.
    if (id == 0)
      page_.setAllChecked(on);
    else if (id < kFile)
      page_.setCategoryChecked(id - 1, on);
    else
      page_.setFileChecked(id - kFile, on);
    return true;
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable : Qt::NoItemFlags;
  }
  // New results (a changed resultVersion) reset the whole model and rebuild the file-to-category
  // map. If a file is listed in two categories, the later one wins. Otherwise only check states
  // may have changed, and every node is redrawn for them.
  void refresh() {
    if (version_ != page_.resultVersion) {
      beginResetModel();
      version_ = page_.resultVersion;
      categoryOf_.assign(page_.carved().size(), 0);
      for (size_t c = 0; c < page_.categories().size(); ++c)
        for (size_t f : page_.categories()[c].files) categoryOf_[f] = c;
      endResetModel();
      return;
    }
    // Signals the root, each category, and each category's full file range, for the check-state
    // role only.
    Q_EMIT dataChanged(index(0, 0, {}), index(0, 0, {}), {Qt::CheckStateRole});
    const QModelIndex root = index(0, 0, {});
    for (int c = 0; c < rowCount(root); ++c) {
      const QModelIndex category = index(c, 0, root);
      Q_EMIT dataChanged(category, category, {Qt::CheckStateRole});
      const int n = rowCount(category);
      if (n > 0) Q_EMIT dataChanged(index(0, 0, category), index(n - 1, 0, category), {Qt::CheckStateRole});
    }
  }

 private:
  RawRecoveryPage& page_;
  // -1 makes the first refresh() reset the model.
  int version_ = -1;
  std::vector<size_t> categoryOf_;
};

// Rows are page_.listed, the indices into page_.carved() of the files of the clicked category or
// file.
class RawListModel final : public QAbstractTableModel {
 public:
  explicit RawListModel(RawRecoveryPage& page) : page_(page) {}
  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(shown_.size());
  }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 4; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    const CarvedFile& f = page_.carved()[shown_[static_cast<size_t>(index.row())]];
    switch (index.column()) {
      case 0: return QString::fromStdString(f.name);
      case 1: return QString::number(f.position);
      case 2: return QString::number(f.length);
      // Tells whether the carved file's end was confirmed by its structure or only taken from its
      // signature.
      case 3: return f.checked ? QStringLiteral("structure checked") : QStringLiteral("by signature");
    }
    return {};
  }
  QVariant headerData(int section, Qt::Orientation o, int role) const override {
    static const char* const kHeaders[] = {"File(s) List", "Position", "Length", "End found"};
    return o == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 4
               ? QVariant(QString::fromLatin1(kHeaders[section]))
               : QVariant();
  }
  void refresh() {
    // The model resets only when the list or the results changed, so an unchanged refresh keeps
    // the selection.
    if (shown_ == page_.listed && version_ == page_.resultVersion) return;
    beginResetModel();
    shown_ = page_.listed;
    version_ = page_.resultVersion;
    endResetModel();
  }

 private:
  RawRecoveryPage& page_;
  std::vector<size_t> shown_;
  int version_ = -1;
};

class RawRecoveryView final : public PageView {
 public:
  // Both models read the same page. Members are built in declaration order, so page_ is bound
  // before tree_ and list_.
  explicit RawRecoveryView(RawRecoveryPage& page) : page_(page), tree_(page), list_(page) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* intro = new QLabel(
        tr("Click Parse button to add default file settings or create your own file to process raw recovery."), this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto* top = new QHBoxLayout;
    settings_ = new QLineEdit(this);
    settings_->setObjectName("settingsFile");
    auto* choose = new QPushButton(QStringLiteral("..."), this);
    choose->setObjectName("chooseSettings");
    choose->setToolTip(tr("Choose a settings file"));
    defaults_ = new QCheckBox(tr("Load Default Items"), this);
    defaults_->setObjectName("loadDefaults");
    anyOffset_ = new QCheckBox(tr("At any byte"), this);
    anyOffset_->setObjectName("anyOffset");
    anyOffset_->setToolTip(tr("Look for files starting at every byte, not only at 512-byte boundaries: finds files "
                              "inside other files"));
    freeSpace_ = new QCheckBox(tr("Free space only"), this);
    freeSpace_->setObjectName("freeSpaceOnly");
    freeSpace_->setToolTip(tr("Look only where the file system says no file lives: the data of deleted files"));
    // Set once at construction. refresh() does not change it.
    freeSpace_->setVisible(page_.freeSpaceOffered());
    parse_ = new QPushButton(tr("Parse"), this);
    parse_->setObjectName("parse");
    auto* setting = new QPushButton(tr("Setting"), this);
    setting->setObjectName("setting");
    setting->setToolTip(tr("Add new signatures in a new or existing file"));
    top->addWidget(settings_, 1);
    top->addWidget(choose);
    top->addWidget(defaults_);
    top->addWidget(anyOffset_);
    top->addWidget(freeSpace_);
    top->addWidget(parse_);
    top->addWidget(setting);
    layout->addLayout(top);

    auto* split = new QSplitter(Qt::Horizontal, this);
    treeView_ = new QTreeView(split);
    treeView_->setObjectName("rawTree");
    treeView_->setHeaderHidden(true);
    treeView_->setModel(&tree_);
    listView_ = new QTableView(split);
    listView_->setObjectName("rawList");
    listView_->setModel(&list_);
    listView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The list is read-only, and a click selects the whole row.
    listView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    listView_->verticalHeader()->hide();
    listView_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    split->setStretchFactor(0, 1);
    // The list gets twice the width of the tree.
    split->setStretchFactor(1, 2);
    layout->addWidget(split, 1);

    // Typing in the output field goes straight into page_.outputFolderText.
    output_ = addSaveRow(this, layout, page_.outputFolderText, [this] { page_.chooseOutputFolder(); },
                         [this] { page_.save(); });

    connect(settings_, &QLineEdit::textEdited, this, [this](const QString& t) { page_.settingsPathText = t.toStdString(); });
    connect(choose, &QPushButton::clicked, this, [this] { page_.chooseSettingsFile(); });
    connect(defaults_, &QCheckBox::clicked, this, [this](bool on) { page_.loadDefaults = on; });
    connect(anyOffset_, &QCheckBox::clicked, this, [this](bool on) { page_.anyOffset = on; });
    connect(freeSpace_, &QCheckBox::clicked, this, [this](bool on) { page_.freeSpaceOnly = on; });
    connect(parse_, &QPushButton::clicked, this, [this] { page_.parse(); });
    connect(setting, &QPushButton::clicked, this, [this] { page_.openSignatureDialog(); });
    // A category click goes to clickCategory, and a file click to clickFile. Clicks on the root
    // node are ignored.
    connect(treeView_, &QTreeView::clicked, this, [this](const QModelIndex& i) {
      const quintptr id = i.internalId();
      if (id > 0 && id < RawTreeModel::kFile)
        page_.clickCategory(id - 1);
      else if (id >= RawTreeModel::kFile)
        page_.clickFile(id - RawTreeModel::kFile);
    });
  }

  void refresh() override {
    showText(settings_, page_.settingsPathText);
    showText(output_, page_.outputFolderText);
    defaults_->setChecked(page_.loadDefaults);
    anyOffset_->setChecked(page_.anyOffset);
    freeSpace_->setChecked(page_.freeSpaceOnly);
    // While busy, the inputs that shape a parse are disabled. "...", Setting and the save row stay
    // enabled.
    const bool idle = !page_.busy();
    for (QWidget* w : {static_cast<QWidget*>(settings_), static_cast<QWidget*>(defaults_),
                       static_cast<QWidget*>(anyOffset_), static_cast<QWidget*>(freeSpace_),
                       static_cast<QWidget*>(parse_)})
      w->setEnabled(idle);
    // The view's own version is read before the models refresh, because the models take the new
    // version themselves.
    const bool fresh = version_ != page_.resultVersion;
    tree_.refresh();
    list_.refresh();
    if (fresh) {
      version_ = page_.resultVersion;
      // A model reset collapses the tree, so the root is expanded again after new results.
      treeView_->expand(tree_.index(0, 0, {}));
    }
  }

 private:
  RawRecoveryPage& page_;
  RawTreeModel tree_;
  RawListModel list_;
  QLineEdit* settings_;
  QCheckBox* defaults_;
  QCheckBox* anyOffset_;
  QCheckBox* freeSpace_;
  QPushButton* parse_;
  QTreeView* treeView_;
  QTableView* listView_;
  QLineEdit* output_;
  // -1 makes the first refresh() expand the root.
  int version_ = -1;
};

}  // namespace

std::unique_ptr<PageView> makeRawRecoveryView(RawRecoveryPage& page) { return std::make_unique<RawRecoveryView>(page); }

}  // namespace brindle::ui
