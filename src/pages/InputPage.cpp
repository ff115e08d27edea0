/*
 * Reads a chosen VHDX file's version, geometry, log state and parent chain into the page's text
 * fields. It lets the user correct the three geometry fields and supply missing parent files. On
 * Next it checks the fields, stores the path and overrides in the wizard state and opens the
 * scan-mode page. useFile and chooseParent both go through readFileInformation, which refills
 * every shown field from a freshly opened reader. The parents vector is shared by every read and
 * by next: it is cleared for a new file and passed as the chain on each open.
 */
#include "pages/InputPage.h"

#include <cctype>
#include <charconv>

#include "pages/PageTexts.h"
#include "pages/ScanModePage.h"
#include "pages/Wizard.h"

namespace brindle::pages {

// Keeps the digits in their order, so "1,024 MB" becomes "1024"; a text without digits gives an
// empty string.
std::string digitsOf(const std::string& text) {
  std::string out;
  for (char c : text)
    if (std::isdigit(static_cast<unsigned char>(c))) out += c;
  return out;
}

// Only the digits are parsed, so "4 096" gives 4096. from_chars reports an error for a value past
// uint64_t's maximum, and that gives nullopt, as an empty field does.
std::optional<uint64_t> fieldNumber(const std::string& text) {
  const std::string digits = digitsOf(text);
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Back is off because this is the first page; Next stays off until a file has been read or the
// picker was cancelled.
InputPage::InputPage(Wizard& wizard) : Page(wizard, PageId::Input) {
  bar_.nextEnabled = false;
  bar_.backEnabled = false;
}

std::string InputPage::title() const { return texts::kInputTitle; }

void InputPage::chooseFile() {
  const auto chosen = host().chooseFile(texts::kChooseFileTitle,
                                        {{"VHDX files", {"*.vhdx", "*.avhdx", "*.VHDX", "*.AVHDX"}}, {"All files", {"*"}}});
  // A chosen file is read at once; a cancel or an empty path falls through to enabling Next, so
  // that next() names the missing path.
  if (chosen && !chosen->empty()) {
    useFile(*chosen);
    return;
  }
  bar_.nextEnabled = true;
  changed();
}

void InputPage::useFile(const std::filesystem::path& path) {
  pathText = path.string();
  // A new file starts without user-chosen parents, so an earlier disk's chain is not carried over.
  parents.clear();
  // Next is enabled only when the file opened; a failure has already shown its message box.
  bar_.nextEnabled = readFileInformation(path);
  changed();
}

namespace {

// Builds the state sentence from the log flags. Each warning or error of the reader is then
// appended with its first letter upper-cased and a closing full stop; informational diagnostics
// are left out.
std::string containerState(const VhdxReader::Facts& facts) {
  std::string text;
  if (!facts.hasLog)
    text = "Closed cleanly.";
  else if (facts.logReplayed)
    text = "Not closed cleanly: the " + std::to_string(facts.logEntries) +
           " unfinished writes of its log are replayed in memory; the file is not changed.";
  else
    text = "Not closed cleanly, and its log cannot be replayed: it is read as it lies.";
  for (const Diagnostic& d : facts.diagnostics) {
    if (d.severity == Severity::Information) continue;
    std::string said = d.text;
    said[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(said[0])));
    text += " " + said + ".";
  }
  return text;
}

// One line per parent in chain order: the first starts "Parent: ", later ones "Its parent: ". A
// missing parent lists the paths tried, comma-separated, e.g. "not found (looked for a.vhdx,
// b.vhdx)".
std::string chainOf(const VhdxReader::Facts& facts) {
  std::string text;
  int depth = 0;
  for (const auto& parent : facts.parents) {
    text += (text.empty() ? "" : "\n") + std::string(++depth == 1 ? "Parent: " : "Its parent: ");
    if (parent.found) {
      text += parent.path;
    } else {
      text += "not found";
      if (!parent.lookedFor.empty()) {
        text += " (looked for ";
        for (size_t i = 0; i < parent.lookedFor.size(); ++i) text += (i ? ", " : "") + parent.lookedFor[i];
        text += ")";
      }
    }
  }
  return text;
}

}  // namespace

bool InputPage::readFileInformation(const std::filesystem::path& path) {
  const std::optional<bool> signature = hasVhdxSignature(path);
  // A file passes when its name looks like a VHDX or its signature was read and matches; an
  // unreadable signature (nullopt) together with a foreign name is refused.
  if (!hasVhdxName(path) && signature != true) {
    host().showMessage(Severity::Information, texts::kNotVhdx);
    return false;
  }
  RecordingMessageSink messages;
  GeometryOverrides chain;
  // The open uses the parent files chosen so far, so a differencing disk's chain can be completed.
  chain.parents = parents;
  const auto reader = VhdxReader::open(path, chain, messages);
  if (!reader) {
    // When the reader left messages, the first one explains the failure instead of the generic
    // text.
    host().showMessage(Severity::Error, messages.texts().empty() ? texts::kNotVhdx : messages.texts().front());
    return false;
  }
  parentMissing = !reader->missingParent().empty();
  missingParentText = parentMissing ? texts::kParentNotFound : std::string();
  const VhdxReader::Facts& facts = reader->facts();
  versionText = std::to_string(facts.version);
  // The size is shown in MiB, rounded down: 1073741824 bytes shows as 1024.
  diskSizeMbText = std::to_string(facts.fileVirtualSize / 1048576);
  blockSizeText = std::to_string(facts.fileBlockSize);
  sectorSizeText = std::to_string(facts.fileLogicalSectorSize);
  infoVisible = true;
  logOffered = facts.hasLog;
  containerStateText = containerState(facts);
  chainText = chainOf(facts);
  // Only a signature that was read and found wrong warns; nullopt does not.
  if (signature == false && !rereading_) host().showMessage(Severity::Warning, texts::kNoSignature);
  if (facts.differencing() && !rereading_) host().showMessage(Severity::Information, texts::kDifferencing);
  return true;
}

void InputPage::chooseParent() {
  const auto chosen = host().chooseFile(texts::kChooseParentTitle,
                                        {{"VHDX files", {"*.vhdx", "*.avhdx", "*.VHDX", "*.AVHDX"}}, {"All files", {"*"}}});
  if (!chosen || chosen->empty()) return;
  // The parents found so far stay as they were found; the chosen file
  // takes the place of the first one missing.
  const auto before = parents;
  RecordingMessageSink quiet;
  GeometryOverrides chain;
  chain.parents = parents;
  // Opening with the current chain shows which parents are found. The found ones, up to the first
  // missing one, replace the list; then the chosen file is appended as the next parent.
  if (const auto reader = VhdxReader::open(pathText, chain, quiet)) {
    parents.clear();
    for (const auto& parent : reader->facts().parents) {
      if (!parent.found) break;
      parents.emplace_back(parent.path);
    }
  }
  parents.push_back(*chosen);
  rereading_ = true;
  // If the disk cannot be read with the chosen file, the old chain is restored and read again, so
  // the fields match it.
  if (!readFileInformation(pathText)) {
    // A file that is not this disk's parent: the chain stays as it was.
    parents = before;
    readFileInformation(pathText);
  }
  rereading_ = false;
  changed();
}

void InputPage::setDiskSizeMb(const std::string& text) { diskSizeMbText = digitsOf(text); }
void InputPage::setBlockSize(const std::string& text) { blockSizeText = digitsOf(text); }
void InputPage::setSectorSize(const std::string& text) { sectorSizeText = digitsOf(text); }

void InputPage::next() {
  std::error_code ec;
  if (pathText.empty() || !std::filesystem::is_regular_file(pathText, ec)) {
    host().showMessage(Severity::Information, texts::kInvalidPath);
    return;
  }
  const struct {
    const std::string& field;
    const char* message;
  } required[] = {{diskSizeMbText, texts::kEnterDiskSize},
                  {blockSizeText, texts::kEnterBlockSize},
                  {sectorSizeText, texts::kEnterSectorSize}};
  for (const auto& r : required) {
    if (r.field.empty()) {
      host().showMessage(Severity::Information, r.message);
      return;
    }
  }
  // Values a VHDX cannot have are named here rather than when the volume
  // list fails to open the disk.
  const auto sizeMb = fieldNumber(diskSizeMbText);
  const auto block = fieldNumber(blockSizeText);
  const auto sector = fieldNumber(sectorSizeText);
  // All ones marks a value too big. A size in MiB whose byte count would overflow, i.e. above
  // 17592186044415, becomes this marker instead of wrapping around.
  const uint64_t tooLarge = ~uint64_t{0};
  const uint64_t sizeBytes = sizeMb && *sizeMb <= tooLarge / 1048576 ? *sizeMb * 1048576 : tooLarge;
  // The checks run in the order disk size, block size, sector size. Only the first problem found
  // is shown, with its first letter upper-cased.
  std::string problem = diskSizeProblem(sizeBytes);
  if (problem.empty()) problem = blockSizeProblem(block.value_or(tooLarge));
  if (problem.empty()) problem = sectorSizeProblem(sector.value_or(tooLarge));
  if (!problem.empty()) {
    problem[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(problem[0])));
    host().showMessage(Severity::Warning, problem);
    return;
  }
  // A missing parent blocks Next until Choose Parent supplies one.
  if (parentMissing) {
    host().showMessage(Severity::Warning, missingParentText);
    return;
  }
  state().containerPath = pathText;
  // The log is ignored only when the user asked for it and the container has one.
  state().overrides = {sizeBytes, static_cast<uint32_t>(*block), static_cast<uint32_t>(*sector), ignoreLog && logOffered};
  state().overrides.parents = parents;
  wizard().open<ScanModePage>();
}

}  // namespace brindle::pages
