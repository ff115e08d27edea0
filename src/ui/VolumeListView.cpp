// The volume list's window: the volumes as a table (a model over the page's
// rows), Filter Entries and Add Custom Volume, and the custom settings of
// the chosen volume.
#include <QAbstractTableModel>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include "pages/PageTexts.h"
#include "pages/VolumeListPage.h"
#include "ui/PageViews.h"

namespace brindle::ui {
namespace {

// Read-only four-column model over a snapshot of the page's rows, held as strings, so the table
// only changes when update() swaps the snapshot.
class VolumeTable final : public QAbstractTableModel {
 public:
  explicit VolumeTable(const pages::VolumeListPage& page) : page_(page) {}
  int rowCount(const QModelIndex& parent) const override {
    // The table is flat: any valid parent index has no children.
    return parent.isValid() ? 0 : static_cast<int>(shown_.size());
  }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 4; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    // Reads from the shown_ snapshot, not from page_.rows, so the data stays consistent with the
    // row count the view was told about.
    return qs(shown_[static_cast<size_t>(index.row())][static_cast<size_t>(index.column())]);
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
    // Only horizontal display headers are given, taken from kColumns by section index (0 to 3 for
    // the four columns).
    return QString::fromLatin1(pages::VolumeListPage::kColumns[section]);
  }
  // Takes the page's rows; true when they differ from what was shown.
  bool update() {
    // Building a new snapshot and comparing it first avoids a model reset when nothing changed; a
    // reset makes the table drop its current index and selection.
    std::vector<std::array<std::string, 4>> rows;
    for (const pages::VolumeRow& r : page_.rows) rows.push_back({r.column(0), r.column(1), r.column(2), r.column(3)});
    if (rows == shown_) return false;
    beginResetModel();
    shown_ = std::move(rows);
    endResetModel();
    return true;
  }

 private:
  const pages::VolumeListPage& page_;
  // The last rows handed to the view; empty until the first update().
  std::vector<std::array<std::string, 4>> shown_;
};

// A sector number with up and down arrows; 64-bit, so it is a text field.
class SectorField final : public QWidget {
 public:
  // The arrows do not change the number themselves; the owner connects them. Their object names
  // add a suffix, so "startSector" gives "startSectorUp" and "startSectorDown".
  SectorField(QWidget* parent, const char* name) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    field = digitField(this, name);
    up = new QToolButton(this);
    up->setArrowType(Qt::UpArrow);
    up->setObjectName(QString::fromLatin1(name) + "Up");
    up->setToolTip(tr("One sector more"));
    down = new QToolButton(this);
    down->setArrowType(Qt::DownArrow);
    down->setObjectName(QString::fromLatin1(name) + "Down");
    down->setToolTip(tr("One sector less"));
    row->addWidget(field);
    row->addWidget(up);
    row->addWidget(down);
    row->addStretch(1);
  }
  // Public so the owning view can connect its signals and write its text.
  QLineEdit* field;
  QToolButton* up;
  QToolButton* down;
};

