// The settings file: records written as the settings dialog writes them,
// and read back with every check a file from outside needs.
#include "raw/SignatureSettings.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/Fixtures.h"

namespace brindle {
namespace {

// Builds the PNG record's fields as text, the way the dialog fills them: a four-byte start
// signature, an eight-byte end signature and an approximate size of 1048576. Each test changes
// only the field it is about.
SettingsFields png() {
  SettingsFields f;
  f.extension = "png";
  f.startSignature = "0x89,0x50,0x4E,0x47";
  f.endSignature = "0x49,0x45,0x4E,0x44,0xAE,0x42,0x60,0x82";
  f.approximateSize = "1048576";
  f.category = "Images";
  return f;
}

// The parser accepts hex with or without 0x and skips empty items between commas. The 0x1FF case
// shows a value wider than a byte keeps its low byte. Empty text is a success with no bytes, not a
// failure.
TEST(SignatureText, HexBytesSeparatedByCommas) {
  struct Case {
    std::string text;
    std::vector<uint8_t> bytes;
  } cases[] = {{"0x89,0x50,0x4E,0x47", {0x89, 0x50, 0x4E, 0x47}},
               {"89,50,4e,47", {0x89, 0x50, 0x4E, 0x47}},
               {",,89", {0x89}},
               {" 89", {0x89}},
               {"0x2A,0x1FF", {0x2A, 0xFF}},
               {"", {}}};
  for (const auto& c : cases) {
    std::string error;
    const auto got = parseSignatureText(c.text, error);
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, c.bytes) << c.text;
  }
  std::string error;
  // Refusing a signature longer than ten bytes must also fill the error text, so the caller has
  // something to show.
  EXPECT_FALSE(parseSignatureText("1,2,3,4,5,6,7,8,9,10,11", error)) << "eleven bytes do not fit the record";
  EXPECT_FALSE(error.empty());
}

TEST(SettingsRecord, FieldsAsTheDialogWritesThem) {
  SettingsFields f = png();
  f.extension = "jpegx";  // five letters: four stored, length 5
  f.sizeOffset = "";
  std::string message;
  // Index 2 is the record's number; it is stored in byte 35, which the checks below read.
  const auto r = recordFromFields(f, 2, message);
  ASSERT_TRUE(r);
  // The checks below trace the encoded layout. The extension is two bytes a character from byte 0,
  // so 'g' lands at 6 and the cut fifth letter leaves byte 8 zero. The typed length is at 12, the
  // start signature at 13, the signature lengths at 33 and 34, the index at 35, and the size
  // offset as four bytes from 36. The category starts at 69.
  const auto bytes = encodeRecord(*r);
  EXPECT_EQ(bytes[0], 'j');
  EXPECT_EQ(bytes[6], 'g');
  EXPECT_EQ(bytes[8], 0);
  EXPECT_EQ(bytes[12], 5) << "extension length as typed";
  EXPECT_EQ(bytes[13], 0x89);
  EXPECT_EQ(bytes[33], 4);
  EXPECT_EQ(bytes[34], 8);
  EXPECT_EQ(bytes[35], 2);
  EXPECT_EQ(bytes[36], 0xFF) << "no size field is -1";
  EXPECT_EQ(bytes[39], 0xFF);
  EXPECT_EQ(bytes[69], 'I');
  // Decoding keeps only the four stored characters, so "jpegx" comes back as "jpeg". The empty
  // size offset comes back as -1.
  const SettingsRecord back = decodeRecord(bytes);
  EXPECT_EQ(back.extension, u"jpeg");
  EXPECT_EQ(back.endSignature.size(), 8u);
  EXPECT_EQ(back.sizeOffset, -1);
  EXPECT_EQ(back.approximateSize, 1048576);
  EXPECT_EQ(back.category, u"Images");
}

TEST(SettingsFile, AppendedRecordsAreNumberedAndReadBack) {
  test::TempDir dir;
  const auto file = dir / "FileSetting.txt";
  RecordingMessageSink messages;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(appendSettingsRecord(file, png(), messages));
  EXPECT_EQ(messages.texts().back(), "everything initialized well.....");
  EXPECT_EQ(std::filesystem::file_size(file), 3 * kSettingsRecordSize);
  // The base 5 numbers the three records 5, 6 and 7.
  const auto records = readSettingsFile(file, 5, true, messages);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].index, 5);
  EXPECT_EQ(records[2].index, 7) << "the base of a chosen file follows the default file's records";
}

