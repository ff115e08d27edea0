/*
 * Checks that `SingleInstanceLock` places its lock file under `XDG_RUNTIME_DIR`, that a second
 * claim is refused with a message while the first lock object lives, and that opening a `Session`
 * does not depend on the lock.
 */
#include "app/SingleInstanceLock.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/AppTexts.h"
#include "app/Session.h"
#include "support/Fixtures.h"

namespace brindle {
namespace {

// Points `XDG_RUNTIME_DIR` at a test folder for one scope and restores it afterwards. A previous
// value that was empty is treated as unset and removed on restore.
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
  // The lock path is the runtime folder joined with a file named after the mutex text plus
  // ".lock".
  EXPECT_EQ(SingleInstanceLock::lockPath(texts::kInstanceMutexName),
            dir / "Global_{KELVANETOOLSVHDXREC.0_EXE_RUNNING1}.lock");
}

TEST(SingleInstance, SecondInstanceIsRefusedWithTheMessageUntilTheFirstEnds) {
  test::TempDir dir;
  ScopedRuntimeDir env(dir.path());
  RecordingMessageSink messages;
  {
    SingleInstanceLock first;
    ASSERT_TRUE(claimSingleInstance(first, messages));
    SingleInstanceLock second;
    EXPECT_FALSE(claimSingleInstance(second, messages));
    // Only the refused claim adds a message; a successful claim adds none.
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(messages.messages[0].text, "Another instance of application is already running");
  }
  SingleInstanceLock third;
  EXPECT_TRUE(claimSingleInstance(third, messages)) << "the lock goes with the instance that held it";
}

TEST(SingleInstance, ApplicationWithoutStartUpTakesNoLock) {
  test::TempDir dir;
  ScopedRuntimeDir env(dir.path());
  SingleInstanceLock gui;
  RecordingMessageSink messages;
  ASSERT_TRUE(claimSingleInstance(gui, messages));
  Session commandLine;  // takes no lock
  EXPECT_TRUE(commandLine.open(test::fixturePath("ntfs-mbr-dyn1m"), {}, messages));
  EXPECT_GT(commandLine.facts().virtualSize, 0u);
  commandLine.close();
  EXPECT_FALSE(commandLine.isOpen());
}

}  // namespace
}  // namespace brindle
