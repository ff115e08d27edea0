/*
 * Holds the helpers shared by the page views and makePageView, which picks a page's view by its
 * dynamic type. Each view file supplies one maker from PageViews.h, and makePageView tries the
 * page kinds in turn and hands the page to the first that matches. The helpers build digit-only
 * fields and the output-folder row, and set a field's text without disturbing the user's typing.
 */
#include "ui/PageView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include "pages/AdvancedOptionsPage.h"
#include "pages/BrowsePage.h"
#include "pages/RawRecoveryPage.h"
#include "pages/InputPage.h"
#include "pages/PlaceholderPage.h"
#include "pages/RecoveryModePage.h"
#include "pages/ScanModePage.h"
#include "pages/VolumeListPage.h"
#include "ui/PageViews.h"

namespace brindle::ui {

QString qs(const std::string& text) { return QString::fromStdString(text); }

void showText(QLineEdit* field, const std::string& text) {
  const QString wanted = qs(text);
  // Calling setText even with equal text would move the cursor to the end.
  if (field->text() != wanted) field->setText(wanted);
}

QLineEdit* digitField(QWidget* parent, const char* objectName) {
  auto* field = new QLineEdit(parent);
  field->setObjectName(QString::fromLatin1(objectName));
  // Wide enough for 24 digits in the field's font.
  field->setMaximumWidth(field->fontMetrics().horizontalAdvance(QLatin1Char('9')) * 24);
  // The pattern also accepts an empty field. The validator is parented to the field and goes with
  // it.
  field->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), field));
  return field;
}

QLineEdit* addSaveRow(QWidget* parent, QBoxLayout* layout, std::string& folderText,
                      const std::function<void()>& choose, const std::function<void()>& save) {
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(QObject::tr("Output folder:"), parent));
  auto* field = new QLineEdit(parent);
  field->setObjectName("outputFolder");
  field->setPlaceholderText(QObject::tr("Choose a folder on another disk than the one you recover from"));
  row->addWidget(field, 1);
  auto* pick = new QPushButton(QStringLiteral("..."), parent);
  pick->setObjectName("chooseOutput");
  pick->setToolTip(QStringLiteral("Please choose a folder."));
  row->addWidget(pick);
  auto* saveButton = new QPushButton(QObject::tr("Save"), parent);
  saveButton->setObjectName("save");
  row->addWidget(saveButton);
  layout->addLayout(row);
  // folderText is captured by reference. The string must outlive `parent`, which owns the
  // connection.
  QObject::connect(field, &QLineEdit::textEdited, parent, [&folderText](const QString& t) { folderText = t.toStdString(); });
  QObject::connect(pick, &QPushButton::clicked, parent, choose);
  QObject::connect(saveButton, &QPushButton::clicked, parent, save);
  return field;
}

std::unique_ptr<PageView> makePageView(pages::Page& page) {
  using namespace pages;
  // Tried in order. The first kind the page casts to decides its view.
  if (auto* p = dynamic_cast<InputPage*>(&page)) return makeInputView(*p);
  if (auto* p = dynamic_cast<ScanModePage*>(&page)) return makeScanModeView(*p);
  if (auto* p = dynamic_cast<VolumeListPage*>(&page)) return makeVolumeListView(*p);
  if (auto* p = dynamic_cast<RecoveryModePage*>(&page)) return makeRecoveryModeView(*p);
  if (auto* p = dynamic_cast<AdvancedOptionsPage*>(&page)) return makeAdvancedOptionsView(*p);
  if (auto* p = dynamic_cast<PlaceholderPage*>(&page)) return makePlaceholderView(*p);
  if (auto* p = dynamic_cast<BrowsePage*>(&page)) return makeBrowseView(*p);
  if (auto* p = dynamic_cast<RawRecoveryPage*>(&page)) return makeRawRecoveryView(*p);
  // A page of any other kind gets a null view.
  return nullptr;
}

}  // namespace brindle::ui
