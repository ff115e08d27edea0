/*
 * Parses the chosen volume on the worker and then drives the browse page: tree, file list,
 * preview, name search, deleted-only filter and save. opened starts the parse job, which also
 * gathers recycled names and the folders holding deleted entries. parseFinished takes ownership of
 * the parsed volume, wraps its model in a RenamedModel and builds the BrowseTree. Rows either
 * mirror a tree node's check or, for search results, carry their own check. Version counters are
 * bumped whenever rows, preview, tree or checks change so a view can take them again. Opening,
 * saving and searching share the one worker_, and refuseWhileBusy stops them from starting while a
 * job runs.
 */
#include "pages/BrowsePage.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <tuple>

#include "app/AppTexts.h"
#include "base/OutputFolder.h"
#include "base/SaveReport.h"
#include "base/TextCodec.h"
#include "browse/EntryBytes.h"
#include "browse/Walk.h"
#include "pages/PageTexts.h"
#include "pages/ReportedSave.h"
#include "pages/Wizard.h"

namespace brindle::pages {

namespace {

constexpr const char* kNotValidDrive = "Not a valid drive.";
constexpr const char* kNotValidDriveStatus = "Not a valid Drive. Go back";
constexpr const char* kStopStatus = "stop button pressed. Please wait for the process to be stopped.";
constexpr const char* kProcessingDone = "Processing done...";
constexpr const char* kSelectOutput = "Select output folder";
constexpr const char* kSearchFinished = "Searching Finished";
// At most 10 lines are listed: damage diagnostics in parseFinished, and unsaved files plus unmade
// folders counted together in saveFinished.
constexpr size_t kSummaryFailures = 10;

// The box that ends a parse, as each file system has it.
std::string completionText(FileSystemKind kind, ParseMode mode) {
  switch (kind) {
    case FileSystemKind::Ntfs: return "Scanning process completed.";
    case FileSystemKind::Fat32: return mode == ParseMode::Standard ? "Scanning process completed." : "Scanning process completed...";
    case FileSystemKind::Ext: return "Scanning process completed..";
    // The empty text makes parseFinished show no completion box for HFS+.
    case FileSystemKind::HfsPlus: return {};
    default: return "Scanning process completed...";
  }
}

// Recycled-name lookup runs only for these three kinds; the others get an empty name map.
bool namesRecycledFiles(FileSystemKind kind) {
  return kind == FileSystemKind::Ntfs || kind == FileSystemKind::Fat32 || kind == FileSystemKind::Exfat;
}

bool startsWith(std::span<const uint8_t> b, std::initializer_list<uint8_t> sig) {
  return b.size() >= sig.size() && std::equal(sig.begin(), sig.end(), b.begin());
}

// For example, 1 gives "1 file or folder" and 3 gives "3 files or folders".
std::string countText(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The folders that hold a deleted entry somewhere below, for the deleted-only
// view.
bool markDeleted(const BrowseModel& model, Entry folder, int depth, Job& job, std::unordered_set<int64_t>& out,
                 std::unordered_set<int64_t>& seen) {
  // The depth cap and the seen set end the recursion on a cyclic or very deep structure; a folder
  // met a second time contributes nothing. A folder goes into out when something below it is
  // deleted; a deleted folder with nothing deleted below counts for its parent but is not itself
  // added.
  if (depth > kMaxDepth || !seen.insert(folder.id).second) return false;
  bool any = false;
  for (Entry c : model.children(folder)) {
    // On stop, the result holds only the folders found so far.
    if (job.stopSeen()) return any;
    bool below = false;
    if (model.isFolder(c) && model.descend(c)) below = markDeleted(model, c, depth + 1, job, out, seen);
    if (below) out.insert(c.id);
    any = any || below || model.isDeleted(c);
  }
  return any;
}

std::unordered_set<int64_t> foldersHoldingDeleted(const BrowseModel& model, Job& job) {
  std::unordered_set<int64_t> out, seen;
  // The root is never added to the set; BrowseTree always makes the root node itself.
  markDeleted(model, model.root(), 0, job, out, seen);
  return out;
}

}  // namespace

PreviewKind previewKindOf(std::span<const uint8_t> b) {
  if (b.empty()) return PreviewKind::None;
  // The first bytes are checked against four image signatures before any text test.
  if (startsWith(b, {0xFF, 0xD8, 0xFF}) || startsWith(b, {0x89, 'P', 'N', 'G'}) || startsWith(b, {'G', 'I', 'F', '8'}) ||
      startsWith(b, {'B', 'M'}))
    return PreviewKind::Image;
  const std::string_view s(reinterpret_cast<const char*>(b.data()), b.size());
  size_t at = 0;
  // Walks the head one UTF-8 sequence at a time; utf8SequenceAt gives the sequence length, or 0
  // where none is valid.
  while (at < s.size()) {
    size_t bad = 0;
    const size_t n = text::utf8SequenceAt(s, at, &bad);
    // A sequence cut by the end of the head is still text.
    if (n == 0) return s.size() - at < 4 ? PreviewKind::Text : PreviewKind::Hex;
    const unsigned char c = static_cast<unsigned char>(s[at]);
    // Only single-byte control characters other than the four white-space ones turn the preview
    // into hex.
    if (n == 1 && c < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f') return PreviewKind::Hex;
    at += n;
  }
  return PreviewKind::Text;
}

// Each line holds a zero-padded 8-digit offset, 16 bytes with an extra space before the ninth, and
// the ASCII column. The widest line is 58 characters, within the 96-byte buffer. A short last line
// is padded with blanks, so a 20-byte input gives one full line and one line with 4 bytes and 12
// blank slots, with the ASCII column aligned.
std::string hexDump(std::span<const uint8_t> bytes) {
  std::string out;
  char line[96];
  for (size_t at = 0; at < bytes.size(); at += 16) {
    int n = std::snprintf(line, sizeof line, "%08zx ", at);
    std::string ascii;
    for (size_t i = 0; i < 16; ++i) {
      if (at + i < bytes.size()) {
        const uint8_t c = bytes[at + i];
        n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "%s%02x", i == 8 ? "  " : " ", c);
        // Only printable ASCII, 0x20 to 0x7e, shows as itself; every other byte shows as '.'.
        ascii += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '.';
      } else {
        n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "%s  ", i == 8 ? "  " : " ");
      }
    }
    out += line;
    out += "  |" + ascii + "|\n";
  }
  return out;
}

// Carries the worker's results to parseFinished on the page's side.
struct BrowsePage::Parsed {
  ParseOutput out;
  std::map<int64_t, RecycleInfo> names;
  std::unordered_set<int64_t> foldersWithDeleted;
};

BrowsePage::BrowsePage(Wizard& wizard) : Page(wizard, PageId::Browse) {
  sayWorkerControls(kStopStatus);
  bar_.nextVisible = false;
  bar_.nextEnabled = false;
  bar_.backEnabled = false;
  const Volume& v = *state().volume;
  // The "Volume Data" field shows the label, or the volume's index when there is no label.
  volumeData = v.label.empty() ? std::to_string(v.index) : v.label;
}

BrowsePage::~BrowsePage() {
  // The worker is stopped first because its jobs reach model_ and the opened-files folder through
  // this. Errors while removing the temporary folder are ignored.
  worker_.stopAndWait();
  tree_.reset();
  if (!openedFolder_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(openedFolder_, ec);
  }
}

std::string BrowsePage::title() const { return "Browse, search and save"; }

void BrowsePage::opened() {
  // The volume is copied so the parse lambda keeps its own value.
  const Volume volume = *state().volume;
  if (volume.kind == FileSystemKind::Unknown) {
    host().showMessage(Severity::Information, kNotValidDrive);
    setStatus(kNotValidDriveStatus);
    bar_.backEnabled = true;
    changed();
    return;
  }
  // HFS+ keeps this status after the parse, because parseFinished sets kProcessingDone for HFS+
  // only when the parse was stopped.
  if (volume.kind == FileSystemKind::Ntfs) setStatus("ntfs partition selected....");
  if (volume.kind == FileSystemKind::HfsPlus) setStatus("HFS+ partition selected....");
  showProgress(true);
  ParseSettings settings = state().parse;
  // The same root name is given to the BrowseTree in makeTree.
  settings.rootFolderName = brindle::texts::kRootFolderName;
  auto parsed = std::make_shared<Parsed>();
  worker_.start(
      [this, volume, settings, parsed](Job& job) {
        parsed->out = state().session.parse(volume, settings, job);
        // Without a parsed volume, names and folder marks are skipped; parseFinished reports the
        // failure.
        if (!parsed->out.volume) return;
        const BrowseModel& model = parsed->out.volume->model();
        if (namesRecycledFiles(volume.kind)) parsed->names = findRecycledNames(model, &job);
        parsed->foldersWithDeleted = foldersHoldingDeleted(model, job);
      },
      [this, parsed] { parseFinished(parsed); });
  changed();
}

void BrowsePage::parseFinished(const std::shared_ptr<Parsed>& parsed) {
  showProgress(false);
  bar_.backEnabled = true;
  const Volume& volume = *state().volume;
  if (!parsed->out.volume) {
    // An empty failure text falls back to kNotValidDrive in the box, while the status gets the
    // failure text as it is.
    host().showMessage(Severity::Error, parsed->out.result.failure.empty() ? kNotValidDrive : parsed->out.result.failure);
    setStatus(parsed->out.result.failure);
    return;
  }
  // volume_ is declared before model_ and so outlives it; model_ wraps volume_'s model together
  // with the recycled names.
  volume_ = std::move(parsed->out.volume);
  model_ = std::make_unique<RenamedModel>(volume_->model(), std::move(parsed->names));
  foldersWithDeleted_ = std::move(parsed->foldersWithDeleted);
  makeTree();
  if (!parsed->out.result.diagnostics.empty()) {
    std::string text = "Damage was met and worked around:";
    for (size_t i = 0; i < parsed->out.result.diagnostics.size() && i < kSummaryFailures; ++i)
      text += "\n" + parsed->out.result.diagnostics[i].text;
    host().showMessage(Severity::Warning, text);
  }
  if (parsed->out.result.stopped()) {
    host().showMessage(Severity::Information, "Scanning stopped: the tree shows what was found until then.");
  } else if (const std::string done = completionText(volume.kind, state().parse.mode); !done.empty()) {
    host().showMessage(Severity::Information, done);
  }
  if (volume.kind != FileSystemKind::HfsPlus || parsed->out.result.stopped()) setStatus(kProcessingDone);
}

// Every tree rebuild drops the selection, the rows, the search-results view and the preview.
void BrowsePage::makeTree() {
  tree_ = std::make_unique<BrowseTree>(*model_, brindle::texts::kRootFolderName, deletedOnly, &foldersWithDeleted_);
  ++treeVersion;
  selectedNode.reset();
  rows.clear();
  searchResultsShown = false;
  preview = {};
  ++listVersion;
}

std::string BrowsePage::originalPath(Entry e) const { return model_ ? model_->originalPath(e) : std::string(); }

bool BrowsePage::refuseWhileBusy() {
  if (!busy()) return false;
  host().showMessage(Severity::Information, texts::kPleaseWait);
  return true;
}

void BrowsePage::back() {
  if (refuseWhileBusy()) return;
  wizard().back();
}

void BrowsePage::expand(NodeId folder) {
  if (!tree_) return;
  tree_->load(folder);
}

void BrowsePage::listFiles(const std::vector<NodeId>& nodes) {
  rows.clear();
  rows.reserve(nodes.size());
  // Each row mirrors a tree node, so its check is read from and written to the tree.
  for (NodeId n : nodes) rows.push_back({n, tree_->node(n).entry, tree_->node(n).name, false});
  searchResultsShown = false;
  preview = {};
  ++previewVersion;
  ++listVersion;
}

void BrowsePage::clickNode(NodeId node) {
  if (!tree_) return;
  selectedNode = node;
  // A folder is loaded if needed and lists only its files, not its subfolders; a file lists itself
  // as one row.
  if (tree_->node(node).folder)
    listFiles(tree_->files(node));
  else
    listFiles({node});
  changed();
}

void BrowsePage::setNodeChecked(NodeId node, bool checked) {
  if (!tree_) return;
  tree_->setCheck(node, checked);
  ++checkVersion;
  changed();
}

bool BrowsePage::rowChecked(size_t row) const {
  const ListRow& r = rows.at(row);
  // A node row counts as checked only when the node is fully Checked, so Partly reads as
  // unchecked.
  return r.node >= 0 ? tree_->node(r.node).check == Check::Checked : r.checked;
}

void BrowsePage::setRowChecked(size_t row, bool checked) {
  ListRow& r = rows.at(row);
  if (r.node >= 0)
    tree_->setCheck(r.node, checked);
  else
    r.checked = checked;
  ++checkVersion;
  changed();
}

bool BrowsePage::allRowsChecked() const {
  if (rows.empty()) return false;
  for (size_t i = 0; i < rows.size(); ++i)
    if (!rowChecked(i)) return false;
  return true;
}

void BrowsePage::setAllRowsChecked(bool checked) {
  std::vector<NodeId> nodes;
  for (ListRow& r : rows) {
    if (r.node >= 0)
      nodes.push_back(r.node);
    else
      r.checked = checked;
  }
  // Node rows go to the tree in one setChecks call, so each shared parent is recomputed once.
  if (!nodes.empty()) tree_->setChecks(nodes, checked);
  ++checkVersion;
  changed();
}

void BrowsePage::sortRows(int column, bool ascending) {
  if (!model_ || rows.empty()) return;
  // Keys made once per row: numbers for times and sizes, texts otherwise.
  struct Key {
    int64_t number = 0;
    uint32_t nanos = 0;
    std::string text;
    size_t row = 0;
  };
  std::vector<Key> keys(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    Key& k = keys[i];
    k.row = i;
    // Names are compared in lower case, and stable_sort keeps equal keys in their current order.
    if (column == 0) {
      k.text = rows[i].name;
      std::transform(k.text.begin(), k.text.end(), k.text.begin(), [](unsigned char c) { return std::tolower(c); });
      continue;
    }
    const EntryFacts f = model_->facts(rows[i].entry);
    // Columns 1 to 3 use the matching timestamp; a missing one becomes INT64_MIN, so it sorts
    // first in ascending order. Column 4 sorts by size; any other column compares the attribute
    // text with number and nanos left at 0.
    const std::optional<Timestamp>& t = column == 1 ? f.createdAt : column == 2 ? f.accessedAt : f.modifiedAt;
    if (column >= 1 && column <= 3) {
      k.number = t ? t->seconds : INT64_MIN;
      k.nanos = t ? t->nanos : 0;
    } else if (column == 4) {
      k.number = static_cast<int64_t>(f.sizeBytes);
    } else {
      k.text = f.attributes;
    }
  }
  std::stable_sort(keys.begin(), keys.end(), [ascending](const Key& a, const Key& b) {
    // The tuples compare number, then nanos, then text; for names only the text differs.
    const auto ka = std::tie(a.number, a.nanos, a.text);
    const auto kb = std::tie(b.number, b.nanos, b.text);
    return ascending ? ka < kb : kb < ka;
  });
  std::vector<ListRow> sorted;
  sorted.reserve(rows.size());
  // Rows are moved by their saved index into the new order.
  for (const Key& k : keys) sorted.push_back(std::move(rows[k.row]));
  rows = std::move(sorted);
  ++listVersion;
  changed();
}

void BrowsePage::selectRow(size_t row) {
  if (!model_ || row >= rows.size()) return;
  const Entry e = rows[row].entry;
  preview = {};
  // Folders get no head and end up with "nothing to show".
  const auto head = model_->isFolder(e) ? std::nullopt : readEntryHead(*model_, e, kPreviewBytes);
  if (head) {
    preview.bytes = *head;
    preview.kind = previewKindOf(preview.bytes);
    if (preview.kind == PreviewKind::Text) preview.text.assign(preview.bytes.begin(), preview.bytes.end());
    if (preview.kind == PreviewKind::Hex) preview.text = hexDump(preview.bytes);
    const uint64_t size = model_->facts(e).sizeBytes;
    // For example, a 1,000,000-byte file gets "name: the first 64 KiB of " followed by its size
    // text; a file of 64 KiB or less gets just its size text.
    preview.caption = model_->name(e) + ": " +
                      (size > kPreviewBytes ? "the first 64 KiB of " + model_->describe(e).size
                                            : model_->describe(e).size);
  } else {
    preview.caption = model_->name(e) + ": nothing to show";
  }
  ++previewVersion;
  changed();
}

void BrowsePage::activateNode(NodeId node) {
  if (!tree_) return;
  if (tree_->node(node).folder) {
    clickNode(node);
    return;
  }
  openEntry(tree_->node(node).entry);
}

void BrowsePage::activateRow(size_t row) {
  if (row >= rows.size()) return;
  // A search-result row that is a folder does nothing on double click.
  if (rows[row].node >= 0)
    activateNode(rows[row].node);
  else if (model_ && !model_->isFolder(rows[row].entry))
    openEntry(rows[row].entry);
}

void BrowsePage::openEntry(Entry e) {
  if (refuseWhileBusy() || !model_) return;
  // The private folder is made once per page, with mkdtemp filling in the X's, then reused for
  // every opened file and removed by the destructor.
  if (openedFolder_.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "brindle-open-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
      host().showMessage(Severity::Error, "No private temporary folder could be made to open the file in.");
      return;
    }
    openedFolder_ = pattern;
  }
  showProgress(true);
  auto opened = std::make_shared<std::filesystem::path>();
  // The path is copied so the job does not read the member while it runs.
  const std::filesystem::path folderPath = openedFolder_;
  worker_.start(
      [this, e, folderPath, opened](Job& job) {
        int error = 0;
        auto folder = OutputFolder::open(folderPath, false, error);
        if (!folder) {
          job.error("cannot open " + folderPath.string() + ": " + std::strerror(error));
          return;
        }
        // The file is saved under the name claimName gives for the model's name inside the opened
        // folder.
        const std::string name = folder->claimName(model_->name(e));
        const SaveOutcome o = model_->saveTo(e, SaveTarget(HostPlace(folder, name), nullptr, &job));
        // Only Failed stops the open; a Short save is still opened.
        if (saveStatusOf(o) == SaveStatus::Failed) {
          job.error("The file could not be extracted: " + o.reason);
          return;
        }
        *opened = folder->path() / name;
      },
      [this, opened] {
        showProgress(false);
        // opened stays empty when the job failed, so nothing is handed to the desktop.
        if (!opened->empty()) host().openWithDesktop(*opened);
      });
  changed();
}

