// Walks through the wizard's windows as a person would: a file chosen, a
// scan, a volume, a mode, and the pages on the way; the sweep and the
// export stopped; keys that must not leave a page; closing.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QMimeData>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QTableView>
#include <QTextBrowser>
#include <QHeaderView>
#include <QTreeView>
#include <QMouseEvent>
#include <sstream>

#include "pages/PageTexts.h"
#include "support/Fixtures.h"
#include "ui/WindowWalk.h"

namespace brindle::ui::test {
namespace {

using brindle::test::fixturePath;
using brindle::test::oracleText;
namespace texts = brindle::pages::texts;

// Checks the standard path on the mixed MBR fixture, comparing field values against the oracle
// files that sit beside the fixture.
TEST(WizardWalk, FromTheFileToTheBrowsePage) {
  WindowWalk w;
  // Next stays disabled until a disk is chosen.
  EXPECT_FALSE(w.find<QAbstractButton>("next")->isEnabled());
  // The file picker opened by chooseFile takes its answer from this queue.
  w.dialogs.files.push_back(fixturePath("mbr-mixed"));
  ASSERT_TRUE(w.click("chooseFile"));
  EXPECT_EQ(w.find<QLineEdit>("path")->text().toStdString(), fixturePath("mbr-mixed").string());
  // The size shown is whole MiB: the oracle's byte count divided by 1048576 with integer division.
  EXPECT_EQ(w.find<QLineEdit>("diskSizeMb")->text().toStdString(),
            std::to_string(std::stoull(oracleText("mbr-mixed", "virtual_size")) / 1048576));
  EXPECT_EQ(w.find<QLineEdit>("blockSize")->text().toStdString(), oracleText("mbr-mixed", "block_size"));

  // Enter and Escape leave the page where it is.
  for (int key : {Qt::Key_Return, Qt::Key_Escape, Qt::Key_Enter}) {
    // Keys go to the window itself, so this tests the window's own handling of Enter and Escape.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(&w.window, &press);
  }
  w.settle();
  EXPECT_EQ(w.page().id(), pages::PageId::Input);
  // Escape must neither move the wizard nor close the window.
  EXPECT_TRUE(w.window.isVisible());

  ASSERT_TRUE(w.click("next"));
  EXPECT_EQ(w.page().id(), pages::PageId::ScanMode);
  EXPECT_TRUE(w.find<QRadioButton>("standardScan")->isChecked());
  // noSkip becomes enabled only while the advanced scan is chosen.
  EXPECT_FALSE(w.find<QWidget>("noSkip")->isEnabled());
  ASSERT_TRUE(w.click("advancedScan"));
  EXPECT_TRUE(w.find<QWidget>("noSkip")->isEnabled());
  ASSERT_TRUE(w.click("standardScan"));
  // The scan actually run is the standard one, after toggling back.
  ASSERT_TRUE(w.click("next"));
  EXPECT_EQ(w.page().id(), pages::PageId::VolumeList);
  // The scan runs in the background; idle() keeps the event loop going until the page stops being
  // busy, for up to 60 s.
  ASSERT_TRUE(w.idle());
  w.settle();
  auto* table = w.find<QTableView>("volumes");
  // Four volumes are expected, and column 1 holds the file system name.
  ASSERT_EQ(table->model()->rowCount(), 4);
  EXPECT_EQ(table->model()->data(table->model()->index(1, 1)).toString(), "FAT32");
  w.selectVolumeRow(0);
  // Choosing a row fills the sector range; the end sector matches mmls, which counts it
  // inclusively.
  EXPECT_EQ(w.inPage<QLineEdit>("startSector")->text(), "2048");
  EXPECT_EQ(w.inPage<QLineEdit>("endSector")->text(), "83967");  // mmls
  // treatAs starts at the file system that was detected.
  EXPECT_EQ(w.find<QComboBox>("treatAs")->currentText(), "NTFS");
  ASSERT_TRUE(w.click("next"));
  EXPECT_EQ(w.page().id(), pages::PageId::RecoveryMode);
  EXPECT_TRUE(w.find<QRadioButton>("deep")->isVisible());
  EXPECT_TRUE(w.find<QRadioButton>("standard")->isChecked());
  ASSERT_TRUE(w.click("deep"));
  ASSERT_TRUE(w.click("next"));
  EXPECT_EQ(w.page().id(), pages::PageId::Browse);
  ASSERT_TRUE(w.idle());
  w.settle();
  // The only message expected is the completion notice. It is cleared so the check after Back sees
  // only new messages.
  EXPECT_EQ(w.dialogs.messages, std::vector<std::string>{"Scanning process completed."});
  w.dialogs.messages.clear();
  // The steps label underlines the current step.
  EXPECT_TRUE(w.find<QLabel>("steps")->text().contains("<u>Browse</u>"));

  // Back shows the recovery-mode page as it was left.
  ASSERT_TRUE(w.click("back"));
  EXPECT_EQ(w.page().id(), pages::PageId::RecoveryMode);
  EXPECT_TRUE(w.find<QRadioButton>("deep")->isChecked());
  // Going back must show the page without running or announcing anything.
  EXPECT_TRUE(w.dialogs.messages.empty());
}

// The sweep lists volumes while it runs; Stop ends it, and the page is
// usable again.
TEST(WizardWalk, TheAdvancedSweepStopped) {
  WindowWalk w;
  // startSweep only presses the last Next, so the sweep is still at its start when pause is
  // pressed.
  ASSERT_TRUE(w.startSweep(fixturePath("sparse6g-dyn1m")));
  ASSERT_TRUE(w.press("pause"));
  w.settle();
  ASSERT_EQ(w.page().id(), pages::PageId::VolumeList);
  EXPECT_TRUE(w.find<QProgressBar>("progress")->isVisible());
  // Back stays disabled while the sweep is busy, even when it is paused.
  EXPECT_FALSE(w.find<QAbstractButton>("back")->isEnabled());
  EXPECT_TRUE(w.page().paused());
  EXPECT_TRUE(w.find<QAbstractButton>("resume")->isEnabled());
  // Stop ends the job; idle() then waits for the page to report it is no longer busy.
  ASSERT_TRUE(w.click("stop"));
  ASSERT_TRUE(w.idle());
  w.settle();
  EXPECT_FALSE(w.find<QProgressBar>("progress")->isVisible());
  EXPECT_TRUE(w.find<QAbstractButton>("back")->isEnabled());
  // Stopping still reports the list as populated; no other message appears.
  EXPECT_EQ(w.dialogs.messages, std::vector<std::string>{texts::kPopulated});
  EXPECT_EQ(w.find<QLabel>("status")->text().toStdString(), texts::kSelectVolume);
}

// The export runs with its progress; Stop asks, and ends it on Yes with the
// part written kept.
TEST(WizardWalk, TheExportStopped) {
  // The output folder is a temporary directory.
  brindle::test::TempDir out;
  WindowWalk w;
  w.window.start(fixturePath("sparse6g-dyn1m"));
  w.settle();
  ASSERT_TRUE(w.click("next"));
  // saveImage stays disabled until the disk-image option is chosen.
  EXPECT_FALSE(w.find<QAbstractButton>("saveImage")->isEnabled());
  ASSERT_TRUE(w.click("saveDiskImage"));
  // The next folder picker the window opens gets this path.
  w.dialogs.folders.push_back(out.path());
  // press, not click, so the 6 GiB export is paused before events let it advance far.
  ASSERT_TRUE(w.press("saveImage"));
  ASSERT_TRUE(w.press("pause"));
  w.settle();
  EXPECT_TRUE(w.find<QProgressBar>("progress")->isVisible());
  EXPECT_FALSE(w.find<QAbstractButton>("next")->isEnabled());
  w.dialogs.answers = {false, true};
  ASSERT_TRUE(w.click("stop"));
  EXPECT_TRUE(w.page().busy());
  ASSERT_TRUE(w.click("stop"));
  ASSERT_TRUE(w.idle());
  w.settle();
  // Each Stop asks the same question once.
  EXPECT_EQ(w.dialogs.questions, (std::vector<std::string>{texts::kStopQuestion, texts::kStopQuestion}));
  EXPECT_EQ(w.find<QLabel>("progressText")->text().toStdString(), texts::kImageStopped);
  // The image path stays filled, since the written part is kept.
  EXPECT_FALSE(w.find<QLineEdit>("imagePath")->text().isEmpty());
  EXPECT_TRUE(w.find<QAbstractButton>("next")->isEnabled());
  // The free-space warning is the only message during the export.
  EXPECT_EQ(w.dialogs.messages, std::vector<std::string>{texts::kFreeSpaceWarning});
}

// Closing asks; No keeps the window and its running work, Yes stops the
// work and closes.
TEST(WizardWalk, ClosingAsksFirst) {
  WindowWalk w;
  ASSERT_TRUE(w.startSweep(fixturePath("sparse6g-dyn1m")));
  ASSERT_TRUE(w.press("pause"));
  w.settle();
  // Closing asks through askYesNo; the queued No must keep both the window and the paused sweep.
  w.dialogs.answers = {false};
  w.window.close();
  w.settle();
  EXPECT_TRUE(w.window.isVisible());
  EXPECT_TRUE(w.page().busy());
  // Yes stops the sweep and lets the window close.
  w.dialogs.answers = {true};
  w.window.close();
  w.settle();
  EXPECT_FALSE(w.window.isVisible());
  // The current page, reached through the window after closing, is no longer busy.
  EXPECT_FALSE(w.window.wizard().current().busy());
  EXPECT_EQ(w.dialogs.questions, (std::vector<std::string>{texts::kCloseQuestion, texts::kCloseQuestion}));
}

// A file dropped on the first page is chosen; Back and Next answer to
// Alt+B and Alt+N.
TEST(WizardWalk, ADroppedFileIsChosen) {
  WindowWalk w;
  // Next and Back carry Alt+N and Alt+B as button shortcuts.
  EXPECT_EQ(w.find<QAbstractButton>("next")->shortcut(), QKeySequence(Qt::ALT | Qt::Key_N));
  EXPECT_EQ(w.find<QAbstractButton>("back")->shortcut(), QKeySequence(Qt::ALT | Qt::Key_B));
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(fixturePath("fat16-rich").string()))});
  QWidget* view = w.window.currentView();
  const QPoint at = view->rect().center();
  // The view must accept the drag-enter, as that acceptance is what lets a real drag go on to a
  // drop.
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view, &drop);
  w.settle();
  // The dropped file fills the path field, enables Next, and its block size is read as when
  // picking the file.
  EXPECT_EQ(w.find<QLineEdit>("path")->text().toStdString(), fixturePath("fat16-rich").string());
  EXPECT_TRUE(w.find<QAbstractButton>("next")->isEnabled());
  EXPECT_EQ(w.find<QLineEdit>("blockSize")->text().toStdString(), oracleText("fat16-rich", "block_size"));
}

