// The browse page's window: the volume's name, the deleted-only filter and
// the search on top; the folder tree, the file list and the preview in the
// middle; the output folder and Save below.
#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableView>
#include <QTreeView>
#include <QVBoxLayout>

#include "pages/BrowsePage.h"
#include "ui/BrowseModels.h"
#include "ui/PageViews.h"

namespace brindle::ui {
namespace {

// Builds its widgets once and forwards user actions to the page. In refresh() it reads the page
// back, rebuilding only the parts whose version counters moved.
class BrowseView final : public PageView {
 public:
  // The two models are members constructed before the widgets, so the views can be given them at
  // once. Every widget is parented into this view and is freed with it.
  explicit BrowseView(pages::BrowsePage& page) : page_(page), treeModel_(page), listModel_(page) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(tr("Volume Data:"), this));
    volume_ = new QLineEdit(this);
    volume_->setObjectName("volumeData");
    volume_->setReadOnly(true);
    volume_->setMaximumWidth(160);
    top->addWidget(volume_);
    deletedOnly_ = new QCheckBox(tr("Deleted only"), this);
    deletedOnly_->setObjectName("deletedOnly");
    deletedOnly_->setToolTip(tr("Show only deleted entries and the folders that hold them"));
    top->addWidget(deletedOnly_);
    top->addStretch(1);
    pattern_ = new QLineEdit(this);
    pattern_->setObjectName("pattern");
    pattern_->setPlaceholderText(tr("File names to find, e.g. \\.jpg$|\\.png$"));
    pattern_->setMinimumWidth(220);
    top->addWidget(pattern_);
    search_ = new QPushButton(tr("Search"), this);
    search_->setObjectName("search");
    top->addWidget(search_);
    layout->addLayout(top);
    auto* hint = new QLabel(tr("* Use \"|\" to find multiple file types (a regular expression, letter case ignored)"),
                            this);
    hint->setAlignment(Qt::AlignRight);
    layout->addWidget(hint);

