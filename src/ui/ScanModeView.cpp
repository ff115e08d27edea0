// The scan-mode page's window: the two scan modes with their options, and
// the disk-image export.
#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "pages/ScanModePage.h"
#include "ui/PageViews.h"

namespace brindle::ui {
namespace {

// A PageView over a ScanModePage: user actions are forwarded to the page, and refresh() copies the
// page's state back into every control, so the page alone holds the state.
class ScanModeView final : public PageView {
 public:
  // The page is held by reference and must outlive the view; all widgets are parented to this view
  // or its group boxes, which own and delete them.
  explicit ScanModeView(pages::ScanModePage& page) : page_(page) {
    auto* layout = new QVBoxLayout(this);
    auto* current = new QFormLayout;
    drive_ = new QLabel(this);
    drive_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    current->addRow(tr("Currently Selected Drive:"), drive_);
    layout->addLayout(current);

    auto* modes = new QGroupBox(tr("How to find the volumes"), this);
    auto* m = new QVBoxLayout(modes);
    standard_ = new QRadioButton(tr("Standard Scan"), modes);
    standard_->setObjectName("standardScan");
    gpt_ = new QCheckBox(tr("GPT format"), modes);
    gpt_->setObjectName("gpt");
    auto* gptNote = new QLabel(tr("* Check if partition type is GPT"), modes);
    auto* gptRow = new QHBoxLayout;
    // The 24-pixel spacing indents the GPT option under Standard Scan; the margin at advancedBox
    // gives the Advanced Scan options the same indent.
    gptRow->addSpacing(24);
    gptRow->addWidget(gpt_);
    gptRow->addWidget(gptNote, 1);
    advanced_ = new QRadioButton(tr("Advanced Scan"), modes);
    advanced_->setObjectName("advancedScan");
    noSkip_ = new QCheckBox(tr("Do not skip volume size while parsing in Advanced Scan"), modes);
    noSkip_->setObjectName("noSkip");
    custom_ = new QCheckBox(tr("Custom Setting:"), modes);
    custom_->setObjectName("customRange");
    // Both sector fields come from digitField with an object name, just like the other named
    // controls.
    start_ = digitField(modes, "startSector");
    end_ = digitField(modes, "endSector");
    auto* range = new QFormLayout;
    range->addRow(tr("Starting Sector:"), start_);
    range->addRow(tr("Ending Sector:"), end_);
    auto* advancedBox = new QVBoxLayout;
    advancedBox->setContentsMargins(24, 0, 0, 0);
    advancedBox->addWidget(noSkip_);
    advancedBox->addWidget(custom_);
    advancedBox->addLayout(range);
    m->addWidget(standard_);
    m->addLayout(gptRow);
    m->addWidget(advanced_);
    m->addLayout(advancedBox);
    layout->addWidget(modes);

    auto* image = new QGroupBox(tr("Disk image"), this);
    auto* i = new QHBoxLayout(image);
    saveImageBox_ = new QCheckBox(tr("Save Disk Image"), image);
    saveImageBox_->setObjectName("saveDiskImage");
    imagePath_ = new QLineEdit(image);
    imagePath_->setObjectName("imagePath");
    // Read-only: the path is shown only from page_.imagePathText during refresh.
    imagePath_->setReadOnly(true);
    saveImage_ = new QPushButton(tr("Save Image"), image);
    saveImage_->setObjectName("saveImage");
    i->addWidget(saveImageBox_);
    i->addWidget(imagePath_, 1);
    i->addWidget(saveImage_);
    layout->addWidget(image);

    progress_ = new QLabel(this);
    progress_->setObjectName("progressText");
    progress_->setWordWrap(true);
    layout->addWidget(progress_);
    layout->addStretch(1);

    // Actions that can change which controls are enabled go through act(), which refreshes right
    // away; the GPT, no-skip, sector-text and Save Image handlers call the page directly and leave
    // the widgets unchanged until the next refresh.
    connect(standard_, &QRadioButton::clicked, this, [this] { act([&] { page_.chooseStandard(); }); });
    connect(advanced_, &QRadioButton::clicked, this, [this] { act([&] { page_.chooseAdvanced(); }); });
    connect(gpt_, &QCheckBox::clicked, this, [this](bool on) { page_.setGpt(on); });
    connect(noSkip_, &QCheckBox::clicked, this, [this](bool on) { page_.setNoSkip(on); });
    connect(custom_, &QCheckBox::clicked, this, [this](bool on) { act([&] { page_.setCustomRange(on); }); });
    // textEdited fires only on user typing, not when refresh sets the text, so refreshing never
    // feeds the page its own values back.
    connect(start_, &QLineEdit::textEdited, this, [this](const QString& t) { page_.setStartSector(t.toStdString()); });
    connect(end_, &QLineEdit::textEdited, this, [this](const QString& t) { page_.setEndSector(t.toStdString()); });
    connect(saveImageBox_, &QCheckBox::clicked, this, [this](bool on) { act([&] { page_.setSaveImage(on); }); });
    connect(saveImage_, &QPushButton::clicked, this, [this] { page_.saveImage(); });
  }

  // Overwrites every control from the page each time, so it can be called any number of times;
  // both radio buttons follow page_.advanced and are disabled together while the page is busy.
  void refresh() override {
    drive_->setText(qs(page_.pathText));
    standard_->setChecked(!page_.advanced);
    advanced_->setChecked(page_.advanced);
    standard_->setEnabled(!page_.busy());
    advanced_->setEnabled(!page_.busy());
    gpt_->setChecked(page_.gpt);
    noSkip_->setChecked(page_.noSkip);
    // No-skip and Custom Setting follow advancedOptionsEnabled(), while the sector fields follow
    // rangeEnabled() on their own.
    noSkip_->setEnabled(page_.advancedOptionsEnabled());
    custom_->setChecked(page_.customRange);
    custom_->setEnabled(page_.advancedOptionsEnabled());
    showText(start_, page_.startSectorText);
    showText(end_, page_.endSectorText);
    start_->setEnabled(page_.rangeEnabled());
    end_->setEnabled(page_.rangeEnabled());
    saveImageBox_->setChecked(page_.saveImageTicked);
    saveImageBox_->setEnabled(page_.saveImageBoxEnabled());
    saveImage_->setEnabled(page_.saveImageEnabled());
    showText(imagePath_, page_.imagePathText);
    progress_->setText(qs(page_.progressText));
  }

 private:
  // Runs the page action first and refreshes afterwards, so the refresh shows whatever the action
  // changed.
  template <class F>
  void act(F&& f) {
    f();
    refresh();
  }

  // Not owned; the other members are raw pointers to child widgets that Qt deletes with the view.
  pages::ScanModePage& page_;
  QLabel* drive_;
  QRadioButton* standard_;
  QCheckBox* gpt_;
  QRadioButton* advanced_;
  QCheckBox* noSkip_;
  QCheckBox* custom_;
  QLineEdit* start_;
  QLineEdit* end_;
  QCheckBox* saveImageBox_;
  QLineEdit* imagePath_;
  QPushButton* saveImage_;
  QLabel* progress_;
};

}  // namespace

// Returns the view as a PageView, so ScanModeView itself stays inside the anonymous namespace.
std::unique_ptr<PageView> makeScanModeView(pages::ScanModePage& page) { return std::make_unique<ScanModeView>(page); }

}  // namespace brindle::ui
