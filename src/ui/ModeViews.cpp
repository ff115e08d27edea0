// The windows of the recovery-mode page, the advanced options page and the
// placeholder pages.
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include "pages/AdvancedOptionsPage.h"
#include "pages/PageTexts.h"
#include "pages/PlaceholderPage.h"
#include "pages/RecoveryModePage.h"
#include "ui/PageViews.h"

namespace brindle::ui {
namespace {

using brindle::ParseMode;

// Shows the volume and the recovery-mode radio buttons, plus the maximum field and the "formatted"
// box, each shown only when the page allows it.
class RecoveryModeView final : public PageView {
 public:
  explicit RecoveryModeView(pages::RecoveryModePage& page) : page_(page) {
    auto* layout = new QVBoxLayout(this);
    // Set once from the page at construction. refresh() does not update it.
    auto* volume = new QLabel(qs(page_.volumeText), this);
    volume->setObjectName("volume");
    layout->addWidget(volume);
    auto* box = new QGroupBox(tr("Select Recovery Mode"), this);
    auto* b = new QVBoxLayout(box);
    // One row per mode: its value, object name, label and tooltip. Label and tooltip go through
    // tr().
    const struct {
      ParseMode mode;
      const char* name;
      const char* text;
      const char* help;
    } modes[] = {
        {ParseMode::Standard, "standard", "Standard", "Reads the file system's own structures. Try this first."},
        {ParseMode::Advanced, "advanced", "Advanced",
         "For damaged or formatted volumes: choose among copies of the structures a search finds."},
        {ParseMode::Deep, "deep", "Deep", "Sweeps the whole volume for file records. Slowest; finds the most."},
    };
    for (const auto& m : modes) {
      auto* radio = new QRadioButton(tr(m.text), box);
      radio->setObjectName(m.name);
      radio->setToolTip(tr(m.help));
      b->addWidget(radio);
      // Pairs each radio with its mode so refresh() can show and check it.
      radios_.push_back({m.mode, radio});
      // The mode is captured by value, so each radio reports its own mode.
      connect(radio, &QRadioButton::clicked, this, [this, mode = m.mode] { page_.chooseMode(mode); });
    }
    auto* maxRow = new QHBoxLayout;
    maxLabel_ = new QLabel(tr("Please enter max file systems to find:"), box);
    maximum_ = digitField(box, "maximum");
    maxNote_ = new QLabel(tr("(By default it's = 3)"), box);
    maxRow->addWidget(maxLabel_);
    maxRow->addWidget(maximum_);
    maxRow->addWidget(maxNote_, 1);
    b->addLayout(maxRow);
    formatted_ = new QCheckBox(tr("Is Drive Formatted?"), box);
    formatted_->setObjectName("formatted");
    b->addWidget(formatted_);
    layout->addWidget(box);
    layout->addStretch(1);
    // The typed digits are passed raw. The page turns them into a number.
    connect(maximum_, &QLineEdit::textEdited, this, [this](const QString& t) { page_.setMaximum(t.toStdString()); });
    connect(formatted_, &QCheckBox::clicked, this, [this](bool on) { page_.setFormatted(on); });
  }

  void refresh() override {
    const pages::OfferedModes& o = page_.offered;
    for (auto& [mode, radio] : radios_) {
      // Standard and Advanced use their own flags. Any other mode uses the deep flag.
      radio->setVisible(mode == ParseMode::Standard ? o.standard : mode == ParseMode::Advanced ? o.advanced : o.deep);
      // Only the radio of page_.mode is checked. With no match, none is checked.
      radio->setChecked(page_.mode == mode);
    }
    for (QWidget* w : {static_cast<QWidget*>(maxLabel_), static_cast<QWidget*>(maximum_),
                       static_cast<QWidget*>(maxNote_)})
      w->setVisible(page_.maximumVisible());
    showText(maximum_, page_.maximumText);
    formatted_->setVisible(page_.formattedVisible());
    formatted_->setChecked(page_.formatted);
  }

