/*
 * Finds the running executable through the /proc/self/exe link and picks the settings file from
 * its folder, else from the sibling share/brindle folder.
 */
#include "app/InstallPaths.h"

namespace brindle {

namespace fs = std::filesystem;

fs::path executablePath() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self;
}

fs::path defaultSettingsPath(const fs::path& executable) {
  if (executable.empty()) return "FileSetting.txt";
  const fs::path folder = executable.parent_path();
  const fs::path beside = folder / "FileSetting.txt";
  const fs::path installed = folder.parent_path() / "share" / "brindle" / "FileSetting.txt";
  std::error_code ec;
  // The installed copy is chosen only when the one beside is missing; a failed existence check
  // counts as missing.
  if (!fs::exists(beside, ec) && fs::exists(installed, ec)) return installed;
  return beside;
}

}  // namespace brindle