void BrowsePage::chooseOutputFolder() {
  // A cancelled or empty choice leaves the previous folder text unchanged.
  if (auto folder = host().chooseFolder(texts::kChooseFolder); folder && !folder->empty())
    outputFolderText = folder->string();
  changed();
}

void BrowsePage::save() {
  if (refuseWhileBusy() || !tree_) return;
  if (outputFolderText.empty()) {
    host().showMessage(Severity::Information, kSelectOutput);
    return;
  }
  // What is checked, in the tree and among search results; else the
  // selected folder's contents.
  std::vector<Selected> selection = tree_->checkedSelection();
  for (const ListRow& r : rows)
    if (r.node < 0 && r.checked) selection.emplace_back(r.entry, r.name);
  std::optional<NodeId> folder;
  // With nothing checked, the selected node must be a folder, and its contents are saved instead.
  if (selection.empty()) {
    if (!selectedNode || !tree_->node(*selectedNode).folder) {
      host().showMessage(Severity::Information,
                         "Nothing to save: tick the files and folders to save, or select a folder.");
      return;
    }
    folder = selectedNode;
  }
  // The files are counted on the calling side, before the worker starts, so the question can show
  // the number.
  StandaloneJob counting;
  SelectionSaver counter(*model_, counting);
  const uint64_t count = folder ? counter.countFiles(counter.childrenOf(tree_->node(*folder).entry,
                                                                        tree_->pathOf(*folder)))
                                : counter.countFiles(selection);
  const std::string question =
      (folder ? "number of files found inside this folder = " : "number of files found in the checked entries = ") +
      std::to_string(count) + ". Do you want to continue dumping these files..?";
  if (!host().askYesNo(question)) return;

  const std::filesystem::path out = outputFolderText;
  // The folder's entry and path are copied now because the tree may change while the job runs.
  const Entry folderEntry = folder ? tree_->node(*folder).entry : Entry{};
  const std::string folderPath = folder ? tree_->pathOf(*folder) : std::string();
  auto summary = std::make_shared<SaveSummary>();
  auto report = std::make_shared<std::optional<std::string>>();
  showProgress(true);
  worker_.start(
      [this, out, selection, folder, folderEntry, folderPath, summary, report](Job& job) {
        *report = saveWithReport(out, job, [&](const std::shared_ptr<OutputFolder>& place) {
          SelectionSaver saver(*model_, job);
          *summary = folder ? saver.saveFolderContents(folderEntry, folderPath, SaveOptions(place))
                            : saver.save(selection, SaveOptions(place));
          return summary->files;
        });
      },
      [this, summary, out, report] { saveFinished(*summary, out, *report); });
  changed();
}

