// Names from a disk on a terminal: nothing in them can act on it.
#include "cli/EntryPrinter.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fs/ntfs/NtfsAdapter.h"
#include "support/Engines.h"
#include "support/NtfsBuilder.h"

namespace brindle::cli {
namespace {

// Control bytes become C escapes or three-digit octal and a backslash is doubled; well-formed
// UTF-8 passes through, but a C1 control, a stray byte or a cut-short sequence is escaped byte by
// byte, so \xc2\x9b shows as \302\233.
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

// A listing prints each entry on one line, whatever its name holds; the JSON
// listing keeps the name as it is.
TEST(EntryPrinter, ANameCannotBreakItsLineOrTheJson) {
  test::NtfsBuilder b;
  // A newline and a screen-clearing escape sequence in one name; record 17 checks that the listing
  // goes on past it.
  b.record(16).fileName(5, u"two\nlines\x1b[2J.txt").residentData("x");
  b.record(17).fileName(5, u"plain.txt").residentData("y");
  auto disk = b.build(4 << 20);
  NtfsParser parser(test::viewOf(*disk));
  StandaloneJob job;
  ASSERT_TRUE(parser.parse(ParseSettings{}, job).completed());
  NtfsAdapter model(parser, "ROOT");
  auto list = [&](bool json) {
    testing::internal::CaptureStdout();
    {
      // Inner scope: anything the printer writes when it is destroyed still lands in the capture.
      EntryPrinter printer(model, json);
      walk(model, model.root(), "/", false, [&](const Visit& v) { printer.print(v); });
    }
    return testing::internal::GetCapturedStdout();
  };
  const std::string text = list(false);
  // The escaped name ends its own line, and no raw escape byte reaches the terminal.
  EXPECT_NE(text.find("/two\\nlines\\033[2J.txt\n"), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  const auto j = nlohmann::json::parse(list(true));
  std::set<std::string> paths;
  for (const auto& e : j) paths.insert(e["path"]);
  // JSON keeps the raw newline and escape byte in the path; its own string escaping is what keeps
  // the document parseable.
  EXPECT_TRUE(paths.count("/two\nlines\x1b[2J.txt"));
  EXPECT_TRUE(paths.count("/plain.txt"));
}

}  // namespace
}  // namespace brindle::cli
