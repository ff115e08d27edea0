/*
 * Builds the wizard's single window and keeps one page view per page of the wizard's chain, all
 * held in a stacked widget with the last one shown. The wizard talks back through the PageHost
 * methods: pageChanged and currentPageChanged redraw, while boxes, pickers and the desktop opener
 * go to the Dialogs object with this window as their parent. refreshCurrent copies the current
 * page's title, step trail and bottom-bar state into the banner and bar, then refreshes the page's
 * own view. The wizard is made last in the constructor, after all widgets exist, and destroyed
 * first in the destructor.
 */
#include "ui/MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "app/AppTexts.h"
#include "ui/Icons.h"

// The guide, the README and the icons are built into the program; a static
// library's resources are registered by hand.
static void registerResources() { Q_INIT_RESOURCE(brindle); }

namespace brindle::ui {

MainWindow::MainWindow(Dialogs& dialogs, QWidget* parent) : QWidget(parent), dialogs_(dialogs) {
  // Runs before the window icon and the banner's pixmap are taken from the built-in resources.
  registerResources();
  setWindowTitle(QString::fromUtf8(texts::kApplicationTitle));
  setWindowIcon(applicationIcon());
  setMinimumSize(780, 520);
  resize(960, 640);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(makeBanner());
  // Holds one PageView per page of the chain. currentPageChanged adds and removes them.
  stack_ = new QStackedWidget(this);
  stack_->setContentsMargins(16, 12, 16, 12);
  layout->addWidget(stack_, 1);
  layout->addWidget(makeBottomBar());
  // Built after every widget, so any host call the wizard makes already finds the stack, labels
  // and buttons in place.
  wizard_ = std::make_unique<pages::Wizard>(*this);
}

MainWindow::~MainWindow() {
  // Pages go before their views' widgets; their workers are stopped and
  // waited for as they go.
  wizard_.reset();
  views_.clear();
}

// Nothing is shown in the stack until the wizard starts and reports its first page.
void MainWindow::start(const std::optional<std::filesystem::path>& file) { wizard_->start(file); }

QWidget* MainWindow::makeBanner() {
  auto* banner = new QWidget(this);
  banner->setObjectName("banner");
  banner->setAutoFillBackground(true);
  QPalette p = banner->palette();
  p.setColor(QPalette::Window, QColor(0x2f, 0x3e, 0x4e));
  p.setColor(QPalette::WindowText, Qt::white);
  banner->setPalette(p);
  auto* row = new QHBoxLayout(banner);
  row->setContentsMargins(16, 10, 16, 10);
  auto* icon = new QLabel(banner);
  icon->setPixmap(applicationIcon().pixmap(40, 40));
  row->addWidget(icon);
  auto* texts = new QVBoxLayout;
  auto* product = new QLabel(QStringLiteral("Brindle"), banner);
  QFont big = product->font();
  // The product name is drawn at one and a half times the default font size, in bold.
  big.setPointSizeF(big.pointSizeF() * 1.5);
  big.setBold(true);
  product->setFont(big);
  pageTitle_ = new QLabel(banner);
  pageTitle_->setObjectName("pageTitle");
  texts->addWidget(product);
  texts->addWidget(pageTitle_);
  row->addLayout(texts, 1);
  steps_ = new QLabel(banner);
  steps_->setObjectName("steps");
  // Rich text lets refreshCurrent mark the current step with bold and underline tags.
  steps_->setTextFormat(Qt::RichText);
  row->addWidget(steps_);
  return banner;
}

QWidget* MainWindow::makeBottomBar() {
  auto* bar = new QWidget(this);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(12, 8, 12, 10);
  help_ = new QToolButton(bar);
  help_->setObjectName("help");
  help_->setText(tr("Help"));
  help_->setIcon(themedIcon("help-browser", "help"));
  help_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // InstantPopup makes a click open the menu at once. The button has no action of its own.
  help_->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(help_);
  menu->addAction(tr("Help"), this, [this] { showGuide(); });
  menu->addAction(tr("Software Homepage"), this, [this] { showReadme(); });
  menu->addAction(tr("About"), this, [this] { showAbout(); });
  help_->setMenu(menu);
  row->addWidget(help_);

  status_ = new QLabel(bar);
  status_->setObjectName("status");
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  status_->setMinimumWidth(120);
  // The ignored horizontal policy keeps long status text from widening the bar. refreshCurrent
  // also puts the full text in the tooltip.
  status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(status_, 1);
  progress_ = new QProgressBar(bar);
  progress_->setObjectName("progress");
  progress_->setRange(0, 100);
  progress_->setMaximumWidth(220);
  row->addWidget(progress_);
  auto button = [bar, row](const QString& text, const char* name, const char* theme, const char* fallback) {
    auto* b = new QPushButton(themedIcon(theme, fallback), text, bar);
    b->setObjectName(name);
    // The mnemonic marker is dropped for the tooltip, so "&Back" shows as "Back".
    b->setToolTip(QString(text).remove('&'));
    // With auto-default off, no button is pressed by Enter. keyPressEvent also swallows Enter.
    b->setAutoDefault(false);
    row->addWidget(b);
    return b;
  };
  pause_ = button(tr("Pause"), "pause", "media-playback-pause", "pause");
  resume_ = button(tr("Resume"), "resume", "media-playback-start", "resume");
  stop_ = button(tr("Stop"), "stop", "process-stop", "stop");
  row->addSpacing(16);
  back_ = button(tr("&Back"), "back", "go-previous", "back");
  next_ = button(tr("&Next"), "next", "go-next", "next");
  // Each handler looks up the current page at click time, so the buttons always act on the page
  // being shown.
  connect(pause_, &QPushButton::clicked, this, [this] { wizard_->current().pause(); });
  connect(resume_, &QPushButton::clicked, this, [this] { wizard_->current().resume(); });
  connect(stop_, &QPushButton::clicked, this, [this] { wizard_->current().stop(); });
  connect(back_, &QPushButton::clicked, this, [this] { wizard_->current().back(); });
  connect(next_, &QPushButton::clicked, this, [this] { wizard_->current().next(); });
  return bar;
}

// Null before the first page is shown.
PageView* MainWindow::currentView() const { return views_.empty() ? nullptr : views_.back().get(); }

void MainWindow::showMessage(Severity severity, const std::string& text) { dialogs_.showMessage(this, severity, text); }

bool MainWindow::askYesNo(const std::string& question) { return dialogs_.askYesNo(this, question); }

std::optional<std::filesystem::path> MainWindow::chooseFile(const std::string& title,
                                                            const std::vector<pages::FileFilter>& filters) {
  return dialogs_.chooseFile(this, title, filters);
}

std::optional<std::filesystem::path> MainWindow::chooseFolder(const std::string& title) {
  return dialogs_.chooseFolder(this, title);
}

std::optional<std::filesystem::path> MainWindow::chooseSaveFile(const std::string& title,
                                                                const std::vector<pages::FileFilter>& filters) {
  return dialogs_.chooseSaveFile(this, title, filters);
}

void MainWindow::runSignatureDialog(pages::SignatureDialog& dialog) { dialogs_.runSignatureDialog(this, dialog); }

void MainWindow::showSaveSummary(const std::string& text, const std::filesystem::path& folder) {
  dialogs_.showSaveSummary(this, text, folder);
}

void MainWindow::openWithDesktop(const std::filesystem::path& path) { dialogs_.openWithDesktop(path); }

void MainWindow::post(std::function<void()> task) {
  // The queued call runs the task later in the event loop of the thread that owns the window, even
  // when post is called from that same thread.
  QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

void MainWindow::pageChanged(pages::Page& page) {
  // Changes to pages deeper in the chain are ignored here. They are redrawn by currentPageChanged
  // once they are current again.
  if (!views_.empty() && &wizard_->current() == &page) refreshCurrent();
}

void MainWindow::currentPageChanged() {
  // Views follow the chain: the ones of closed pages go, a new page gets one.
  while (views_.size() > wizard_->depth()) {
    // The widget is taken out of the stack before the unique_ptr deletes it.
    stack_->removeWidget(views_.back().get());
    views_.pop_back();
  }
  // At most one view is added per call, so each page pushed onto the chain needs its own call
  // here.
  if (views_.size() < wizard_->depth()) {
    std::unique_ptr<PageView> view = makePageView(wizard_->current());
    stack_->addWidget(view.get());
    views_.push_back(std::move(view));
  }
  stack_->setCurrentWidget(views_.back().get());
  refreshCurrent();
}

void MainWindow::refreshCurrent() {
  pages::Page& page = wizard_->current();
  pageTitle_->setText(QString::fromStdString(page.title()));
  QStringList steps;
  for (pages::PageId step : pages::stepsTowards(page.id())) {
    const QString name = QString::fromLatin1(pages::stepName(step));
    // For steps A, B, C with B current, the trail reads "A › <b><u>B</u></b> › C".
    steps << (step == page.id() ? "<b><u>" + name + "</u></b>" : name);
  }
  steps_->setText(steps.join(QStringLiteral(" &rsaquo; ")));
  const pages::BottomBar& bar = page.bar();
  status_->setText(QString::fromStdString(bar.status));
  status_->setToolTip(QString::fromStdString(bar.status));
  progress_->setVisible(bar.progressVisible);
  progress_->setValue(bar.percent);
  // The three worker buttons show or hide together. When busy and not paused, Pause and Stop are
  // enabled. When busy and paused, Resume and Stop are enabled. When idle, all three are disabled.
  for (QPushButton* b : {pause_, resume_, stop_}) b->setVisible(bar.workerButtonsVisible);
  pause_->setEnabled(page.busy() && !page.paused());
  resume_->setEnabled(page.busy() && page.paused());
  stop_->setEnabled(page.busy());
  // Back stays disabled on the first page of the chain, whatever the page asks for.
  back_->setEnabled(bar.backEnabled && wizard_->depth() > 1);
  next_->setEnabled(bar.nextEnabled);
  next_->setVisible(bar.nextVisible);
  // The page's own view is refreshed last, after the shared banner and bar.
  if (PageView* view = currentView()) view->refresh();
}

void MainWindow::showDocument(const QString& resource, const QString& title) {
  QFile file(resource);
  // A resource that fails to open gives empty text, and the window opens blank.
  QString markdown = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  auto* window = new QDialog(this);
  // The window is not modal and deletes itself when closed, so several can be open at once.
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle(title + QStringLiteral(" - ") + QString::fromUtf8(texts::kApplicationTitle));
  window->resize(760, 600);
  auto* layout = new QVBoxLayout(window);
  auto* browser = new QTextBrowser(window);
  browser->setObjectName("document");
  browser->setOpenExternalLinks(true);
  browser->setMarkdown(markdown);
  layout->addWidget(browser);
  auto* close = new QDialogButtonBox(QDialogButtonBox::Close, window);
  connect(close, &QDialogButtonBox::rejected, window, &QDialog::close);
  layout->addWidget(close);
  window->show();
}

void MainWindow::showGuide() { showDocument(QStringLiteral(":/docs/user-guide.md"), tr("User guide")); }

void MainWindow::showReadme() { showDocument(QStringLiteral(":/docs/README.md"), tr("Software Homepage")); }

void MainWindow::showAbout() {
  const QString text =
      QStringLiteral("<h3>%1</h3><p>Recovers files from VHDX virtual disks. The container is only ever read.</p>"
                     "<p>Licence: MIT.</p>"
                     "<p>Built with Qt %2, OpenSSL, nlohmann-json, CLI11 (command line), GoogleTest and "
                     "Google Benchmark (tests), and mimalloc where available.</p>")
          .arg(QString::fromUtf8(texts::kApplicationTitle).toHtmlEscaped(), QString::fromLatin1(qVersion()));
  // The box is modal. exec() returns only once it is closed.
  QMessageBox about(QMessageBox::Information, QString::fromUtf8(texts::kApplicationTitle), text,
                    QMessageBox::Ok, this);
  about.setObjectName("about");
  about.setIconPixmap(applicationIcon().pixmap(64, 64));
  about.exec();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Once a close has been allowed, later close events are accepted without asking the wizard
  // again.
  if (closing_ || wizard_->requestClose()) {
    closing_ = true;
    event->accept();
  } else {
    event->ignore();
  }
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  // Enter and Escape never leave a page.
  switch (event->key()) {
    // Enter, Return and Escape are consumed here. Any other key goes to QWidget's handling.
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape: event->accept(); return;
    default: QWidget::keyPressEvent(event);
  }
}

}  // namespace brindle::ui
