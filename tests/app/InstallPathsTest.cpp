// The default settings are found beside the executable in a build folder and
// under share/brindle once installed.
#include <gtest/gtest.h>

#include <fstream>

#include "app/InstallPaths.h"
#include "support/Fixtures.h"

namespace brindle {
namespace {

TEST(InstallPaths, DefaultSettingsBesideTheExecutableOrInstalled) {
  test::TempDir root;
  std::filesystem::create_directories(root / "usr/bin");
  std::filesystem::create_directories(root / "usr/share/brindle");
  const auto exe = root / "usr/bin/brindle-cli";
  // Neither: the place beside the executable is named.
  EXPECT_EQ(defaultSettingsPath(exe), root / "usr/bin/FileSetting.txt");
  std::ofstream(root / "usr/share/brindle/FileSetting.txt") << "x";
  EXPECT_EQ(defaultSettingsPath(exe), root / "usr/share/brindle/FileSetting.txt");
  std::ofstream(root / "usr/bin/FileSetting.txt") << "x";
  EXPECT_EQ(defaultSettingsPath(exe), root / "usr/bin/FileSetting.txt");
  EXPECT_EQ(defaultSettingsPath({}), "FileSetting.txt");
}

}  // namespace
}  // namespace brindle
