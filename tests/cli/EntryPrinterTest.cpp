// Names from a disk on a terminal: nothing in them can act on it.
#include "cli/EntryPrinter.h"

#include <gtest/gtest.h>

namespace brindle::cli {
namespace {

TEST(TerminalSafeNames, ControlCharactersAndBrokenTextAreEscaped) {
  struct Case {
    std::string name, shown;
  } cases[] = {
      {"plain name (1).txt", "plain name (1).txt"},
      {"new\nline", "new\\nline"},
      {"tab\tand\rreturn", "tab\\tand\\rreturn"},
      {"\x1b[2Jcleared", "\\033[2Jcleared"},
      {"bell\a", "bell\\a"},
      {"del\x7f", "del\\177"},
      {"back\\slash", "back\\\\slash"},
      {"caf\xc3\xa9 \xe6\x97\xa5", "caf\xc3\xa9 \xe6\x97\xa5"},
      {"c1 \xc2\x9b" "31m", "c1 \\302\\23331m"},
      {"nbsp \xc2\xa0", "nbsp \xc2\xa0"},
      {"bad \xff byte", "bad \\377 byte"},
      {"cut \xe6\x97", "cut \\346\\227"},
      {std::string("nul\0", 4), "nul\\000"},
  };
  for (const auto& c : cases) {
    std::string out;
    appendTerminalSafe(out, c.name);
    EXPECT_EQ(out, c.shown) << testing::PrintToString(c.name);
  }
}

}  // namespace
}  // namespace brindle::cli