void BrowsePage::saveFinished(const SaveSummary& s, const std::filesystem::path& folder,
                              const std::optional<std::string>& report) {
  showProgress(false);
  setStatus(s.stopped ? "Saving stopped." : "Saving process done.");
  // Without a report the output folder was not opened, so no summary is shown.
  if (!report) return;  // the folder could not be opened: its box says why
  uint64_t bytes = 0;
  for (const SavedFile& f : s.files) bytes += f.written;
  std::string text = saveSummaryHead(s.stopped, s.saved, bytes, s.shortFiles,
                                     s.failed ? countText(s.failed, "file or folder", "files or folders") : "") +
                     "\n";
  size_t listed = 0;
  for (const SavedFile& f : s.files) {
    // Files and unmade folders share one counter. For example, with 12 unsaved files only the
    // first 10 are listed and no folder line follows.
    if (f.status == SaveStatus::Complete || listed >= kSummaryFailures) continue;
    text += std::string(f.status == SaveStatus::Short ? "\nshort: " : "\nnot saved: ") + f.path + " (" + f.reason + ")";
    ++listed;
  }
  for (const std::string& f : s.failedFolders)
    if (listed++ < kSummaryFailures) text += "\nfolder not made: " + f;
  if (s.renamed) text += "\n\n" + std::to_string(s.renamed) + " names were taken already and got the next free one.";
  text += "\n\n" + *report;
  host().showSaveSummary(text, folder);
}

