/*
 * Connects an ExtParser to the browse model. An Entry's id is used directly as the parser's int32
 * inode key, and every method checks it with valid() first, answering with an empty or default
 * value when the check fails. Names come from the parser's tree rows, facts and texts from its
 * inode rows and time queries, and saving is passed to the parser.
 */
#include "fs/ext/ExtAdapter.h"

#include "base/Texts.h"
#include "fs/ext/ExtLayout.h"

namespace brindle {

using namespace ext_layout;

uint16_t ExtAdapter::type(Entry e) const {
  // Zero matches no inode type, so an invalid entry is never a folder and children() returns
  // nothing for it.
  return valid(e) ? parser_.inodeOf(static_cast<int32_t>(e.id)).type() : 0;
}

std::vector<Entry> ExtAdapter::children(Entry folder) const {
  std::vector<Entry> out;
  if (!isFolder(folder)) return out;
  for (int32_t key : parser_.children(static_cast<int32_t>(folder.id))) {
    const uint16_t t = parser_.inodeOf(key).type();
    if (t == kTypeDirectory || t == kTypeRegular || t == kTypeSymlink) out.push_back({key});
  }
  return out;
}

bool ExtAdapter::isFolder(Entry e) const { return type(e) == kTypeDirectory; }

std::string ExtAdapter::name(Entry e) const {
  return valid(e) ? parser_.tree()[static_cast<size_t>(e.id)].name : std::string();
}

EntryFacts ExtAdapter::facts(Entry e) const {
  EntryFacts f;
  if (!valid(e)) return f;
  const auto key = static_cast<int32_t>(e.id);
  const ExtInodeRow& row = parser_.inodeOf(key);
  const ExtTimes times = parser_.times(key);
  f.sizeBytes = row.size;
  f.attributes = extfs::permissionLetters(row.mode);
  f.createdAt = times.created;
  f.accessedAt = times.accessed;
  f.modifiedAt = times.modified;
  return f;
}

Description ExtAdapter::describe(Entry e) const {
  if (!valid(e)) return {};
  const auto key = static_cast<int32_t>(e.id);
  const ExtEntryTexts texts = parser_.texts(key);
  // The facts' rendering supplies the other fields, but the times and the size are replaced by the
  // parser's own texts.
  Description d = describedFacts(facts(e));
  d.created = texts.created;
  d.accessed = texts.accessed;
  d.modified = texts.modified;
  d.size = parser_.sizeText(key);
  return d;
}

SaveOutcome ExtAdapter::saveTo(Entry file, const SaveTarget& target) const {
  // Only the reason is set; every other field keeps SaveOutcome's default.
  if (!valid(file)) {
    SaveOutcome none;
    none.reason = "no such entry";
    return none;
  }
  return parser_.saveFile(static_cast<int32_t>(file.id), target);
}

}  // namespace brindle