// From the file to saved files: the recycle-bin disk scanned and parsed,
// a folder ticked in the tree, the files of another ticked with the list's
// header box, the output folder chosen, Save; the files are byte for byte
// what icat gives.
TEST(WizardWalk, RecoversTickedFilesFromTheBrowsePage) {
  brindle::test::TempDir out;
  WindowWalk w;
  // Row 0 is chosen, and the two Next clicks pass the recovery-mode page with its defaults.
  ASSERT_TRUE(w.toVolumeList(fixturePath("ntfs-recycle")));
  w.selectVolumeRow(0);
  ASSERT_TRUE(w.click("next"));
  ASSERT_TRUE(w.click("next"));
  ASSERT_EQ(w.page().id(), pages::PageId::Browse);
  ASSERT_TRUE(w.idle());
  w.settle();
  // The progress bar is hidden once parsing ends.
  EXPECT_FALSE(w.find<QProgressBar>("progress")->isVisible());

  auto* tree = w.inPage<QTreeView>("tree");
  QAbstractItemModel* model = tree->model();
  const QModelIndex root = model->index(0, 0, {});
  // The tree's single root is named ROOT and shown expanded.
  EXPECT_EQ(model->data(root).toString(), "ROOT");
  EXPECT_TRUE(tree->isExpanded(root));
  auto child = [model](const QModelIndex& parent, const QString& name) {
    return WindowWalk::childNamed(model, parent, name);
  };
  // The deleted file is drawn in red.
  const QModelIndex gone = child(root, "gone.txt");
  ASSERT_TRUE(gone.isValid());
  EXPECT_EQ(model->data(gone, Qt::ForegroundRole).value<QColor>(), QColor(255, 0, 0));
  const QModelIndex photos = child(root, "Photos");
  ASSERT_TRUE(model->setData(photos, Qt::Checked, Qt::CheckStateRole));  // a tick in the tree
  w.settle();
  // Ticking one child folder makes the root partially checked.
  EXPECT_EQ(model->data(root, Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);

  const QModelIndex docs = child(root, "Docs");
  // Clicking a folder lists its files in the table.
  Q_EMIT tree->clicked(docs);
  w.settle();
  auto* list = w.inPage<QTableView>("list");
  ASSERT_EQ(list->model()->rowCount(), 1);
  EXPECT_EQ(list->model()->data(list->model()->index(0, 0)).toString(), "letter.txt");
  // The header's box, clicked where it is drawn.
  auto* header = w.inPage<QHeaderView>("listHeader");
  // The header's check box is drawn near its left edge. The press goes to the header's viewport,
  // where its mouse events arrive.
  const QPoint box(8, header->height() / 2);
  QMouseEvent press(QEvent::MouseButtonPress, box, header->viewport()->mapToGlobal(box), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(header->viewport(), &press);
  w.settle();
  EXPECT_EQ(list->model()->data(list->model()->index(0, 0), Qt::CheckStateRole).toInt(), Qt::Checked);
  // Ticking every file of Docs in the list also ticks Docs in the tree.
  EXPECT_EQ(model->data(docs, Qt::CheckStateRole).toInt(), Qt::Checked);

  w.dialogs.folders.push_back(out.path());
  ASSERT_TRUE(w.click("chooseOutput"));
  EXPECT_EQ(w.inPage<QLineEdit>("outputFolder")->text().toStdString(), out.path().string());
  // A Yes is queued for any question Save puts.
  w.dialogs.answers = {true};
  ASSERT_TRUE(w.click("save"));
  ASSERT_TRUE(w.idle());
  w.settle();
  std::map<std::string, std::string> oracle;
  std::istringstream lines(oracleText("ntfs-recycle", "files.sha256"));
  // Builds a map from each path in the oracle's sha256 list to the first 64 characters of its
  // line, the hex hash.
  for (std::string line; std::getline(lines, line);)
    oracle[line.substr(line.find("  ", 66) + 2)] = line.substr(0, 64);
  // The three expected files are letter.txt, ticked in the list, and the two pictures of Photos,
  // ticked in the tree. They are saved under their folder paths.
  for (const char* path : {"Docs/letter.txt", "Photos/beach.jpg", "Photos/sea.png"})
    EXPECT_EQ(brindle::test::sha256OfFile(out / path), oracle.at(path)) << path;
  ASSERT_EQ(w.dialogs.summaries.size(), 1u);
  // The summary must open with the completion text and the count of three files.
  EXPECT_TRUE(w.dialogs.summaries[0].starts_with("Saving process done.\n\n3 files saved")) << w.dialogs.summaries[0];
}

// RAW chosen on the volume list leads to raw recovery: Parse carves with
// the default signatures, a ticked category is saved byte for byte.
TEST(WizardWalk, RawRecoveryCarvesAndSaves) {
  brindle::test::TempDir out;
  WindowWalk w;
  ASSERT_TRUE(w.toVolumeList(fixturePath("carve")));
  w.selectVolumeRow(0);
  // Treating the volume as RAW makes Next lead to the raw recovery page rather than to the
  // recovery-mode page.
  w.treatVolumeAs("RAW");
  ASSERT_TRUE(w.click("next"));
  ASSERT_EQ(w.page().id(), pages::PageId::RawRecovery);
  EXPECT_TRUE(w.find<QLabel>("steps")->text().contains("<u>Raw</u>"));
  ASSERT_TRUE(w.click("parse"));
  ASSERT_TRUE(w.idle());
  w.settle();
  auto* tree = w.inPage<QTreeView>("rawTree");
  QAbstractItemModel* model = tree->model();
  const QModelIndex root = model->index(0, 0, {});
  // The root's text ends with a space.
  EXPECT_EQ(model->data(root).toString(), "RAW RECOVERY ");
  QModelIndex images;
  for (int r = 0; r < model->rowCount(root); ++r)
    if (model->data(model->index(r, 0, root)).toString() == "Images (6)") images = model->index(r, 0, root);
  ASSERT_TRUE(images.isValid());
  Q_EMIT tree->clicked(images);
  w.settle();
  EXPECT_EQ(w.inPage<QTableView>("rawList")->model()->rowCount(), 6);
  ASSERT_TRUE(model->setData(images, Qt::Checked, Qt::CheckStateRole));
  w.settle();
  // Ticking one category leaves the root partially checked.
  EXPECT_EQ(model->data(root, Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);
  w.dialogs.folders.push_back(out.path());
  ASSERT_TRUE(w.click("chooseOutput"));
  // No answer is queued, so any question Save asks gets Yes, the scripted default.
  ASSERT_TRUE(w.click("save"));
  ASSERT_TRUE(w.idle());
  w.settle();
  std::istringstream manifest(oracleText("carve", "embedded.txt"));
  std::map<std::string, std::string> byExtensionAndSize;
  size_t saved = 0;
  // Every saved image must have its hash somewhere in the fixture's manifest, and exactly six are
  // expected.
  for (const auto& entry : std::filesystem::directory_iterator(out / "Images")) {
    const std::string hash = brindle::test::sha256OfFile(entry.path());
    EXPECT_NE(oracleText("carve", "embedded.txt").find(hash), std::string::npos) << entry.path();
    ++saved;
  }
  EXPECT_EQ(saved, 6u);
  ASSERT_EQ(w.dialogs.summaries.size(), 1u);
}

// Help shows the bundled guide, Software Homepage the README.
TEST(WizardWalk, HelpShowsTheBundledDocuments) {
  WindowWalk w;
  w.window.showGuide();
  w.window.showReadme();
  w.settle();
  QStringList shown;
  // Both documents open as text browsers named "document"; the checks take the guide first and the
  // README second.
  for (auto* browser : w.window.findChildren<QTextBrowser*>("document")) shown << browser->toPlainText();
  ASSERT_EQ(shown.size(), 2);
  EXPECT_TRUE(shown[0].contains("Choose the disk"));
  EXPECT_TRUE(shown[1].contains("brindle-cli"));
}

}  // namespace
}  // namespace brindle::ui::test
