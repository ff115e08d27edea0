// brindle: the recovery wizard.
#include <QApplication>
#include <QMessageBox>

#include "app/AppTexts.h"
#include "app/SingleInstanceLock.h"
#include "ui/Dialogs.h"
#include "ui/Icons.h"
#include "ui/MainWindow.h"

namespace {

// The single-instance message in a box, before any page.
class BoxMessages final : public brindle::MessageSink {
 public:
  // The severity is ignored: every message is shown as an information box with no parent window,
  // titled with the application title.
  void message(brindle::Severity, const std::string& text) override {
    QMessageBox::information(nullptr, QString::fromUtf8(brindle::texts::kApplicationTitle),
                             QString::fromStdString(text));
  }
};

}  // namespace

// Sets up the application, takes the single-instance lock, then shows the main window and starts
// it with an optional file before entering the event loop.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Brindle"));
  QApplication::setApplicationVersion(QStringLiteral(BRINDLE_VERSION));
  QApplication::setDesktopFileName(QStringLiteral("brindle"));
  QApplication::setWindowIcon(brindle::ui::applicationIcon());

  brindle::SingleInstanceLock lock;
  BoxMessages boxes;
  // If another instance holds the lock, the message goes to a box and the process exits with 1;
  // lock lives until main returns.
  if (!brindle::claimSingleInstance(lock, boxes)) return 1;

  std::optional<std::filesystem::path> file;
  const QStringList args = QApplication::arguments();
  // Only the first argument after the program name is used, as a file path; any further arguments
  // are ignored.
  if (args.size() > 1) file = args.at(1).toStdString();

  brindle::ui::QtDialogs dialogs;
  brindle::ui::MainWindow window(dialogs);
  window.show();
  // start runs after show, so the window is already on screen when it begins.
  window.start(file);
  return QApplication::exec();
}
