// The input page's window: the chosen file with its "..." button, and the
// file's information with the three geometry fields. A file dropped on the
// page is chosen as if picked.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFormLayout>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QVBoxLayout>

#include "pages/InputPage.h"
#include "ui/PageViews.h"

namespace brindle::ui {
namespace {

// Keeps only a reference to the input page and pointers to its own widgets. User actions go
// straight to the page model, and refresh() copies the model's texts and flags back into the
// widgets.
class InputView final : public PageView {
 public:
  explicit InputView(pages::InputPage& page) : page_(page) {
    // Without this the widget never gets the drag and drop events handled below.
    setAcceptDrops(true);
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(tr("Choose the VHDX file of the virtual disk you want to recover files from. "
                                "You can also drop the file here."),
                             this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto* fileRow = new QHBoxLayout;
    path_ = new QLineEdit(this);
    path_->setObjectName("path");
    // The path can't be typed. It changes only through the "..." button or a drop, and refresh()
    // writes it from page_.pathText.
    path_->setReadOnly(true);
    path_->setPlaceholderText(tr("No file chosen"));
    auto* choose = new QPushButton(tr("..."), this);
    choose->setObjectName("chooseFile");
    choose->setToolTip(tr("Choose a VHDX file"));
    fileRow->addWidget(path_, 1);
    fileRow->addWidget(choose);
    layout->addLayout(fileRow);

    info_ = new QGroupBox(tr("File Information:"), this);
    auto* form = new QFormLayout(info_);
    version_ = new QLabel(info_);
    version_->setObjectName("version");
    form->addRow(tr("File Format Version:"), version_);
    size_ = addField(form, tr("Size of HDD:"), tr("MB"), "diskSizeMb");
    block_ = addField(form, tr("Block Size:"), tr("Bytes"), "blockSize");
    sector_ = addField(form, tr("Logical Sector Size:"), tr("Bytes"), "sectorSize");
    state_ = new QLabel(info_);
    state_->setObjectName("containerState");
    state_->setWordWrap(true);
    form->addRow(tr("State:"), state_);
    ignoreLog_ = new QCheckBox(tr("Ignore the log"), info_);
    ignoreLog_->setObjectName("ignoreLog");
    ignoreLog_->setToolTip(tr("Read the disk as the file holds it, without the writes its log would finish"));
    // The empty label puts the check box in the field column, under the fields above it.
    form->addRow(QString(), ignoreLog_);
    // The label is built by hand rather than passed to addRow as text, so that refresh() holds a
    // pointer to it and can hide it together with the chain text.
    chainLabel_ = new QLabel(tr("Chain:"), info_);
    chain_ = new QLabel(info_);
    chain_->setObjectName("chain");
    chain_->setWordWrap(true);
    chain_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(chainLabel_, chain_);
    chooseParent_ = new QPushButton(tr("Choose Parent..."), info_);
    chooseParent_->setObjectName("chooseParent");
    chooseParent_->setToolTip(tr("Choose the parent disk file of this differencing disk"));
    form->addRow(QString(), chooseParent_);
    auto* note = new QLabel(tr("Correct these only if the file's own description is damaged; 0 means the "
                               "file's own value."),
                            info_);
    note->setWordWrap(true);
    form->addRow(note);
    layout->addWidget(info_);
    layout->addStretch(1);

    // Each handler calls the page at once. The widgets hold no state that the model lacks.
    connect(choose, &QPushButton::clicked, this, [this] { page_.chooseFile(); });
    // clicked fires only on a user click, not on setChecked, so refresh() setting the box never
    // writes back into the model.
    connect(ignoreLog_, &QCheckBox::clicked, this, [this](bool on) { page_.ignoreLog = on; });
    connect(chooseParent_, &QPushButton::clicked, this, [this] { page_.chooseParent(); });
    // textEdited fires only on typing, not on setText, so showText in refresh() doesn't echo into
    // the model. The raw digits go to the page as a string, and an empty field sends an empty
    // string.
    connect(size_, &QLineEdit::textEdited, this, [this](const QString& t) { page_.setDiskSizeMb(t.toStdString()); });
    connect(block_, &QLineEdit::textEdited, this, [this](const QString& t) { page_.setBlockSize(t.toStdString()); });
    connect(sector_, &QLineEdit::textEdited, this,
            [this](const QString& t) { page_.setSectorSize(t.toStdString()); });
  }

  void refresh() override {
    showText(path_, page_.pathText);
    // Hiding the group box hides every row below it, the fields and the chain rows included.
    info_->setVisible(page_.infoVisible);
    version_->setText(qs(page_.versionText));
    showText(size_, page_.diskSizeMbText);
    showText(block_, page_.blockSizeText);
    showText(sector_, page_.sectorSizeText);
    state_->setText(qs(page_.containerStateText));
    ignoreLog_->setVisible(page_.logOffered);
    ignoreLog_->setChecked(page_.ignoreLog);
    // An empty chain text hides both the "Chain:" label and its value. Any non-empty text shows
    // both.
    const bool chained = !page_.chainText.empty();
    chainLabel_->setVisible(chained);
    chain_->setVisible(chained);
    chain_->setText(qs(page_.chainText));
    chooseParent_->setVisible(page_.parentMissing);
  }

 protected:
  // Only the first URL is looked at. If it isn't a local file, the drop is refused and dropEvent
  // is not called for it.
  void dragEnterEvent(QDragEnterEvent* event) override {
    if (event->mimeData()->hasUrls() && event->mimeData()->urls().value(0).isLocalFile())
      event->acceptProposedAction();
  }
  void dropEvent(QDropEvent* event) override {
    // value(0) gives an empty QUrl when the list is empty, which isn't a local file, so that case
    // returns too. Further dropped files are ignored.
    const QUrl url = event->mimeData()->urls().value(0);
    if (!url.isLocalFile()) return;
    event->acceptProposedAction();
    // The dropped path goes through the same page call as a picked file.
    page_.useFile(url.toLocalFile().toStdString());
  }

 private:
  // Each geometry row is a digit-only field, its unit label and a stretch that keeps the field
  // from widening. The field's object name is `name`.
  QLineEdit* addField(QFormLayout* form, const QString& label, const QString& unit, const char* name) {
    auto* row = new QHBoxLayout;
    QLineEdit* field = digitField(info_, name);
    row->addWidget(field);
    row->addWidget(new QLabel(unit, info_));
    row->addStretch(1);
    form->addRow(label, row);
    return field;
  }

  pages::InputPage& page_;
  QLineEdit* path_;
  QGroupBox* info_;
  QLabel* version_;
  QLabel* state_;
  QCheckBox* ignoreLog_;
  QLabel* chainLabel_;
  QLabel* chain_;
  QPushButton* chooseParent_;
  QLineEdit* size_;
  QLineEdit* block_;
  QLineEdit* sector_;
};

}  // namespace

// The page must outlive the returned view, which keeps a reference to it.
std::unique_ptr<PageView> makeInputView(pages::InputPage& page) { return std::make_unique<InputView>(page); }

}  // namespace brindle::ui
