// Renders every page of a walk through the wizard on fixture disks into
// PNG files (docs/screenshots/ unless a folder is given), as a person would
// see them. Boxes are answered without being shown.
#include <QApplication>
#include <QDialog>
#include <QTableView>
#include <cstdio>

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
    auto* table = w.inPage<QTableView>("volumes");
    table->selectionModel()->setCurrentIndex(table->model()->index(1, 0),
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    w.settle();
    ok &= save(w.window, folder, "4-volume-list");
    ok &= clickAll(w, {"next", "advanced"});
    ok &= save(w.window, folder, "5-recovery-mode");
    ok &= clickAll(w, {"next"});
    ok &= w.idle();
    w.settle();
    ok &= save(w.window, folder, "6-advanced-options");
    ok &= clickAll(w, {"next"});
    ok &= save(w.window, folder, "7-browse");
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
  {
    WindowWalk w;
    w.window.resize(960, 640);
    w.window.showGuide();
    w.settle();
    if (auto* guide = w.window.findChild<QDialog*>()) ok &= save(*guide, folder, "9-help");
  }
  return ok ? 0 : 1;
}
