// The browse page: the parse and its messages per file system, the lazy
// check-box tree and the list, recycled names, the preview, the save of
// what is checked or of the selected folder, the search, the deleted-only
// filter, and Stop and Back while work runs.
#include <fstream>
#include <sstream>

#include "pages/PageTexts.h"
#include "pages/WizardHarness.h"

namespace brindle::pages::test {
namespace {

using brindle::test::fixturePath;
using brindle::test::oracleText;
using brindle::test::TempDir;

// "hash  inode  path" lines of an oracle file, by path ("Docs/letter.txt").
std::map<std::string, std::string> oracleHashes(const std::string& fixture, const std::string& file) {
  std::map<std::string, std::string> out;
  std::istringstream in(oracleText(fixture, file));
  std::string line;
  while (std::getline(in, line)) {
    const size_t a = line.find("  "), b = line.find("  ", a + 2);
    if (b != std::string::npos) out[line.substr(b + 2)] = line.substr(0, a);
  }
  return out;
}

NodeId childNamed(BrowseTree& tree, NodeId folder, const std::string& name) {
  tree.load(folder);
  for (NodeId c : tree.node(folder).children)
    if (tree.node(c).name == name) return c;
  ADD_FAILURE() << "no " << name << " in " << tree.pathOf(folder);
  return -1;
}

NodeId nodeAt(BrowseTree& tree, const std::string& path) {
  NodeId at = BrowseTree::kRoot;
  std::istringstream parts(path);
  std::string part;
  while (std::getline(parts, part, '/'))
    if (!part.empty() && at >= 0) at = childNamed(tree, at, part);
  return at;
}

// Each file system's parse ends with its own box and status.
TEST(BrowsePage, ParseEndsWithEachFileSystemsMessage) {
  struct Case {
    const char* fixture;
    size_t row;
    std::vector<std::string> boxes;
    const char* status;
    bool sweep = false;  // found by the advanced scan
  } cases[] = {
      {"ntfs-mbr-dyn1m", 0, {"Scanning process completed."}, "Processing done..."},
      {"mbr-mixed", 1, {"Scanning process completed."}, "Processing done..."},  // FAT32
      {"fat16-rich", 0, {"Scanning process completed..."}, "Processing done..."},
      {"exfat", 0, {"Scanning process completed..."}, "Processing done..."},
      {"ext4-rich", 0, {"Scanning process completed.."}, "Processing done..."},
      {"hfsplus-mbr", 0, {}, "Scanning process Done.", true},
  };
  for (const Case& c : cases) {
    Harness h;
    VolumeListPage& list = h.toVolumeList(fixturePath(c.fixture), c.sweep);
    list.selectRow(c.row);
    list.next();
    h.page<RecoveryModePage>().next();
    BrowsePage& page = h.page<BrowsePage>();
    ASSERT_TRUE(h.idle(page));
    if (c.sweep) h.host.messages.erase(h.host.messages.begin());  // the sweep's own box
    EXPECT_TRUE(page.parsed()) << c.fixture;
    EXPECT_EQ(h.host.texts(), c.boxes) << c.fixture;
    EXPECT_EQ(page.bar().status, c.status) << c.fixture;
    EXPECT_TRUE(page.bar().backEnabled) << c.fixture;
    EXPECT_FALSE(page.bar().progressVisible) << c.fixture;
    EXPECT_EQ(page.tree().node(BrowseTree::kRoot).name, "ROOT");
  }
}

// A volume that is not what it is taken for says so and leaves Back; one of
// no known file system is not parsed at all.
TEST(BrowsePage, AVolumeThatCannotBeParsed) {
  {
    Harness h;
    VolumeListPage& list = h.toVolumeList(fixturePath("mbr-mixed"));
    list.selectRow(0);  // NTFS, treated as FAT32
    list.setCustomSettings(true);
    list.chooseFileSystem(2);
    list.next();
    h.page<RecoveryModePage>().next();
    BrowsePage& page = h.page<BrowsePage>();
    ASSERT_TRUE(h.idle(page));
    EXPECT_FALSE(page.parsed());
    ASSERT_EQ(h.host.messages.size(), 1u);
    EXPECT_EQ(h.host.messages[0].severity, Severity::Error);
    EXPECT_TRUE(page.bar().backEnabled);
  }
  {
    Harness h;
    h.toRecoveryModeOfACustomVolume(fixturePath("mbr-mixed")).next();
    BrowsePage& page = h.page<BrowsePage>();
    EXPECT_FALSE(page.busy());
    EXPECT_EQ(h.host.texts(), std::vector<std::string>{"Not a valid drive."});
    EXPECT_EQ(page.bar().status, "Not a valid Drive. Go back");
    EXPECT_TRUE(page.bar().backEnabled);
  }
}

// While the parse runs, Back and Save wait; Stop ends it with what was found.
TEST(BrowsePage, BackAndSaveWaitAndStopKeepsThePartialTree) {
  Harness h;
  RecoveryModePage& mode = h.toRecoveryMode(fixturePath("ntfs-rich"));
  mode.chooseMode(ParseMode::Deep);
  h.startHeld([&] { mode.next(); });
  BrowsePage& page = h.page<BrowsePage>();
  page.pause();
  h.host.releaseWorkers();
  EXPECT_EQ(page.bar().status, texts::kPausePressed);
  page.back();
  page.outputFolderText = "/tmp";
  page.save();
  EXPECT_EQ(h.host.texts(), (std::vector<std::string>{texts::kPleaseWait, texts::kPleaseWait}));
  EXPECT_EQ(&h.wizard.current(), &page);
  page.stop();
  EXPECT_EQ(page.bar().status, "stop button pressed. Please wait for the process to be stopped.");
  ASSERT_TRUE(h.idle(page));
  EXPECT_EQ(h.host.lastText(), "Scanning stopped: the tree shows what was found until then.");
  EXPECT_TRUE(page.parsed());
  EXPECT_TRUE(page.bar().backEnabled);
}

// The tree makes nodes only for what is opened; its top level and a
// folder's files are what fls lists, deleted entries marked as fls marks
// them.
TEST(BrowsePage, TheTreeIsFilledAsFoldersOpen) {
  Harness h;
  BrowsePage& page = h.toBrowse(fixturePath("ntfs-rich"));
  BrowseTree& tree = page.tree();
  EXPECT_EQ(tree.size(), 1u);
  EXPECT_TRUE(tree.node(BrowseTree::kRoot).hasChildren);
  page.clickNode(BrowseTree::kRoot);
  const size_t topLevel = tree.size() - 1;
  EXPECT_GT(topLevel, 3u);
  const NodeId fragmented = childNamed(tree, BrowseTree::kRoot, "Fragmented");
  ASSERT_GE(fragmented, 0);
  EXPECT_FALSE(tree.node(fragmented).loaded);
  EXPECT_TRUE(tree.node(fragmented).hasChildren);
  page.clickNode(fragmented);
  // Its files, deleted as fls marks them.
  std::map<std::string, bool> fls;  // name -> deleted
  std::istringstream in(oracleText("ntfs-rich", "fls.txt"));
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    const std::string path = line.substr(tab + 1);
    if (!path.starts_with("Fragmented/") || path.find(':') != std::string::npos || line[0] == 'd') continue;
    fls[path.substr(11)] = line.find(" * ") != std::string::npos;
  }
  // Every file listed is one fls lists; what fls marks deleted is red here
  // too (a name fls shows live whose record now holds another file counts
  // as deleted here); every file kept is listed.
  size_t kept = 0, deleted = 0;
  for (const ListRow& r : page.rows) {
    ASSERT_TRUE(fls.contains(r.name)) << r.name;
    EXPECT_EQ(tree.node(r.node).deleted, page.model().isDeleted(r.entry)) << r.name;
    if (fls[r.name]) {
      EXPECT_TRUE(tree.node(r.node).deleted) << r.name;
    }
    kept += r.name.starts_with("keep-");
    deleted += tree.node(r.node).deleted;
  }
  EXPECT_GT(deleted, 0u);
  EXPECT_EQ(kept, static_cast<size_t>(std::count_if(fls.begin(), fls.end(),
                                                    [](const auto& f) { return f.first.starts_with("keep-"); })));
  EXPECT_FALSE(page.searchResultsShown);
  // Clicking again lists again without making the nodes twice.
  const size_t nodes = tree.size();
  page.clickNode(fragmented);
  EXPECT_EQ(tree.size(), nodes);
}

// Checking a folder checks what is below it, loaded or not; folders show
// partly and wholly checked; the list's header box checks every row.
TEST(BrowsePage, SmartCheckBoxesAndTheHeaderBox) {
  Harness h;
  BrowsePage& page = h.toBrowse(fixturePath("ntfs-mbr-dyn1m"));
  BrowseTree& tree = page.tree();
  const NodeId docs = nodeAt(tree, "/Documents");
  ASSERT_GE(docs, 0);
  EXPECT_FALSE(tree.node(docs).loaded);
  page.setNodeChecked(docs, true);
  EXPECT_EQ(tree.node(BrowseTree::kRoot).check, Check::Partly);
  const NodeId year = nodeAt(tree, "/Documents/Reports/2022");  // loaded after the check
  ASSERT_GE(year, 0);
  EXPECT_EQ(tree.node(year).check, Check::Checked);
  const NodeId q1 = nodeAt(tree, "/Documents/Reports/2022/q1-summary.txt");
  page.setNodeChecked(q1, false);
  EXPECT_EQ(tree.node(year).check, Check::Partly);
  EXPECT_EQ(tree.node(docs).check, Check::Partly);
  page.setNodeChecked(q1, true);
  EXPECT_EQ(tree.node(docs).check, Check::Checked);

  page.clickNode(year);
  ASSERT_EQ(page.rows.size(), 2u);
  EXPECT_TRUE(page.allRowsChecked());
  page.setAllRowsChecked(false);
  EXPECT_FALSE(page.rowChecked(0));
  EXPECT_EQ(tree.node(year).check, Check::Unchecked);
  EXPECT_EQ(tree.node(docs).check, Check::Partly);
  page.setRowChecked(1, true);
  EXPECT_FALSE(page.allRowsChecked());
  EXPECT_EQ(tree.node(page.rows[1].node).check, Check::Checked);
  page.setAllRowsChecked(true);
  EXPECT_TRUE(page.allRowsChecked());
}

// Recycled files show the names their index files give, with the whole
// former path; one whose index is cut short keeps its "$R" name.
TEST(BrowsePage, RecycledFilesUnderTheirFormerNames) {
  Harness h;
  BrowsePage& page = h.toBrowse(fixturePath("ntfs-recycle"));
  BrowseTree& tree = page.tree();
  const NodeId user = nodeAt(tree, "/$RECYCLE.BIN/S-1-5-21-1004");
  ASSERT_GE(user, 0);
  page.clickNode(user);
  std::map<std::string, std::string> shown;  // name -> former path
  for (const ListRow& r : page.rows) shown[r.name] = page.originalPath(r.entry);
  EXPECT_EQ(shown["cat.jpg"], "C:\\Users\\ann\\Pictures\\cat.jpg");
  EXPECT_EQ(shown["notes.txt"], "C:\\Users\\ann\\Documents\\notes.txt");
  EXPECT_TRUE(shown.contains("$RBROKEN.doc"));
  EXPECT_EQ(shown["$RBROKEN.doc"], "");
  EXPECT_FALSE(shown.contains("$RA1B2C3.jpg"));
}

// Save writes what is checked, each with its path, byte for byte as icat
// gives it, with the report, after the question with the count; a deleted
// file comes back as the oracle kept it.
TEST(BrowsePage, SaveWritesTheCheckedEntries) {
  TempDir out;
  Harness h;
  BrowsePage& page = h.toBrowse(fixturePath("ntfs-recycle"));
  BrowseTree& tree = page.tree();
  page.setNodeChecked(nodeAt(tree, "/Docs"), true);
  page.setNodeChecked(nodeAt(tree, "/$RECYCLE.BIN/S-1-5-21-1004/cat.jpg"), true);
  page.setNodeChecked(nodeAt(tree, "/gone.txt"), true);
  page.save();
  EXPECT_EQ(h.host.lastText(), "Select output folder");
  h.host.folders.push_back(out.path());
  page.chooseOutputFolder();
  EXPECT_EQ(page.outputFolderText, out.path().string());
  h.host.answers = {true};
  page.save();
  ASSERT_TRUE(h.idle(page));
  ASSERT_EQ(h.host.questions.size(), 1u);
  EXPECT_EQ(h.host.questions[0],
            "number of files found in the checked entries = 3. Do you want to continue dumping these files..?");
  const auto live = oracleHashes("ntfs-recycle", "files.sha256");
  const auto deleted = oracleHashes("ntfs-recycle", "deleted.sha256");
  EXPECT_EQ(brindle::test::sha256OfFile(out / "Docs/letter.txt"), live.at("Docs/letter.txt"));
  EXPECT_EQ(brindle::test::sha256OfFile(out / "$RECYCLE.BIN/S-1-5-21-1004/cat.jpg"),
            live.at("$RECYCLE.BIN/S-1-5-21-1004/$RA1B2C3.jpg"));
  EXPECT_EQ(brindle::test::sha256OfFile(out / "gone.txt"), deleted.at("gone.txt"));
  EXPECT_TRUE(std::filesystem::exists(out / "brindle-report.json"));
  ASSERT_EQ(h.host.summaries.size(), 1u);
  EXPECT_TRUE(h.host.summaries[0].starts_with("Saving process done.\n\n3 files saved (")) << h.host.summaries[0];
  EXPECT_EQ(h.host.summaryFolders[0], out.path());
}

// With nothing checked, the selected folder's contents go into the output
// folder; with no folder selected, the page says what to do.
TEST(BrowsePage, SaveWithNothingCheckedTakesTheSelectedFolder) {
  TempDir out;
  Harness h;
  BrowsePage& page = h.toBrowse(fixturePath("ntfs-recycle"));
  page.outputFolderText = out.path().string();
  page.clickNode(nodeAt(page.tree(), "/Docs/letter.txt"));
  page.save();
  EXPECT_EQ(h.host.lastText(), "Nothing to save: tick the files and folders to save, or select a folder.");
  page.clickNode(nodeAt(page.tree(), "/Photos"));
  h.host.answers = {false, true};
  page.save();
  EXPECT_FALSE(page.busy());
  EXPECT_FALSE(std::filesystem::exists(out / "beach.jpg"));
  page.save();
  ASSERT_TRUE(h.idle(page));
  EXPECT_EQ(h.host.questions.back(),
            "number of files found inside this folder = 2. Do you want to continue dumping these files..?");
  const auto live = oracleHashes("ntfs-recycle", "files.sha256");
  EXPECT_EQ(brindle::test::sha256OfFile(out / "beach.jpg"), live.at("Photos/beach.jpg"));
  EXPECT_EQ(brindle::test::sha256OfFile(out / "sea.png"), live.at("Photos/sea.png"));
}

TEST(BrowsePage, StopDuringASave) {
  TempDir out;
  Harness h;
  BrowsePage& page = h.toBrowse(fixturePath("ntfs-rich"));
  page.outputFolderText = out.path().string();
  page.setNodeChecked(BrowseTree::kRoot, true);
  h.startHeld([&] { page.save(); });
  page.pause();
  page.stop();
  h.host.releaseWorkers();
  ASSERT_TRUE(h.idle(page));
  ASSERT_EQ(h.host.summaries.size(), 1u);
  EXPECT_TRUE(h.host.summaries[0].starts_with("Saving stopped.")) << h.host.summaries[0];
  EXPECT_EQ(page.bar().status, "Saving stopped.");
}

// The search finds file names anywhere, alternatives joined by "|", case
// ignored, recycled files under their former names; an invalid pattern is
// named; Stop ends it.
TEST(BrowsePage, Search) {
  Harness h;
  BrowsePage& page = h.toBrowse(fixturePath("ntfs-recycle"));
  page.patternText = "\\.JPG$|letter";
  page.search();
  ASSERT_TRUE(h.idle(page));
  std::set<std::string> found;
  for (const ListRow& r : page.rows) found.insert(r.name);
  EXPECT_EQ(found, (std::set<std::string>{"/Docs/letter.txt", "/Photos/beach.jpg",
                                          "/$RECYCLE.BIN/S-1-5-21-1004/cat.jpg",
                                          "/$RECYCLE.BIN/S-1-5-21-1004/$IA1B2C3.jpg"}));
  EXPECT_TRUE(page.searchResultsShown);
  EXPECT_EQ(h.host.lastText(), "Searching Finished");
  // A result's check is its own, not the tree's.
  page.setRowChecked(0, true);
  EXPECT_EQ(page.tree().node(BrowseTree::kRoot).check, Check::Unchecked);

  page.patternText = "*.jpg";
  page.search();
  EXPECT_EQ(h.host.lastText(), "such characters are not allowed for search.Try again with different pattern.");

  Harness big;
  BrowsePage& rich = big.toBrowse(fixturePath("ntfs-rich"));
  rich.patternText = ".";
  big.startHeld([&] { rich.search(); });
  rich.pause();
  rich.stop();
  big.host.releaseWorkers();
  ASSERT_TRUE(big.idle(rich));
  EXPECT_EQ(big.host.lastText(), "Searching Finished");
  EXPECT_GE(rich.rows.size(), 1u);
  EXPECT_LT(rich.rows.size(), 100u);
}

// Deleted only: the tree holds the deleted entries (as fls marks them) and
// the folders that lead to them.
TEST(BrowsePage, DeletedOnly) {
  Harness h;
  BrowsePage& page = h.toBrowse(fixturePath("ntfs-recycle"));
  page.setDeletedOnly(true);
  BrowseTree& tree = page.tree();
  tree.load(BrowseTree::kRoot);
  std::vector<std::string> top;
  for (NodeId c : tree.node(BrowseTree::kRoot).children) top.push_back(tree.node(c).name);
  EXPECT_NE(std::find(top.begin(), top.end(), "gone.txt"), top.end());
  EXPECT_EQ(std::find(top.begin(), top.end(), "Docs"), top.end());
  for (NodeId c : tree.node(BrowseTree::kRoot).children)
    EXPECT_TRUE(tree.node(c).deleted || tree.node(c).folder) << tree.node(c).name;
  page.setDeletedOnly(false);
  page.tree().load(BrowseTree::kRoot);
  EXPECT_GE(nodeAt(page.tree(), "/Docs"), 0);
}

// The preview: images by their signature, text as text, the rest in hex.
TEST(BrowsePage, Preview) {
  Harness h;
  BrowsePage& page = h.toBrowse(fixturePath("ntfs-recycle"));
  struct Case {
    const char* folder;
    const char* name;
    PreviewKind kind;
  } cases[] = {{"/Docs", "letter.txt", PreviewKind::Text},
               {"/Photos", "beach.jpg", PreviewKind::Image},
               {"/$RECYCLE.BIN/S-1-5-21-1004", "$RBROKEN.doc", PreviewKind::Hex}};
  for (const Case& c : cases) {
    page.clickNode(nodeAt(page.tree(), c.folder));
    for (size_t i = 0; i < page.rows.size(); ++i)
      if (page.rows[i].name == c.name) page.selectRow(i);
    EXPECT_EQ(page.preview.kind, c.kind) << c.name;
    EXPECT_TRUE(page.preview.caption.starts_with(std::string(c.name) + ": ")) << page.preview.caption;
  }
  EXPECT_TRUE(page.preview.text.starts_with("00000000 "));
  const uint8_t bytes[] = {'H', 'i', 0x00, 0xff};
  EXPECT_EQ(hexDump(bytes), "00000000  48 69 00 ff                                       |Hi..|\n");
  const std::pair<std::string, PreviewKind> kinds[] = {
      {"plain text\n", PreviewKind::Text}, {"caf\xc3\xa9", PreviewKind::Text}, {"cut \xc3", PreviewKind::Text},
      {"a\x01b", PreviewKind::Hex},         {"\xff\xfe\xfd more", PreviewKind::Hex}, {"GIF89a", PreviewKind::Image},
      {"", PreviewKind::None}};
  for (const auto& [text, kind] : kinds)
    EXPECT_EQ(previewKindOf(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())), kind) << text;
}

// A double click on a file saves it into a private folder and hands it to
// the desktop.
TEST(BrowsePage, DoubleClickOpensTheFile) {
  Harness h;
  BrowsePage& page = h.toBrowse(fixturePath("ntfs-recycle"));
  page.activateNode(nodeAt(page.tree(), "/Photos/beach.jpg"));
  ASSERT_TRUE(h.idle(page));
  ASSERT_EQ(h.host.opened.size(), 1u);
  EXPECT_EQ(h.host.opened[0].filename(), "beach.jpg");
  EXPECT_EQ(brindle::test::sha256OfFile(h.host.opened[0]), oracleHashes("ntfs-recycle", "files.sha256").at("Photos/beach.jpg"));
  const auto folder = h.host.opened[0].parent_path();
  EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::others_all,
            std::filesystem::perms::none);
  h.back();
  EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
}  // namespace brindle::pages::test
