/*
 * Maps FileSystemKind to the names the volume list shows, maps a user's "treat as" choice back to
 * a kind, and formats a Volume's file-system and size columns. The choice table holds the shown
 * names upper-cased, so "extX", "EXTX" and "extx" all give Ext, while "Unknown" matches nothing.
 */
#include "volumes/Volume.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <string_view>

namespace brindle {

const char* fileSystemName(FileSystemKind kind) {
  switch (kind) {
    case FileSystemKind::Ntfs: return "NTFS";
    case FileSystemKind::Fat12: return "FAT12";
    case FileSystemKind::Fat16: return "FAT16";
    case FileSystemKind::Fat32: return "FAT32";
    case FileSystemKind::Exfat: return "FAT64";
    case FileSystemKind::Ext: return "extX";
    case FileSystemKind::HfsPlus: return "HFS+";
    case FileSystemKind::Unknown: break;
  }
  return "Unknown";
}

std::optional<FileSystemKind> fileSystemFromChoice(const std::string& choice) {
  static constexpr std::array<std::pair<std::string_view, FileSystemKind>, 7> kChoices = {{
      {"NTFS", FileSystemKind::Ntfs},
      {"FAT12", FileSystemKind::Fat12},
      {"FAT16", FileSystemKind::Fat16},
      {"FAT32", FileSystemKind::Fat32},
      {"FAT64", FileSystemKind::Exfat},
      {"EXTX", FileSystemKind::Ext},
      {"HFS+", FileSystemKind::HfsPlus},
  }};
  // Each character of the choice is upper-cased before being compared with the stored name; '+'
  // and digits compare unchanged.
  auto sameLetters = [&choice](std::string_view shown) {
    return choice.size() == shown.size() &&
           std::equal(shown.begin(), shown.end(), choice.begin(),
                      [](char a, char b) { return std::toupper(static_cast<unsigned char>(b)) == a; });
  };
  for (const auto& [shown, kind] : kChoices)
    if (sameLetters(shown)) return kind;
  return std::nullopt;
}

bool isFatKind(FileSystemKind kind) {
  return kind == FileSystemKind::Fat12 || kind == FileSystemKind::Fat16 || kind == FileSystemKind::Fat32;
}

std::string Volume::fileSystemText() const {
  // The label is shown only for an unknown kind with a label, such as an unrecognised GPT entry;
  // otherwise the kind's name is shown.
  if (kind == FileSystemKind::Unknown && !label.empty()) return label;
  return fileSystemName(kind);
}

std::string Volume::sizeText() const {
  // Whole MiB, truncated: 1,572,864 bytes gives 1. The four styles are the same texts the scan's
  // helpers make, and WideInt narrows the count to int.
  const uint64_t mb = sizeBytes / 1048576;
  char text[64];
  switch (sizeStyle) {
    case SizeStyle::Wide: std::snprintf(text, sizeof text, "%lld   MB", static_cast<long long>(mb)); break;
    case SizeStyle::WideInt: std::snprintf(text, sizeof text, "%d   MB", static_cast<int>(mb)); break;
    case SizeStyle::Narrow: std::snprintf(text, sizeof text, "%lld  MB", static_cast<long long>(mb)); break;
    case SizeStyle::Bare: std::snprintf(text, sizeof text, "%lld", static_cast<long long>(mb)); break;
  }
  return text;
}

}  // namespace brindle