    auto* split = new QSplitter(Qt::Horizontal, this);
    tree_ = new QTreeView(split);
    tree_->setObjectName("tree");
    tree_->setModel(&treeModel_);
    tree_->setHeaderHidden(true);
    tree_->setUniformRowHeights(true);
    auto* right = new QSplitter(Qt::Vertical, split);
    list_ = new QTableView(right);
    list_->setObjectName("list");
    header_ = new CheckHeader(list_);
    header_->setObjectName("listHeader");
    header_->setSectionsClickable(true);
    header_->setSortIndicatorShown(true);
    list_->setHorizontalHeader(header_);
    list_->setModel(&listModel_);
    list_->setSortingEnabled(true);
    // Clearing the indicator after sorting is enabled leaves no column marked as sorted until one
    // is clicked.
    header_->setSortIndicator(-1, Qt::AscendingOrder);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->verticalHeader()->hide();
    list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 6);
    header_->setSectionResizeMode(QHeaderView::Interactive);
    header_->setStretchLastSection(true);
    header_->resizeSection(0, 280);
    // The three time columns fit a sample date-time text plus 16 px. The name column starts at 280
    // px and the last column stretches.
    for (int c = 1; c <= 3; ++c) header_->resizeSection(c, list_->fontMetrics().horizontalAdvance("00/00/0000  00:00 AM") + 16);
    auto* previewBox = new QWidget(right);
    auto* p = new QVBoxLayout(previewBox);
    p->setContentsMargins(0, 0, 0, 0);
    caption_ = new QLabel(tr("Preview: choose a file in the list"), previewBox);
    caption_->setObjectName("previewCaption");
    previews_ = new QStackedWidget(previewBox);
    image_ = new QLabel(previews_);
    image_->setObjectName("previewImage");
    image_->setAlignment(Qt::AlignCenter);
    text_ = new QPlainTextEdit(previews_);
    text_->setObjectName("previewText");
    text_->setReadOnly(true);
    text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    previews_->addWidget(image_);
    previews_->addWidget(text_);
    p->addWidget(caption_);
    p->addWidget(previews_, 1);
    // The list takes three parts of the height to the preview's two; the tree takes one part of
    // the width to the right side's three.
    right->setStretchFactor(0, 3);
    right->setStretchFactor(1, 2);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 3);
    layout->addWidget(split, 1);

    output_ = addSaveRow(this, layout, page_.outputFolderText, [this] { page_.chooseOutputFolder(); },
                         [this] { page_.save(); });

    // Tree clicks pass the node id read from the index; what each click shows is up to the page.
    connect(tree_, &QTreeView::clicked, this, [this](const QModelIndex& i) { page_.clickNode(treeModel_.nodeOf(i)); });
    connect(tree_, &QTreeView::doubleClicked, this,
            [this](const QModelIndex& i) { page_.activateNode(treeModel_.nodeOf(i)); });
    connect(tree_, &QTreeView::expanded, this, [this](const QModelIndex& i) { page_.expand(treeModel_.nodeOf(i)); });
    // A refresh can reset the list and move its current row. refreshing_ keeps such moves from
    // reaching the page as a selection.
    connect(list_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& i) {
      if (i.isValid() && !refreshing_) page_.selectRow(static_cast<size_t>(i.row()));
    });
    connect(list_, &QTableView::doubleClicked, this,
            [this](const QModelIndex& i) { page_.activateRow(static_cast<size_t>(i.row())); });
    // A checked row refreshes the whole view, so the tree's tri-state boxes and the header box
    // follow.
    listModel_.checksChanged = [this] { refresh(); };
    header_->toggled = [this](bool on) { page_.setAllRowsChecked(on); };
    // clicked and textEdited fire only on user action, not on setChecked or setText. That lets
    // refresh() write these widgets without echoing back to the page.
    connect(deletedOnly_, &QCheckBox::clicked, this, [this](bool on) { page_.setDeletedOnly(on); });
    // The pattern is stored on each keystroke, but a search runs only on Return or the button.
    connect(pattern_, &QLineEdit::textEdited, this, [this](const QString& t) { page_.patternText = t.toStdString(); });
    connect(pattern_, &QLineEdit::returnPressed, this, [this] { page_.search(); });
    connect(search_, &QPushButton::clicked, this, [this] { page_.search(); });
  }

  void refresh() override {
    refreshing_ = true;
    volume_->setText(qs(page_.volumeData));
    deletedOnly_->setChecked(page_.deletedOnly);
    deletedOnly_->setEnabled(page_.parsed() && !page_.busy());
    showText(output_, page_.outputFolderText);
    // fresh is read from this view's own counter before the model refresh, so the root is expanded
    // once per new tree. If the tree is not parsed yet, the counter stays put and expansion is
    // tried again on the next refresh.
    const bool fresh = treeVersion_ != page_.treeVersion;
    treeModel_.refresh();
    if (fresh && page_.parsed()) {
      treeVersion_ = page_.treeVersion;
      tree_->expand(treeModel_.indexOf(pages::BrowseTree::kRoot));
    }
    listModel_.refresh();
    // Whether every row is checked changes only with the rows or a check.
    if (headerFor_ != std::pair(page_.listVersion, page_.checkVersion)) {
      headerFor_ = {page_.listVersion, page_.checkVersion};
      header_->setChecked(page_.allRowsChecked());
    }
    // The preview is rebuilt only when its version moved, so repeated refreshes keep the shown
    // picture as it is.
    if (previewVersion_ != page_.previewVersion) {
      previewVersion_ = page_.previewVersion;
      showPreview();
    }
    tree_->setEnabled(page_.parsed());
    refreshing_ = false;
  }

 private:
  // Shows the page's preview in the image pane or the text pane. An image is only shrunk, never
  // enlarged, to fit the pane less 8 px with its aspect ratio kept: a 1000 by 500 picture in a 400
  // by 300 pane becomes 392 by 196. Bytes that do not decode as an image are shown as a hex dump
  // instead.
  void showPreview() {
    const pages::Preview& p = page_.preview;
    caption_->setText(p.caption.empty() ? tr("Preview: choose a file in the list") : qs(p.caption));
    if (p.kind == pages::PreviewKind::Image) {
      QImage picture;
      if (picture.loadFromData(p.bytes.data(), static_cast<int>(p.bytes.size()))) {
        const QSize room = previews_->size() - QSize(8, 8);
        QPixmap shown = QPixmap::fromImage(picture);
        if (shown.width() > room.width() || shown.height() > room.height())
          shown = shown.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        image_->setPixmap(shown);
        previews_->setCurrentWidget(image_);
        return;
      }
      text_->setPlainText(qs(pages::hexDump(p.bytes)));
    } else {
      text_->setPlainText(qs(p.text));
    }
    previews_->setCurrentWidget(text_);
  }

  pages::BrowsePage& page_;
  BrowseTreeModel treeModel_;
  BrowseListModel listModel_;
  QLineEdit* volume_;
  QCheckBox* deletedOnly_;
  QLineEdit* pattern_;
  QPushButton* search_;
  QTreeView* tree_;
  QTableView* list_;
  CheckHeader* header_;
  QLabel* caption_;
  QStackedWidget* previews_;
  QLabel* image_;
  QPlainTextEdit* text_;
  QLineEdit* output_;
  // The tree version whose root has been expanded. It is kept apart from the model's own counter,
  // which is already updated by the time the root is expanded.
  int treeVersion_ = -1;
  int previewVersion_ = -1;
  std::pair<int, int> headerFor_{-1, -1};  // the list and check versions the header box shows
  bool refreshing_ = false;
};

}  // namespace

// The window gets this view only through the PageView interface.
std::unique_ptr<PageView> makeBrowseView(pages::BrowsePage& page) { return std::make_unique<BrowseView>(page); }

}  // namespace brindle::ui
