#include "app/SingleInstanceLock.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/AppTexts.h"
#include "app/CBrindleApp.h"
#include "support/Fixtures.h"

namespace brindle {
namespace {

class ScopedRuntimeDir {
 public:
  explicit ScopedRuntimeDir(const std::filesystem::path& dir) {
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_ = old;
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  }
  ~ScopedRuntimeDir() {
    if (old_.empty())
      ::unsetenv("XDG_RUNTIME_DIR");
    else
      ::setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
  }

 private:
  std::string old_;
};

TEST(SingleInstance, LockFileIsNamedAfterTheMutexText) {
  test::TempDir dir;
  ScopedRuntimeDir env(dir.path());
  EXPECT_EQ(SingleInstanceLock::lockPath(texts::kInstanceMutexName),
            dir / "Global_{KELVANETOOLSVHDXREC.0_EXE_RUNNING1}.lock");
}

TEST(SingleInstance, SecondInstanceIsRefusedWithTheMessageUntilTheFirstEnds) {
  test::TempDir dir;
  ScopedRuntimeDir env(dir.path());
  RecordingMessageSink messages;
  {
    CBrindleApp first;
    ASSERT_TRUE(first.initInstance(messages));
    EXPECT_EQ(first.rootFolderName, "ROOT");
    CBrindleApp second;
    EXPECT_FALSE(second.initInstance(messages));
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(messages.messages[0], "Another instance of application is already running");
  }
  CBrindleApp third;
  EXPECT_TRUE(third.initInstance(messages)) << "the lock goes with the instance that held it";
}

TEST(SingleInstance, ApplicationWithoutStartUpTakesNoLock) {
  test::TempDir dir;
  ScopedRuntimeDir env(dir.path());
  CBrindleApp gui;
  RecordingMessageSink messages;
  ASSERT_TRUE(gui.initInstance(messages));
  CBrindleApp commandLine;  // never calls initInstance
  EXPECT_TRUE(commandLine.openReader(test::fixturePath("ntfs-mbr-dyn1m"), messages));
  EXPECT_GT(commandLine.totalSectors, 0u);
  commandLine.releaseReader();
  EXPECT_EQ(commandLine.currentReader, nullptr);
  EXPECT_EQ(commandLine.totalSectors, 0u);
}

}  // namespace
}  // namespace brindle
