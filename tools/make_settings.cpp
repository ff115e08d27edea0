// Turns the readable signature table (data/signatures.txt) into the binary
// settings file the raw recovery reads (FileSetting.txt).
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "raw/SignatureSettings.h"

// Exit code 2 is for bad arguments and 1 for any read, parse or write failure.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s TABLE OUTPUT\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  // index counts only the records written, while line counts every line so that messages point at
  // the right place in the table.
  int index = 0, line = 0;
  for (std::string text; std::getline(in, text);) {
    ++line;
    if (text.empty() || text[0] == '#') continue;
    std::vector<std::string> f;
    std::stringstream fields(text);
    // getline yields no trailing empty field, so a line ending in '|' has one field too few.
    for (std::string x; std::getline(fields, x, '|');) f.push_back(x);
    if (f.size() != 11) {
      std::fprintf(stderr, "%s:%d: 11 fields expected\n", argv[1], line);
      return 1;
    }
    // Field 7 is true only when it is exactly "1", and fields 8 and 9 are passed in swapped order.
    brindle::SettingsFields s{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7] == "1", f[9], f[8], f[10]};
    std::string message;
    const auto record = brindle::recordFromFields(s, static_cast<uint8_t>(index), message);
    if (!record) {
      std::fprintf(stderr, "%s:%d: %s\n", argv[1], line, message.c_str());
      return 1;
    }
    const auto bytes = brindle::encodeRecord(*record);
    // Records are appended back to back in table order, with no header or separator.
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ++index;
  }
  // The stream's state after the last write decides success, so a failed open or write gives 1.
  return out ? 0 : 1;
}
