/*
 * Implements the dialog interface with Qt's message boxes and the desktop's file pickers. Every
 * box carries the application title, and each picker turns an empty answer, as on cancel, into
 * nullopt. The save summary adds an Open Folder button that hands the folder to the desktop.
 */
#include "ui/Dialogs.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QPushButton>
#include <QUrl>
#include <QMessageBox>

#include "app/AppTexts.h"
#include "ui/SignatureDialogView.h"

namespace brindle::ui {

void QtDialogs::showMessage(QWidget* parent, Severity severity, const std::string& text) {
  const QString title = QString::fromUtf8(texts::kApplicationTitle);
  const QString body = QString::fromStdString(text);
  switch (severity) {
    case Severity::Information: QMessageBox::information(parent, title, body); break;
    case Severity::Warning: QMessageBox::warning(parent, title, body); break;
    case Severity::Error: QMessageBox::critical(parent, title, body); break;
  }
}

bool QtDialogs::askYesNo(QWidget* parent, const std::string& question) {
  // No is the default button, so pressing Enter answers no.
  return QMessageBox::question(parent, QString::fromUtf8(texts::kApplicationTitle), QString::fromStdString(question),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

namespace {
// Builds Qt's filter string, one "Name (patterns)" per filter, joined by ";;": two filters give
// "Images (*.png *.jpg);;All (*)".
QString filterText(const std::vector<pages::FileFilter>& filters) {
  QStringList filterTexts;
  for (const pages::FileFilter& f : filters) {
    QStringList patterns;
    for (const std::string& p : f.patterns) patterns << QString::fromStdString(p);
    filterTexts << QString::fromStdString(f.name) + " (" + patterns.join(' ') + ")";
  }
  return filterTexts.join(";;");
}
}  // namespace

std::optional<std::filesystem::path> QtDialogs::chooseFile(QWidget* parent, const std::string& title,
                                                           const std::vector<pages::FileFilter>& filters) {
  // ReadOnly keeps the picker from offering to change files or folders.
  const QString chosen = QFileDialog::getOpenFileName(parent, QString::fromStdString(title), QString(),
                                                      filterText(filters), nullptr, QFileDialog::ReadOnly);
  if (chosen.isEmpty()) return std::nullopt;
  return std::filesystem::path(chosen.toStdString());
}

std::optional<std::filesystem::path> QtDialogs::chooseFolder(QWidget* parent, const std::string& title) {
  const QString chosen = QFileDialog::getExistingDirectory(parent, QString::fromStdString(title));
  if (chosen.isEmpty()) return std::nullopt;
  return std::filesystem::path(chosen.toStdString());
}

std::optional<std::filesystem::path> QtDialogs::chooseSaveFile(QWidget* parent, const std::string& title,
                                                               const std::vector<pages::FileFilter>& filters) {
  // Records are appended to a chosen file, never written over it.
  const QString chosen = QFileDialog::getSaveFileName(parent, QString::fromStdString(title), QString(),
                                                      filterText(filters), nullptr, QFileDialog::DontConfirmOverwrite);
  if (chosen.isEmpty()) return std::nullopt;
  return std::filesystem::path(chosen.toStdString());
}

void QtDialogs::runSignatureDialog(QWidget* parent, pages::SignatureDialog& dialog) {
  // The view lives on the stack, and exec blocks until it is closed, so the dialog is done with
  // before this returns.
  SignatureDialogView view(dialog, parent);
  view.exec();
}

void QtDialogs::showSaveSummary(QWidget* parent, const std::string& text, const std::filesystem::path& folder) {
  QMessageBox box(QMessageBox::Information, QString::fromUtf8(texts::kApplicationTitle), QString::fromStdString(text),
                  QMessageBox::Ok, parent);
  QPushButton* open = box.addButton(QObject::tr("Open Folder"), QMessageBox::ActionRole);
  box.exec();
  // Only the added button opens the folder; Ok or closing the box does nothing more.
  if (box.clickedButton() == open) openWithDesktop(folder);
}

void QtDialogs::openWithDesktop(const std::filesystem::path& path) {
  // The path becomes a file URL so the desktop opens it with its own handler.
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path.string())));
}

}  // namespace brindle::ui