void BrowsePage::search() {
  if (refuseWhileBusy() || !model_) return;
  // Search empties the list and switches to the results view before checking the pattern, so an
  // empty pattern shows an empty result.
  rows.clear();
  searchResultsShown = true;
  preview = {};
  ++previewVersion;
  ++listVersion;
  if (patternText.empty()) {
    host().showMessage(Severity::Information, kSearchFinished);
    changed();
    return;
  }
  std::regex pattern;
  try {
    // compileSearchPattern throws regex_error on a bad pattern, which becomes a message instead of
    // a job.
    pattern = compileSearchPattern(patternText);
  } catch (const std::regex_error&) {
    host().showMessage(Severity::Information, kInvalidPattern);
    changed();
    return;
  }
  auto found = std::make_shared<std::vector<ListRow>>();
  showProgress(true);
  worker_.start(
      [this, pattern, found](Job& job) {
        searchNames(
            *model_, pattern,
            [&](const Visit& v) {
              // A result row has node -1 and shows the entry's path, so its check is kept in the
              // row.
              found->push_back({-1, v.entry, v.path, false});
              job.setDetail([&] { return "searched file " + std::to_string(found->size()); });
            },
            &job);
      },
      [this, found] {
        showProgress(false);
        rows = std::move(*found);
        searchResultsShown = true;
        ++listVersion;
        setStatus("searched file " + std::to_string(rows.size()));
        host().showMessage(Severity::Information, kSearchFinished);
      });
  changed();
}

void BrowsePage::setDeletedOnly(bool on) {
  // Switching the filter rebuilds the tree, which resets every check and every loaded folder.
  if (deletedOnly == on) return;
  deletedOnly = on;
  if (model_) makeTree();
  changed();
}

}  // namespace brindle::pages
