// The raw recovery page: a carve with the default signatures against the
// fixture's manifest, the save of ticked files, its messages, the
// signature dialog appending to a settings file, a second carve with it,
// and Stop.
#include <fstream>
#include <sstream>

#include "app/InstallPaths.h"
#include "pages/PageTexts.h"
#include "pages/RawRecoveryPage.h"
#include "pages/SignatureDialog.h"
#include "pages/WizardHarness.h"

namespace brindle::pages::test {
namespace {

using brindle::test::fixturePath;
using brindle::test::oracleText;
using brindle::test::TempDir;

struct Embedded {
  std::string category, extension;
  uint64_t position, length;
  std::string sha256;
};
std::vector<Embedded> manifest() {
  std::vector<Embedded> out;
  std::istringstream in(oracleText("carve", "embedded.txt"));
  Embedded e;
  while (in >> e.category >> e.extension >> e.position >> e.length >> e.sha256) out.push_back(e);
  return out;
}

RawRecoveryPage& toRaw(Harness& h, const char* fixture = "carve") {
  VolumeListPage& list = h.toVolumeList(fixturePath(fixture));
  list.selectRow(0);
  list.setCustomSettings(true);
  const auto& choices = VolumeListPage::fileSystemChoices();
  list.chooseFileSystem(static_cast<int>(std::find(choices.begin(), choices.end(), "RAW") - choices.begin()));
  list.next();
  return h.page<RawRecoveryPage>();
}

// The default signatures find every file of the manifest where it lies.
TEST(RawRecoveryPage, CarvesWhatTheManifestHolds) {
  Harness h;
  RawRecoveryPage& page = toRaw(h);
  EXPECT_EQ(page.settingsPathText, defaultSettingsPath().string());
  page.parse();
  ASSERT_TRUE(h.idle(page));
  std::set<std::tuple<std::string, uint64_t, uint64_t>> found, expected;
  for (const CarvedFile& f : page.carved()) found.insert({f.category, f.position, f.length});
  for (const Embedded& e : manifest()) expected.insert({e.category, e.position, e.length});
  EXPECT_EQ(found, expected);
  EXPECT_EQ(page.bar().status, "Scanning processing done. Select save button to save the data.");
  // A category lists its files; a file clears the list.
  size_t images = 0;
  for (size_t c = 0; c < page.categories().size(); ++c)
    if (page.categories()[c].name == "Images") images = c;
  page.clickCategory(images);
  EXPECT_EQ(page.listed.size(), 6u);
  page.clickFile(page.listed[0]);
  EXPECT_TRUE(page.listed.empty());
  // The page carves again on request.
  page.parse();
  ASSERT_TRUE(h.idle(page));
  EXPECT_EQ(page.carved().size(), expected.size());
}

// The ticked files are written byte for byte under their category, with a
// report and a summary; nothing ticked is named.
TEST(RawRecoveryPage, SavesTheTickedFiles) {
  TempDir out;
  Harness h;
  RawRecoveryPage& page = toRaw(h);
  page.parse();
  ASSERT_TRUE(h.idle(page));
  page.save();
  EXPECT_EQ(h.host.lastText(), "Please select folder to continue the saving process.");
  for (size_t c = 0; c < page.categories().size(); ++c)
    if (page.categories()[c].name == "Images") page.setCategoryChecked(c, true);
  EXPECT_EQ(page.rootCheck(), Check::Partly);
  h.host.folders.push_back(out.path());
  page.chooseOutputFolder();
  page.save();
  ASSERT_TRUE(h.idle(page));
  std::map<uint64_t, std::string> byPosition;
  for (const Embedded& e : manifest()) byPosition[e.position] = e.sha256;
  size_t checkedFiles = 0;
  for (const CarvedFile& f : page.carved()) {
    if (f.category != "Images") continue;
    EXPECT_EQ(brindle::test::sha256OfFile(out / "Images" / f.name), byPosition.at(f.position)) << f.name;
    ++checkedFiles;
  }
  EXPECT_EQ(checkedFiles, 6u);
  EXPECT_FALSE(std::filesystem::exists(out / "Documents"));
  EXPECT_TRUE(std::filesystem::exists(out / "brindle-report.json"));
  ASSERT_EQ(h.host.summaries.size(), 1u);
  EXPECT_TRUE(h.host.summaries[0].starts_with("Saving process done.\n\n6 files saved")) << h.host.summaries[0];
}

// A volume whose file system was detected (FAT16 here) offers the free
// space only: ticked, the carve finds the deleted pictures and not the live
// ones. A volume of no known file system does not offer it.
TEST(RawRecoveryPage, FreeSpaceOnlyWhereTheFileSystemKeepsAMap) {
  {
    Harness h;
    EXPECT_FALSE(toRaw(h).freeSpaceOffered());
  }
  Harness h;
  RawRecoveryPage& page = toRaw(h, "freecarve");
  ASSERT_TRUE(page.freeSpaceOffered());
  std::set<std::pair<uint64_t, uint64_t>> all, free;
  for (const bool only : {false, true}) {
    page.freeSpaceOnly = only;
    page.parse();
    ASSERT_TRUE(h.idle(page));
    for (const CarvedFile& f : page.carved()) (only ? free : all).insert({f.position, f.length});
  }
  EXPECT_EQ(all.size(), 4u);
  EXPECT_EQ(free.size(), 2u);
  // The two found in free space are the deleted ones.
  const VolumeView view = h.wizard.state().session.viewOf(*h.wizard.state().volume);
  std::set<std::string> shas, deleted;
  for (const auto& [position, length] : free) {
    std::vector<uint8_t> bytes(length);
    ASSERT_TRUE(view.read(position, bytes));
    shas.insert(brindle::test::sha256Hex(bytes));
  }
  std::istringstream in(oracleText("freecarve", "deleted.txt"));
  std::string sha, name;
  while (in >> sha >> name) deleted.insert(sha);
  EXPECT_EQ(shas, deleted);
}

TEST(RawRecoveryPage, AZeroSizeVolumeIsNotCarved) {
  Harness h;
  RawRecoveryPage& page = toRaw(h);
  h.wizard.state().volume->sizeBytes = 0;
  page.parse();
  EXPECT_FALSE(page.busy());
  EXPECT_EQ(h.host.lastText(), "zero size volume..");
}

// The dialog appends to the file it is given (never emptying it), and a
// carve with that file alone finds what its record describes.
TEST(RawRecoveryPage, TheSignatureDialogAppendsAndTheNewSettingsCarve) {
  TempDir dir;
  const auto settings = dir / "mine.txt";
  {
    std::ofstream keep(settings, std::ios::binary);
    const std::vector<uint8_t> existing = brindle::test::readFile(defaultSettingsPath());
    keep.write(reinterpret_cast<const char*>(existing.data()), static_cast<std::streamsize>(existing.size()));
  }
  const auto before = std::filesystem::file_size(settings);
  Harness h;
  RawRecoveryPage& page = toRaw(h);
  h.host.files.push_back(settings);
  h.host.onSignatureDialog = [&](SignatureDialog& d) {
    d.chooseFile();
    EXPECT_EQ(std::filesystem::file_size(settings), before);  // chosen, not emptied
    d.values.extension = "gif";
    d.values.startSignature = "0x47,0x49,0x46,0x38";
    d.values.endSignature = "0x00,0x3B";
    d.values.category = "Drawings";
    EXPECT_TRUE(d.save());
    d.values.startSignature = "1,2,3,4,5,6,7,8,9,10,11";  // more than a record holds
    EXPECT_FALSE(d.save());
  };
  page.openSignatureDialog();
  EXPECT_EQ(h.host.signatureDialogs, 1);
  EXPECT_EQ(std::filesystem::file_size(settings), before + kSettingsRecordSize);
  ASSERT_GE(h.host.messages.size(), 2u);
  EXPECT_EQ(h.host.messages[h.host.messages.size() - 2].text, "everything initialized well.....");
  EXPECT_EQ(h.host.messages.back().severity, Severity::Error);

  // Only the new file, without the defaults: its GIF record finds the GIF
  // (the copied default records come first and find the rest).
  page.loadDefaults = false;
  page.settingsPathText = settings.string();
  page.parse();
  ASSERT_TRUE(h.idle(page));
  EXPECT_EQ(page.carved().size(), manifest().size());
  // A cancelled picker leaves the file as it was and says nothing.
  const size_t boxes = h.host.messages.size();
  SignatureDialog kept(h.host);
  kept.filePath = settings.string();
  kept.chooseFile();
  EXPECT_EQ(kept.filePath, settings.string());
  EXPECT_EQ(h.host.messages.size(), boxes);
  SignatureDialog empty(h.host);
  EXPECT_FALSE(empty.save());
  EXPECT_EQ(h.host.lastText(), "Select valid file to save the entries.");
}

TEST(RawRecoveryPage, StopAndBackDuringACarve) {
  Harness h;
  RawRecoveryPage& page = toRaw(h);
  h.startHeld([&] { page.parse(); });
  page.pause();
  EXPECT_EQ(page.bar().status, texts::kPausePressed);
  page.stop();
  h.host.releaseWorkers();
  EXPECT_EQ(page.bar().status, "Stop button pressed. Please wait for the process to stop");
  ASSERT_TRUE(h.idle(page));
  EXPECT_EQ(page.bar().status, "Carving stopped: the files found until then are listed.");
  page.parse();
  page.pause();
  h.back();
  EXPECT_EQ(h.wizard.current().id(), PageId::VolumeList);
}

}  // namespace
}  // namespace brindle::pages::test