// The index is one byte: past 256 records the count is the most the file
// holds that agrees with the last index modulo 256; a short file whose last
// record says fewer still reads as that many. Past 256, the reader says so.
TEST(SettingsFile, MoreThan256Records) {
  // recordCount takes the records the file holds and the last index, and returns the largest count
  // n, up to that many, with n-1 equal to the index modulo 256. For 600 held and index 86, n-1 can
  // be 86, 342 or 598, so n is 599. For 2 held and index 0, n is 1.
  EXPECT_EQ(recordCount(2, 0), 1u) << "354 bytes whose last record has index 0";
  EXPECT_EQ(recordCount(257, 0), 257u);
  EXPECT_EQ(recordCount(600, 87), 600u);
  EXPECT_EQ(recordCount(600, 86), 599u);
  // When no count up to the records held agrees with index 9, the answer is just the 3 held.
  EXPECT_EQ(recordCount(3, 9), 3u) << "never more than the file holds";
  test::TempDir dir;
  const auto file = dir / "FileSetting.txt";
  RecordingMessageSink quiet;
  // 257 appends leave a last index that has wrapped. The read must still count 257 and report it
  // in a message.
  for (int i = 0; i < 257; ++i) ASSERT_TRUE(appendSettingsRecord(file, png(), quiet));
  RecordingMessageSink messages;
  EXPECT_EQ(readSettingsFile(file, 0, true, messages).size(), 257u);
  ASSERT_FALSE(messages.texts().empty());
  EXPECT_NE(messages.texts().back().find("holds 257 records"), std::string::npos);
}

TEST(SettingsFile, AppendRefusals) {
  test::TempDir dir;
  struct Case {
    std::function<void(SettingsFields&)> change;
    std::string message;
  } cases[] = {
      {[](SettingsFields& f) { f.extension.clear(); }, "extention length is zero.."},
      // Stored texts end at their first NUL: the reader would read another record.
      {[](SettingsFields& f) { f.extension = std::string(3, '\0'); }, "refused: the extension and the category"},
      {[](SettingsFields& f) { f.category = std::string("Ima\0ges", 7); }, "refused: the extension and the category"},
      {[](SettingsFields& f) { f.startSignature = ",,"; }, "signature length is zero.."},
      {[](SettingsFields& f) { f.startSignature = "1,2,3,4,5,6,7,8,9,10,11"; }, "start signature refused"},
      {[](SettingsFields& f) { f.startOffset = "509"; }, "refused"},
      {[](SettingsFields& f) {
         f.sizeOffset = "510";
         f.sizeBytes = "4";
       },
       "refused"},
  };
  // Each case gets a fresh sink. Exactly one message must start with the case's text (rfind at
  // position 0 tests the prefix).
  for (const auto& c : cases) {
    SettingsFields f = png();
    c.change(f);
    RecordingMessageSink messages;
    EXPECT_FALSE(appendSettingsRecord(dir / "s.txt", f, messages)) << c.message;
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(messages.messages[0].text.rfind(c.message, 0), 0u) << messages.messages[0].text;
  }
  // No refused case may create the file, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(dir / "s.txt")) << "nothing is written for a refused record";
  RecordingMessageSink messages;
  // An empty path is refused before any field is checked.
  EXPECT_FALSE(appendSettingsRecord({}, png(), messages));
  EXPECT_EQ(messages.messages[0].text, "Select valid file to save the entries.");
}

