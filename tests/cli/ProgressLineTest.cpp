// The command line's progress line: what it says for each kind of progress.
#include "cli/ProgressLine.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace brindle::cli {
namespace {

TEST(ProgressLine, PercentAmountRateAndTimeLeft) {
  struct Case {
    ProgressState state;
    std::string text;
  } cases[] = {
      {{0, 0, 0, ProgressUnit::Steps, "Scanning partition.....", 0}, "Scanning partition....."},
      {{0, 1000, 250, ProgressUnit::Steps, "", 3}, " 25%"},
      {{0, 4LL << 30, 1LL << 30, ProgressUnit::Bytes, "saving", 2},
       "saving   25%  1.00 GiB of 4.00 GiB  512.00 MiB/s  0:06 left"},
      {{0, 200000, 50000, ProgressUnit::Entries, "", 10}, " 25%  50,000 of 200,000 entries  5,000/s  0:30 left"},
      {{0, 100, 100, ProgressUnit::Entries, "", 1}, "100%  100 of 100 entries  100/s"},
      {{1000, 2000, 1500, ProgressUnit::Bytes, "", 0.1}, " 50%  500 B of 1000 B"},  // too early for a rate
      {{0, 7200LL << 20, 1LL << 20, ProgressUnit::Bytes, "", 1}, "  0%  1.00 MiB of 7.03 GiB  1.00 MiB/s  1:59:59 left"},
  };
  for (const Case& c : cases) EXPECT_EQ(progressText(c.state), c.text);
}

// Off a terminal (or with --quiet) nothing is drawn; drawn, the line is
// redrawn in place and erased when done.
TEST(ProgressLine, DrawnInPlaceOnlyWhenAsked) {
  for (bool draw : {false, true}) {
    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = ::open_memstream(&text, &size);
    {
      ProgressLine line(/*quiet=*/false, out, /*evenWithoutTerminal=*/draw);
      line.setStatus("working");
      line.setRange(0, 10, ProgressUnit::Steps);
      line.clear();
    }
    std::fclose(out);
    const std::string written(text, size);
    std::free(text);
    if (draw) {
      EXPECT_NE(written.find("\r\033[Kworking"), std::string::npos);
      EXPECT_EQ(written.substr(written.size() - 4), "\r\033[K") << "erased at the end";
    } else {
      EXPECT_TRUE(written.empty());
    }
  }
}

}  // namespace
}  // namespace brindle::cli
