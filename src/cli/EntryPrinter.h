// The entries of `ls` and `search` on stdout as they come: as aligned lines
// whose names are made safe for a terminal, or as the elements of one JSON
// array (an object per line). Nothing but a small buffer is held, so a
// listing of millions of entries costs no memory.
#pragma once

#include <string>
#include <string_view>

#include "browse/BrowseModel.h"
#include "browse/Walk.h"

namespace brindle::cli {

// A name as `ls -b` shows it: backslash, control characters (C0, DEL and C1)
// and bytes that are not UTF-8 written as C escapes (\n, \t, \033, ...), so
// that no name from a disk can move the cursor or rewrite the terminal.
void appendTerminalSafe(std::string& out, std::string_view text);

class EntryPrinter {
 public:
  EntryPrinter(const BrowseModel& model, bool json) : model_(model), json_(json) { buffer_.reserve(kFlushAt + 4096); }
  ~EntryPrinter();
  EntryPrinter(const EntryPrinter&) = delete;
  EntryPrinter& operator=(const EntryPrinter&) = delete;
  void print(const Visit& v);

 private:
  static constexpr size_t kFlushAt = 1 << 16;
  void printText(const Visit& v);
  void printJson(const Visit& v);
  void flush();

  const BrowseModel& model_;
  bool json_;
  bool printed_ = false;
  std::string buffer_;
};

}  // namespace brindle::cli