// A bad record among good ones is skipped with its place named, and the
// good ones are read; what the writer stores, the reader reads back.
TEST(SettingsFile, ABadRecordIsSkippedAndTheGoodOnesRead) {
  test::TempDir dir;
  std::string message;
  std::vector<uint8_t> bytes;
  for (uint8_t index = 0; index < 3; ++index) {
    auto record = encodeRecord(*recordFromFields(png(), index, message));
    // The middle record's start length becomes 11, one more than a signature area holds.
    if (index == 1) record[33] = 11;  // a start signature of 11 bytes
    bytes.insert(bytes.end(), record.begin(), record.end());
  }
  test::writeFile(dir / "s.txt", bytes);
  RecordingMessageSink messages;
  // With 177-byte records the bad one starts at byte 177. It is named record 2 because the message
  // counts from one, while the two good records keep their stored indices 0 and 2.
  const auto records = readSettingsFile(dir / "s.txt", 0, true, messages);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].index, 0);
  EXPECT_EQ(records[1].index, 2);
  EXPECT_EQ(messages.texts(),
            std::vector<std::string>{"s.txt: record 2 (at byte 177) skipped: a signature holds at most 10 bytes"});

  // The writer refuses what the reader would skip, with the same words.
  SettingsFields nine = png();
  // A size field of nine bytes is the case the reader skips. The writer must refuse it with the
  // reader's exact words.
  nine.sizeOffset = "4";
  nine.sizeBytes = "9";
  RecordingMessageSink writing;
  EXPECT_FALSE(appendSettingsRecord(dir / "s.txt", nine, writing));
  EXPECT_EQ(writing.texts(), std::vector<std::string>{"refused: the size field holds at most 8 bytes"});
  nine.sizeBytes = "8";
  EXPECT_TRUE(appendSettingsRecord(dir / "s.txt", nine, writing));
  RecordingMessageSink reading;
  // The file now holds four records. The one with the 11-byte signature is still skipped, so three
  // are read.
  EXPECT_EQ(readSettingsFile(dir / "s.txt", 0, true, reading).size(), 3u);
}

// Chosen files come from outside: every count is checked before it is used.
TEST(SettingsFile, ReaderChecks) {
  test::TempDir dir;
  std::string message;
  // Every case below starts from this one valid 177-byte record and changes one byte or one
  // little-endian int.
  const auto good = encodeRecord(*recordFromFields(png(), 0, message));
  auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
    test::writeFile(dir / name, bytes);
    return dir / name;
  };
  std::vector<uint8_t> one(good.begin(), good.end());
  std::vector<uint8_t> two = one;
  // Two records both with index 0: recordCount(2, 0) gives one, so the file reads as one record.
  two.insert(two.end(), one.begin(), one.end());  // both carry index 0
  auto broken = [&](size_t at, uint8_t value) {
    std::vector<uint8_t> b = one;
    b[at] = value;
    return b;
  };
  // Writes v as four little-endian bytes at the given offset, overwriting that field.
  auto withInt = [&](size_t at, int32_t v) {
    std::vector<uint8_t> b = one;
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    return b;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    size_t records;
  } cases[] = {
      {"177 bytes: one record", one, 1},
      {"176 bytes: refused", std::vector<uint8_t>(one.begin(), one.end() - 1), 0},
      {"354 bytes whose last record has index 0: one record", two, 1},
      {"a last record that claims 9 records: only what the file holds", broken(35, 8), 1},
      {"a start signature of 11 bytes", broken(33, 11), 0},
      {"an end signature of 200 bytes", broken(34, 200), 0},
      {"a start signature past the block", broken(11, 2), 0},
      {"a size field past the block", [&] {
         // A size offset of 510 with a four-byte size field puts the field past the block the
         // reader allows.
         auto b = withInt(36, 510);
         b[40] = 4;
         return b;
       }(), 0},
      {"a chosen file whose size field has 9 bytes", withInt(40, 9), 0},
  };
  // Every case reuses s.txt. A case that yields no records must end its messages with the generic
  // refusal, whatever the specific check was.
  for (const auto& c : cases) {
    RecordingMessageSink messages;
    const auto records = readSettingsFile(write("s.txt", c.bytes), 0, true, messages);
    EXPECT_EQ(records.size(), c.records) << c.what;
    if (c.records == 0) {
      ASSERT_FALSE(messages.messages.empty()) << c.what;
      EXPECT_EQ(messages.messages.back().text, "Please select a valid file..") << c.what;
    }
  }
  // A missing file with reporting on gives exactly one message. The same file with reporting off,
  // as for the default file, stays silent.
  RecordingMessageSink messages;
  EXPECT_TRUE(readSettingsFile(dir / "missing.txt", 0, true, messages).empty());
  EXPECT_EQ(messages.texts(), (std::vector<std::string>{"Cannot open the selected file"}));
  RecordingMessageSink quiet;
  EXPECT_TRUE(readSettingsFile(dir / "missing.txt", 0, false, quiet).empty());
  EXPECT_TRUE(quiet.messages.empty()) << "a missing default file is skipped silently";
}

}  // namespace
}  // namespace brindle