 private:
  pages::RecoveryModePage& page_;
  std::vector<std::pair<ParseMode, QRadioButton*>> radios_;
  QLabel* maxLabel_;
  QLineEdit* maximum_;
  QLabel* maxNote_;
  QCheckBox* formatted_;
};

// Rebuilds the items only when they differ from what is shown, so a repeated refresh keeps an open
// list intact. The current index is set on every call, and -1 leaves no item current.
void fillCombo(QComboBox* combo, const std::vector<std::string>& items, int current) {
  QStringList wanted;
  for (const std::string& i : items) wanted << qs(i);
  QStringList shown;
  for (int i = 0; i < combo->count(); ++i) shown << combo->itemText(i);
  if (shown != wanted) {
    combo->clear();
    combo->addItems(wanted);
  }
  combo->setCurrentIndex(current);
}

// Shows the advanced choices as three combo boxes. The cluster and heap rows appear only when the
// page asks for them.
class AdvancedOptionsView final : public PageView {
 public:
  explicit AdvancedOptionsView(pages::AdvancedOptionsPage& page) : page_(page) {
    auto* layout = new QVBoxLayout(this);
    auto* box = new QGroupBox(tr("Advanced Input:"), this);
    auto* form = new QFormLayout(box);
    // Its text comes from page_.entryLabel on every refresh.
    entryLabel_ = new QLabel(box);
    entries_ = combo(box, "entries");
    form->addRow(entryLabel_, entries_);
    clusterLabel_ = new QLabel(tr("Sectors Per Cluster:"), box);
    clusters_ = combo(box, "clusterSectors");
    form->addRow(clusterLabel_, clusters_);
    heapLabel_ = new QLabel(tr("Heap Offset:"), box);
    heap_ = combo(box, "heap");
    form->addRow(heapLabel_, heap_);
    layout->addWidget(box);
    auto* help = new QLabel(tr("If the files you see next make no sense, come Back and choose the next entry."), this);
    help->setWordWrap(true);
    layout->addWidget(help);
    layout->addStretch(1);
    // activated fires only on a user's choice, not on setCurrentIndex, so fillCombo in refresh()
    // never calls back into the page. The chosen row's index is passed.
    connect(entries_, &QComboBox::activated, this, [this](int i) { page_.chooseEntry(i); });
    connect(clusters_, &QComboBox::activated, this, [this](int i) { page_.chooseClusterSectors(i); });
    connect(heap_, &QComboBox::activated, this, [this](int i) { page_.chooseHeap(i); });
  }

  void refresh() override {
    entryLabel_->setText(qs(page_.entryLabel));
    fillCombo(entries_, page_.entries, page_.entryChoice);
    fillCombo(clusters_, page_.clusterSectors, page_.clusterChoice);
    fillCombo(heap_, page_.heap, page_.heapChoice);
    clusterLabel_->setVisible(page_.clusterVisible);
    clusters_->setVisible(page_.clusterVisible);
    heapLabel_->setVisible(page_.heapVisible);
    heap_->setVisible(page_.heapVisible);
    // All three combos are locked while the page is busy.
    for (QComboBox* c : {entries_, clusters_, heap_}) c->setEnabled(!page_.busy());
  }

 private:
  static QComboBox* combo(QWidget* parent, const char* name) {
    auto* c = new QComboBox(parent);
    c->setObjectName(name);
    // Each combo widens to fit its longest item.
    c->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return c;
  }

  pages::AdvancedOptionsPage& page_;
  QLabel* entryLabel_;
  QComboBox* entries_;
  QLabel* clusterLabel_;
  QComboBox* clusters_;
  QLabel* heapLabel_;
  QComboBox* heap_;
};

class PlaceholderView final : public PageView {
 public:
  explicit PlaceholderView(pages::PlaceholderPage& page) : page_(page) {
    auto* layout = new QVBoxLayout(this);
    text_ = new QLabel(this);
    text_->setObjectName("placeholder");
    text_->setWordWrap(true);
    text_->setAlignment(Qt::AlignCenter);
    // A stretch of 1 above and 2 below puts the text about a third of the way down.
    layout->addStretch(1);
    layout->addWidget(text_);
    layout->addStretch(2);
  }
  void refresh() override { text_->setText(qs(page_.text)); }

 private:
  pages::PlaceholderPage& page_;
  QLabel* text_;
};

}  // namespace

// Each maker returns a view bound to the page by reference. The page must outlive it.
std::unique_ptr<PageView> makeRecoveryModeView(pages::RecoveryModePage& page) {
  return std::make_unique<RecoveryModeView>(page);
}
std::unique_ptr<PageView> makeAdvancedOptionsView(pages::AdvancedOptionsPage& page) {
  return std::make_unique<AdvancedOptionsView>(page);
}
std::unique_ptr<PageView> makePlaceholderView(pages::PlaceholderPage& page) {
  return std::make_unique<PlaceholderView>(page);
}

}  // namespace brindle::ui
