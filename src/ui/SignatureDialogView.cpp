/*
 * Builds the signature dialog's window over a pages::SignatureDialog, with one form row per entry
 * of SignatureDialog::fields(). Each row is a line edit or a checkbox bound directly to one member
 * of dialog.values, so every user edit is written into the dialog at once and the window keeps no
 * copy of its own. A read-only settings-file path is changed only through the "..." button, which
 * asks the dialog to choose a file and then reads the path back. The handlers capture the dialog
 * by reference, so it must outlive this window.
 */
#include "ui/SignatureDialogView.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

#include "app/AppTexts.h"

namespace brindle::ui {

SignatureDialogView::SignatureDialogView(pages::SignatureDialog& dialog, QWidget* parent) : QDialog(parent) {
  setObjectName("signatureDialog");
  setWindowTitle(QStringLiteral("Setting - ") + QString::fromUtf8(texts::kApplicationTitle));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  // fields(), texts and kNames are matched by position: both arrays hold eleven entries, and the
  // seventh slot of texts is nullptr, which marks the one row built as a checkbox bound to
  // sizeIncludesHeader.
  const auto& fields = pages::SignatureDialog::fields();
  SettingsFields& v = dialog.values;
  std::string* texts[] = {&v.extension,  &v.startSignature, &v.startOffset,     &v.endSignature,
                          &v.sizeOffset, &v.sizeBytes,      nullptr,            &v.headerSize,
                          &v.skipSize,   &v.approximateSize, &v.category};
  static const char* const kNames[] = {"extension", "startSignature", "startOffset", "endSignature",
                                       "sizeOffset", "sizeBytes", "sizeIncludesHeader", "headerSize",
                                       "skipSize", "approximateSize", "category"};
  for (size_t i = 0; i < fields.size(); ++i) {
    const QString help = QString::fromUtf8(fields[i].help);
    auto* row = new QHBoxLayout;
    QWidget* input;
    if (texts[i]) {
      auto* edit = new QLineEdit(QString::fromStdString(*texts[i]), this);
      // The lambda captures the pointer to this row's string member, so each edit writes into its
      // own field of dialog.values.
      connect(edit, &QLineEdit::textEdited, this, [target = texts[i]](const QString& t) { *target = t.toStdString(); });
      input = edit;
    } else {
      auto* box = new QCheckBox(QString::fromUtf8(fields[i].label), this);
      box->setChecked(v.sizeIncludesHeader);
      // v refers to dialog.values, so ticking the box writes sizeIncludesHeader straight into the
      // dialog, just as the text rows do.
      connect(box, &QCheckBox::toggled, this, [&v](bool on) { v.sizeIncludesHeader = on; });
      input = box;
    }
    input->setObjectName(kNames[i]);
    input->setToolTip(help);
    auto* ask = new QToolButton(this);
    ask->setText(QStringLiteral("?"));
    ask->setToolTip(help);
    // Clicking "?" shows the same help as the hover tooltip, placed at the button's bottom-left
    // corner by mapping the local point (0, height) to screen coordinates.
    connect(ask, &QToolButton::clicked, this,
            [ask, help] { QToolTip::showText(ask->mapToGlobal(QPoint(0, ask->height())), help, ask); });
    row->addWidget(input, 1);
    row->addWidget(ask);
    // Text rows take the field's label on the left; the checkbox already shows its label as its
    // own text, so its row label is left empty.
    if (texts[i])
      form->addRow(QString::fromUtf8(fields[i].label), row);
    else
      form->addRow(QString(), row);
  }
  layout->addLayout(form);
  auto* fileRow = new QHBoxLayout;
  auto* file = new QLineEdit(QString::fromStdString(dialog.filePath), this);
  file->setObjectName("settingsFile");
  file->setReadOnly(true);
  auto* choose = new QPushButton(QStringLiteral("..."), this);
  choose->setToolTip(tr("Choose the settings file to add the signature to (an existing file is added to, never emptied)"));
  fileRow->addWidget(file, 1);
  fileRow->addWidget(choose);
  form->addRow(tr("Settings file:"), fileRow);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Close, this);
  layout->addWidget(buttons);
  // The path field is read-only, so after chooseFile it is refreshed here from dialog.filePath;
  // nothing else updates it.
  connect(choose, &QPushButton::clicked, this, [&dialog, file] {
    dialog.chooseFile();
    file->setText(QString::fromStdString(dialog.filePath));
  });
  // Save is not connected to accept(), so the window stays open after saving, while Close goes
  // through reject().
  connect(buttons, &QDialogButtonBox::accepted, this, [&dialog] { dialog.save(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

}  // namespace brindle::ui
