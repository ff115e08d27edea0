// The dialog that appends signature records to a settings file: eleven
// fields with their help texts, the file to append to, and Save, which
// appends one record with every check the settings file has. Choosing a
// file never empties it: an existing file is appended to, a missing one is
// made by the first Save.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "raw/SignatureSettings.h"

namespace brindle::pages {

class PageHost;

struct SignatureField {
  const char* label;
  const char* help;
};

class SignatureDialog {
 public:
  explicit SignatureDialog(PageHost& host) : host_(host) {}

  // In the dialog's order: extension, start signature, start offset, end
  // signature, size offset, size bytes, size includes header, header size,
  // skip size, approximate size, category.
  static const std::vector<SignatureField>& fields();

  void chooseFile();
  // Appends the record the fields describe; the outcome goes to a box.
  bool save();

  SettingsFields values;
  std::string filePath;

 private:
  PageHost& host_;
};

}  // namespace brindle::pages
