#include "fs/ext/ExtAdapter.h"

#include "base/Texts.h"
#include "fs/ext/ExtLayout.h"

namespace brindle {

using namespace ext_layout;

uint16_t ExtAdapter::type(Entry e) const {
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

Description ExtAdapter::describe(Entry e) const {
  Description d;
  if (!valid(e)) return d;
  const auto key = static_cast<int32_t>(e.id);
  const ExtEntryTexts texts = parser_.texts(key);
  const ExtTimes times = parser_.times(key);
  d.created = texts.created;
  d.accessed = texts.accessed;
  d.modified = texts.modified;
  d.attributes = texts.permissions;
  d.sizeBytes = parser_.inodeOf(key).size;
  d.size = parser_.sizeText(key);
  d.createdAt = times.created;
  d.accessedAt = times.accessed;
  d.modifiedAt = times.modified;
  return d;
}

SaveOutcome ExtAdapter::saveTo(Entry file, const SaveTarget& target) const {
  if (!valid(file)) {
    SaveOutcome none;
    none.reason = "no such entry";
    return none;
  }
  return parser_.saveFile(static_cast<int32_t>(file.id), target);
}

}  // namespace brindle
