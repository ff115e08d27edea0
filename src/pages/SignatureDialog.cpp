/*
 * Backs the dialog that adds a signature record to a settings file: the fixed field labels with
 * their help texts, the file picker and Save. Save hands the values and the path to
 * appendSettingsRecord and shows each message that call recorded.
 */
#include "pages/SignatureDialog.h"

#include "pages/PageHost.h"

namespace brindle::pages {

const std::vector<SignatureField>& SignatureDialog::fields() {
  // Built once on first use and shared by every dialog. The order of the entries is the order of
  // the fields in the dialog.
  static const std::vector<SignatureField> kFields = {
      {"File Extension:",
       "Enter file extension.\nExample 'jpg', 'mp3', 'avi', etc.\nDo not put a dot (.) before the extension (i.e. .mp3)"},
      {"Starting Signature:",
       "Here enter the file signature that happens to be in the starting of the file.\nExample 0x89,0x50,0x4E,0x47 for "
       "png File"},
      {"Starting Signature Offset:",
       "Here enter offset of starting signature in File. Value should be less than 512. By default it's zero."},
      {"Ending Signature:",
       "Here enter the file signature that happens to be in the end of the file.\nExample "
       "0x49,0x45,0x4E,0x44,0xAE,0x42,0x60,0x82 for png File.\nIt's an optional field. You can leave it if you don't "
       "know."},
      {"Offset to Size Byte:",
       "If the size of file is given in the header and you know its offset please enter that offset here.\nIt's an "
       "optional field. You can leave it if you don't know."},
      {"Number Of Bytes In Size:",
       "If you know how many bytes represents size please enter that number of bytes here.\nIt's an optional field. "
       "You can leave it if you don't know."},
      {"Size includes header size",
       "Check this checkbox if the size also includes the header size else leave it.\nIt's an optional field. You can "
       "leave it if you don't know."},
      {"Header size:",
       "Please enter the header size in bytes here.\nIt's an optional field. You can leave it if you don't know."},
      {"Size to skip while parsing:",
       "When we find the file signature you mentioned above we can skip further file scanning by an amount you enter "
       "here.\nFor example mp3 are generally greater than 2 mb. So you can enter 2097152 bytes here.\nIt's an optional "
       "field. You can leave it."},
      {"Approx file size:", "Enter approx file size here.\nIt's an optional field. You can leave it if you don't know."},
      {"Put Under Category:", "Enter the name of category you want to put these files under"},
  };
  return kFields;
}

// The picker offers text files first, then all files.
void SignatureDialog::chooseFile() {
  // A cancelled picker leaves the file as it was.
  if (auto chosen = host_.chooseSaveFile("Settings file", {{"Text Files", {"*.txt"}}, {"All files", {"*"}}}))
    filePath = chosen->string();
}

// The messages are shown in the order they were recorded, whether the append worked or not, and
// only then is the result returned.
bool SignatureDialog::save() {
  RecordingMessageSink messages;
  const bool ok = appendSettingsRecord(filePath, values, messages);
  for (const Diagnostic& m : messages.messages) host_.showMessage(m.severity, m.text);
  return ok;
}

}  // namespace brindle::pages
