// Renders every page of a walk through the wizard on fixture disks into
// PNG files (docs/screenshots/ unless a folder is given), as a person would
// see them. Boxes are answered without being shown.
#include <QApplication>
#include <QDialog>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QTableView>
#include <QTreeView>
#include <cstdio>
#include <filesystem>

#include "support/Fixtures.h"
#include "ui/WindowWalk.h"

using brindle::test::fixturePath;
using brindle::ui::test::WindowWalk;

namespace {

bool save(QWidget& widget, const std::filesystem::path& folder, const char* name) {
  const std::filesystem::path file = folder / (std::string(name) + ".png");
  const bool ok = widget.grab().save(QString::fromStdString(file.string()));
  std::printf("%s %s\n", ok ? "wrote" : "could not write", file.c_str());
  return ok;
}

bool clickAll(WindowWalk& w, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (!w.click(n)) {
      std::fprintf(stderr, "brindle-screenshots: no button %s to click\n", n);
      return false;
    }
  return true;
}

// The raw recovery page of a disk's first volume after `clicks`, its
// Images category listed (and ticked), saved as `name`.
bool rawPage(const std::filesystem::path& folder, const char* disk, std::initializer_list<const char*> clicks, bool tick,
             const char* name) {
  WindowWalk w;
  w.window.resize(960, 640);
  bool ok = w.toVolumeList(fixturePath(disk));
  w.selectVolumeRow(0);
  w.treatVolumeAs("RAW");
  ok &= clickAll(w, clicks);
  ok &= w.idle();
  w.settle();
  auto* tree = w.inPage<QTreeView>("rawTree");
  QAbstractItemModel* model = tree->model();
  const QModelIndex root = model->index(0, 0, {});
  for (int r = 0; r < model->rowCount(root); ++r) {
    const QModelIndex c = model->index(r, 0, root);
    if (!model->data(c).toString().startsWith("Images")) continue;
    tree->expand(c);
    if (tick) model->setData(c, Qt::Checked, Qt::CheckStateRole);
    Q_EMIT tree->clicked(c);
  }
  w.settle();
  return ok && save(w.window, folder, name);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const std::filesystem::path folder = argc > 1 ? argv[1] : "docs/screenshots";
  std::filesystem::create_directories(folder);
  bool ok = true;

  {
    WindowWalk w;
    w.window.resize(960, 640);
    ok &= save(w.window, folder, "1-input-empty");
    w.dialogs.files.push_back(fixturePath("mbr-mixed"));
    ok &= clickAll(w, {"chooseFile"});
    ok &= save(w.window, folder, "2-input");
    ok &= clickAll(w, {"next", "advancedScan", "customRange"});
    ok &= save(w.window, folder, "3-scan-mode");
    ok &= clickAll(w, {"standardScan", "next"});
    ok &= w.idle();
    w.settle();
    w.selectVolumeRow(1);
    ok &= save(w.window, folder, "4-volume-list");
    ok &= clickAll(w, {"next", "advanced"});
    ok &= save(w.window, folder, "5-recovery-mode");
    ok &= clickAll(w, {"next"});
    ok &= w.idle();
    w.settle();
    ok &= save(w.window, folder, "6-advanced-options");
  }
  {
    // A checkpoint whose parent is not beside it: the page says where it
    // looked, and the parent is picked by hand.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "brindle-screenshot-chain";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(fixturePath("vhdx-child"), dir / "checkpoint.avhdx");
    WindowWalk w;
    w.window.resize(960, 640);
    w.dialogs.files.push_back(dir / "checkpoint.avhdx");
    ok &= clickAll(w, {"chooseFile"});
    ok &= save(w.window, folder, "13-input-parent-missing");
    w.dialogs.files.push_back(fixturePath("vhdx-child-parent"));
    ok &= clickAll(w, {"chooseParent"});
    ok &= save(w.window, folder, "14-input-chain");
    std::filesystem::remove_all(dir);
  }
  {
    // The browse page on the recycle-bin disk: the tree with a deleted file
    // in red and the recycled files under their former names, a text
    // preview; then a search.
    WindowWalk w;
    w.window.resize(1100, 700);
    ok &= w.toVolumeList(fixturePath("ntfs-recycle"));
    w.selectVolumeRow(0);
    ok &= clickAll(w, {"next", "next"});
    ok &= w.idle();
    w.settle();
    auto* tree = w.inPage<QTreeView>("tree");
    QAbstractItemModel* model = tree->model();
    auto child = [model](const QModelIndex& parent, const QString& name) {
      return WindowWalk::childNamed(model, parent, name);
    };
    const QModelIndex root = model->index(0, 0, {});
    const QModelIndex bin = child(root, "$RECYCLE.BIN");
    tree->expand(bin);
    const QModelIndex user = child(bin, "S-1-5-21-1004");
    tree->expand(user);
    model->setData(child(root, "Photos"), Qt::Checked, Qt::CheckStateRole);
    tree->setCurrentIndex(user);
    Q_EMIT tree->clicked(user);
    w.settle();
    auto* list = w.inPage<QTableView>("list");
    for (int r = 0; r < list->model()->rowCount(); ++r)
      if (list->model()->data(list->model()->index(r, 0)).toString() == "notes.txt")
        list->selectionModel()->setCurrentIndex(list->model()->index(r, 0),
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    w.settle();
    ok &= save(w.window, folder, "7-browse");
    auto* pattern = w.inPage<QLineEdit>("pattern");
    pattern->setText("\\.jpg$|\\.txt$");
    Q_EMIT pattern->textEdited(pattern->text());
    ok &= clickAll(w, {"search"});
    ok &= w.idle();
    w.settle();
    ok &= save(w.window, folder, "10-search");
  }
  {
    // The export of a 6 GiB disk, paused so its progress shows.
    brindle::test::TempDir out;
    WindowWalk w;
    w.window.resize(960, 640);
    w.window.start(fixturePath("sparse6g-dyn1m"));
    w.settle();
    w.dialogs.folders.push_back(out.path());
    ok &= clickAll(w, {"next", "saveDiskImage"});
    ok &= w.press("saveImage") && w.press("pause");
    w.settle();
    w.settle();
    ok &= save(w.window, folder, "8-image-export");
    w.dialogs.answers = {true};
    ok &= clickAll(w, {"stop"});
    ok &= w.idle();
  }
  // Raw recovery of the disk of tool-made files at any offset, the images
  // ticked; then of a FAT volume's free space: the deleted pictures.
  ok &= rawPage(folder, "carve-mixed", {"next", "parse"}, true, "11-raw-recovery");
  ok &= rawPage(folder, "freecarve", {"next", "freeSpaceOnly", "parse"}, false, "12-raw-free-space");
  {
    WindowWalk w;
    w.window.resize(960, 640);
    w.window.showGuide();
    w.settle();
    if (auto* guide = w.window.findChild<QDialog*>()) ok &= save(*guide, folder, "9-help");
  }
  return ok ? 0 : 1;
}