// A PageView over a VolumeListPage: the table, buttons and custom-settings box send user actions
// to the page, and refresh() puts the page's rows, selection and settings back into the widgets.
class VolumeListView final : public PageView {
 public:
  // model_ is a member built from the same page, so the table shows a model that lives as long as
  // this view.
  explicit VolumeListView(pages::VolumeListPage& page) : page_(page), model_(page) {
    auto* layout = new QVBoxLayout(this);
    auto* listBox = new QGroupBox(tr("Volume List:"), this);
    auto* l = new QVBoxLayout(listBox);
    table_ = new QTableView(listBox);
    table_->setObjectName("volumes");
    table_->setModel(&model_);
    // One whole row at a time can be selected, and cells cannot be edited.
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table_->verticalHeader()->hide();
    l->addWidget(table_);
    auto* buttons = new QHBoxLayout;
    filter_ = new QPushButton(tr("Filter Entries"), listBox);
    filter_->setObjectName("filterEntries");
    filter_->setToolTip(QString::fromLatin1(pages::texts::kFilterTip));
    addCustom_ = new QPushButton(tr("Add Custom Volume"), listBox);
    addCustom_->setObjectName("addCustomVolume");
    addCustom_->setToolTip(QString::fromLatin1(pages::texts::kAddCustomTip));
    buttons->addWidget(filter_);
    buttons->addWidget(addCustom_);
    buttons->addStretch(1);
    l->addLayout(buttons);
    layout->addWidget(listBox, 1);

    custom_ = new QGroupBox(tr("Custom Settings For Selected Volume"), this);
    custom_->setObjectName("customSettings");
    // A checkable group box shows customTicked through its title checkbox, and Qt disables the
    // box's contents while it is unchecked.
    custom_->setCheckable(true);
    auto* form = new QFormLayout(custom_);
    selected_ = new QLabel(custom_);
    form->addRow(tr("Selected Volume:"), selected_);
    start_ = new SectorField(custom_, "startSector");
    end_ = new SectorField(custom_, "endSector");
    form->addRow(tr("Start Sector:"), start_);
    form->addRow(tr("End Sector:"), end_);
    fileSystem_ = new QComboBox(custom_);
    fileSystem_->setObjectName("treatAs");
    for (const std::string& choice : pages::VolumeListPage::fileSystemChoices()) fileSystem_->addItem(qs(choice));
    form->addRow(tr("Treat file system as:"), fileSystem_);
    layout->addWidget(custom_);

    // currentRowChanged also fires when refresh() moves the current index or the model resets;
    // refreshing_ keeps those programmatic changes from being sent back to page_.selectRow.
    connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& now) {
              if (now.isValid() && !refreshing_) page_.selectRow(static_cast<size_t>(now.row()));
            });
    connect(filter_, &QPushButton::clicked, this, [this] { page_.filterEntries(); });
    connect(addCustom_, &QPushButton::clicked, this, [this] { page_.addCustomVolume(); });
    connect(custom_, &QGroupBox::clicked, this, [this](bool on) { page_.setCustomSettings(on); });
    connect(start_->field, &QLineEdit::textEdited, this,
            [this](const QString& t) { page_.setStartSector(t.toStdString()); });
    connect(end_->field, &QLineEdit::textEdited, this,
            [this](const QString& t) { page_.setEndSector(t.toStdString()); });
    // Each arrow asks the page to step by one sector; the field shows the new number at the next
    // refresh.
    connect(start_->up, &QToolButton::clicked, this, [this] { page_.stepStartSector(+1); });
    connect(start_->down, &QToolButton::clicked, this, [this] { page_.stepStartSector(-1); });
    connect(end_->up, &QToolButton::clicked, this, [this] { page_.stepEndSector(+1); });
    connect(end_->down, &QToolButton::clicked, this, [this] { page_.stepEndSector(-1); });
    // activated fires only on a user choice, so the setCurrentIndex in refresh() does not call
    // chooseFileSystem.
    connect(fileSystem_, &QComboBox::activated, this, [this](int i) { page_.chooseFileSystem(i); });
  }

  // Synchronises the table first, inside the refreshing_ guard, then copies the remaining page
  // state into the controls.
  void refresh() override {
    refreshing_ = true;
    // The model is updated before the index is built, so the selected row refers to the new rows.
    model_.update();
    const QModelIndex want =
        page_.selectedRow ? model_.index(static_cast<int>(*page_.selectedRow), 0) : QModelIndex();
    // The selection is changed only when it differs. For example, with selectedRow 2, want is row
    // 2, column 0; if that is already current, nothing is emitted. With no selected row, the
    // selection is cleared.
    if (want != table_->selectionModel()->currentIndex()) {
      if (want.isValid())
        table_->selectionModel()->setCurrentIndex(want, QItemSelectionModel::ClearAndSelect |
                                                            QItemSelectionModel::Rows);
      else
        table_->selectionModel()->clearSelection();
    }
    // The guard ends before the other widgets are set; none of their setters emit the signals
    // connected above.
    refreshing_ = false;
    filter_->setEnabled(page_.filterEnabled());
    addCustom_->setEnabled(page_.addCustomEnabled());
    // The box is enabled only when the page allows custom settings and is not busy.
    custom_->setEnabled(page_.customEnabled && !page_.busy());
    custom_->setChecked(page_.customTicked);
    selected_->setText(qs(page_.selectedVolumeText));
    showText(start_->field, page_.startSectorText);
    showText(end_->field, page_.endSectorText);
    fileSystem_->setCurrentIndex(page_.fileSystemChoice);
  }

 private:
  pages::VolumeListPage& page_;
  VolumeTable model_;
  QTableView* table_;
  QPushButton* filter_;
  QPushButton* addCustom_;
  QGroupBox* custom_;
  QLabel* selected_;
  SectorField* start_;
  SectorField* end_;
  QComboBox* fileSystem_;
  // True only while refresh() changes the table's selection.
  bool refreshing_ = false;
};

}  // namespace

// Returns the view as a PageView, so VolumeListView stays inside the anonymous namespace.
std::unique_ptr<PageView> makeVolumeListView(pages::VolumeListPage& page) {
  return std::make_unique<VolumeListView>(page);
}

}  // namespace brindle::ui
