// The carver over volumes built by hand, and over the fixture disk whose
// embedded media the fixture script recorded.
#include "raw/Carver.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "app/Session.h"
#include "support/Engines.h"
#include "raw/CarvedFileWriter.h"
#include "support/Fixtures.h"
#include "support/MemoryDisk.h"

namespace brindle {
namespace {

SettingsRecord setting(const char16_t* ext, std::vector<uint8_t> start, std::vector<uint8_t> end, int64_t approx,
                       const char16_t* category = u"Images") {
  SettingsRecord r;
  r.extension = ext;
  r.extensionLength = static_cast<uint8_t>(r.extension.size());
  r.startSignature = std::move(start);
  r.endSignature = std::move(end);
  r.approximateSize = approx;
  r.category = category;
  return r;
}

const std::vector<uint8_t> kPngStart{0x89, 0x50, 0x4E, 0x47};
const std::vector<uint8_t> kPngEnd{0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

struct Carve {
  explicit Carve(uint64_t size) : disk(size) {}
  void put(uint64_t at, const std::vector<uint8_t>& bytes) {
    std::copy(bytes.begin(), bytes.end(), disk.bytes.begin() + static_cast<long>(at));
  }
  std::vector<CarvedFile> run() {
    result = engine.carve(test::viewOf(disk), job);
    return engine.carvedFiles;
  }
  test::MemoryDisk disk;
  RecordingProgressSink progress;
  RecordingMessageSink messages;
  StandaloneJob job{progress, messages};
  Carver engine;
  JobResult result;
};

TEST(Carve, EndSignatureWhereverItFallsAndLengthWithoutAnExtraByte) {
  Carve c(1 << 20);
  c.engine.addSettings({setting(u"png", kPngStart, kPngEnd, 1 << 20)});
  c.put(51200, kPngStart);
  c.put(92160 + 77, kPngEnd);  // not on a block boundary
  const auto files = c.run();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0], (CarvedFile{51200, 92160 + 77 + 8 - 51200, "92160 .png", "Images"}));
  EXPECT_TRUE(c.result.completed());
  ASSERT_EQ(c.messages.messages.size(), 1u);
  EXPECT_EQ(c.messages.messages[0].text, "done..");
  EXPECT_EQ(c.messages.messages[0].severity, Severity::Information) << "for a status line, not a box";
  // One count per category.
  EXPECT_EQ(c.engine.categoryCounts, (std::map<std::string, int64_t>{{"Images", 1}}));
}

// An end signature that begins in the last bytes of one 1 MiB chunk and
// finishes in the next closes its own file, not the next one's.
TEST(Carve, AnEndSignatureAcrossTwoChunks) {
  Carve c(3 << 20);
  c.engine.addSettings({setting(u"png", kPngStart, kPngEnd, 2 << 20)});
  const uint64_t boundary = Carver::kChunk;
  c.put(boundary - 4096, kPngStart);
  c.put(boundary - 3, kPngEnd);  // 3 bytes in the first chunk, 5 in the second
  c.put(boundary + 8192, kPngStart);
  c.put(boundary + 8192 + 600, kPngEnd);
  const auto files = c.run();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].position, boundary - 4096);
  EXPECT_EQ(files[0].length, 4096u - 3 + 8);
  EXPECT_EQ(files[1].position, boundary + 8192);
  EXPECT_EQ(files[1].length, 608u);
}

// A link planted where a category folder goes is never written through:
// the category takes the next free name, and the link's target stays empty.
TEST(CarveWriter, NeverWritesThroughALinkInPlaceOfACategoryFolder) {
  Carve c(1 << 20);
  c.engine.addSettings({setting(u"png", kPngStart, kPngEnd, 1 << 20)});
  c.put(51200, kPngStart);
  c.put(52000, kPngEnd);
  const auto files = c.run();
  ASSERT_EQ(files.size(), 1u);
  test::TempDir dir;
  std::filesystem::create_directories(dir / "out");
  std::filesystem::create_directories(dir / "elsewhere");
  std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "out" / "Images");
  StandaloneJob job;
  int error = 0;
  const CarveSaveSummary s =
      writeCarvedFiles(test::viewOf(c.disk), files, OutputFolder::open(dir / "out", false, error), job);
  EXPECT_EQ(s.failed, 0u);
  EXPECT_EQ(s.renamed, 1u);
  ASSERT_EQ(s.files.size(), 1u);
  EXPECT_EQ(s.files[0].status, SaveStatus::Complete);
  EXPECT_EQ(s.files[0].hostPath.rfind("Images (1)/", 0), 0u) << "the link's name is taken; " << s.files[0].hostPath;
  EXPECT_TRUE(std::filesystem::is_empty(dir / "elsewhere"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "out" / "Images"));
}

TEST(Carve, AFileEndingInsideItsFirstBlock) {
  Carve c(1 << 20);
  c.engine.addSettings({setting(u"png", kPngStart, kPngEnd, 1 << 20)});
  c.put(4096, kPngStart);
  c.put(4096 + 300, kPngEnd);
  c.put(4608, kPngStart);  // the very next block starts another
  c.put(4608 + 100, kPngEnd);
  const auto files = c.run();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].length, 308u);
  EXPECT_EQ(files[1].position, 4608u) << "no block is skipped after a file";
  EXPECT_EQ(files[1].length, 108u);
}

TEST(Carve, SizeFieldFilesWithAndWithoutTheirHeader) {
  Carve c(3 << 20);
  SettingsRecord bmp = setting(u"bmp", {0x42, 0x4D, 0x2A, 0x2A, 0x2A, 0x2A, 0x00, 0x00, 0x00, 0x00}, {}, 100 << 20);
  bmp.sizeOffset = 2;
  bmp.sizeBytes = 4;
  bmp.sizeIncludesHeader = true;
  SettingsRecord wav = setting(u"wav", {0x52, 0x49, 0x46, 0x46, 0x2A, 0x2A, 0x2A, 0x2A, 0x57, 0x41}, {}, 100 << 20, u"Audio");
  wav.sizeOffset = 4;
  wav.sizeBytes = 4;
  wav.headerSize = 8;
  c.engine.addSettings({bmp, wav});
  // A BMP of 1.5 MiB that runs into the next chunk, and a WAV right after it.
  c.put(1024, {0x42, 0x4D, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00});  // 0x180000 bytes
  const uint64_t wavAt = (1024 + 0x180000 + 511) / 512 * 512;
  c.put(wavAt, {'R', 'I', 'F', 'F', 0xF8, 0x0F, 0x00, 0x00, 'W', 'A', 'V', 'E'});  // 4088 + 8 bytes
  const auto files = c.run();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0], (CarvedFile{1024, 0x180000, "1024 .bmp", "Images"}));
  EXPECT_EQ(files[1].position, wavAt) << "the scan resumes right after a file that reaches into a later chunk";
  EXPECT_EQ(files[1].length, 4096u) << "a size field without its header counts it in";
}

// Size fields of every width a record can give, little-endian; a 4-byte
// one is read signed, as before, so a negative size lists nothing.
TEST(Carve, SizeFieldsOfOneToEightBytes) {
  struct Case {
    int bytes;
    std::vector<uint8_t> field;  // at offset 4
    uint64_t length;             // 0: nothing listed
  } cases[] = {
      {1, {0xC8}, 200},
      {2, {0x10, 0x27}, 10000},
      {3, {0xA0, 0x86, 0x01}, 100000},
      {4, {0x40, 0x42, 0x0F, 0x00}, 1000000},
      {4, {0x00, 0x00, 0x00, 0x80}, 0},
      {8, {0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00}, 2097152},
      {8, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0},
  };
  for (const Case& k : cases) {
    Carve c(4 << 20);
    SettingsRecord r = setting(u"sz", {0x53, 0x5A, 0x2A, 0x2A}, {}, 3 << 20);
    r.sizeOffset = 4;
    r.sizeBytes = k.bytes;
    r.sizeIncludesHeader = true;
    c.engine.addSettings({r});
    std::vector<uint8_t> head{0x53, 0x5A, 0x00, 0x00};
    head.insert(head.end(), k.field.begin(), k.field.end());
    c.put(8192, head);
    const auto files = c.run();
    if (k.length == 0) {
      EXPECT_TRUE(files.empty()) << k.bytes << " bytes";
      continue;
    }
    ASSERT_EQ(files.size(), 1u) << k.bytes << " bytes";
    EXPECT_EQ(files[0].position, 8192u);
    EXPECT_EQ(files[0].length, k.length) << k.bytes << " bytes";
  }
}

TEST(Carve, MatchRules) {
  Carve c(1 << 20);
  c.engine.addSettings({setting(u"one", {0x11}, {}, 100), setting(u"any", {0x2A, 0x33, 0x44}, {}, 100),
                        setting(u"png", kPngStart, kPngEnd, 4096)});
  c.put(0, {0x11, 0x22});              // a one-byte signature never matches
  c.put(512, {0x99, 0x33, 0x44});      // 0x2A stands for any byte
  c.put(8192, kPngStart);              // two starts, one end: the first start takes it
  c.put(16384, kPngStart);
  c.put(20000, kPngEnd);
  const auto files = c.run();
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0], (CarvedFile{512, 100, "512 .any", "Images"}));
  EXPECT_EQ(files[1].position, 8192u);
  EXPECT_EQ(files[1].length, 4096u) << "capped at the approximate size";
  EXPECT_EQ(files[2].position, 16384u) << "left pending at the end: its approximate size";
  EXPECT_EQ(files[2].length, 4096u);
}

// A Stop raised once the first 1 MiB chunk is done.
class StopAfterTheFirstChunk final : public RecordingProgressSink {
 public:
  StandaloneJob* job = nullptr;
  void setPosition(int64_t p) override {
    RecordingProgressSink::setPosition(p);
    if (p >= (1 << 20) && job) job->requestStop();
  }
};

TEST(Carve, StopEndsTheScanAndPendingStartsAreStillListed) {
  test::MemoryDisk disk(4 << 20);
  std::copy(kPngStart.begin(), kPngStart.end(), disk.bytes.begin());
  std::copy(kPngStart.begin(), kPngStart.end(), disk.bytes.begin() + (3 << 20));
  StopAfterTheFirstChunk progress;
  RecordingMessageSink messages;
  StandaloneJob job(progress, messages);
  progress.job = &job;
  Carver engine;
  engine.addSettings({setting(u"png", kPngStart, kPngEnd, 1000)});
  EXPECT_TRUE(engine.carve(test::viewOf(disk), job).stopped());
  ASSERT_EQ(engine.carvedFiles.size(), 1u) << "the start in the last chunk was never reached";
  EXPECT_EQ(engine.carvedFiles[0], (CarvedFile{0, 1000, "0 .png", "Images"}));
  EXPECT_EQ(messages.texts().back(), "done..");
}

// A carve never reads past its volume: the view ends it, whatever sizes the
// settings or the disk's table give.
TEST(Carve, TheVolumesEndEndsTheScan) {
  test::MemoryDisk disk(4 << 20);
  std::copy(kPngStart.begin(), kPngStart.end(), disk.bytes.begin() + (3 << 20));
  Carver engine;
  engine.addSettings({setting(u"png", kPngStart, kPngEnd, 1000)});
  StandaloneJob job;
  EXPECT_TRUE(engine.carve(test::viewOf(disk, 0, 2 << 20), job).completed());
  EXPECT_TRUE(engine.carvedFiles.empty()) << "the start past the volume's end is not the volume's";
}

// A size from a setting (or a size field) never carries a carved file past
// the volume's end: the save would write zeros for ever.
TEST(Carve, NoCarvedFileReachesPastTheVolumesEnd) {
  test::MemoryDisk disk(4 << 20);
  const uint64_t at = (2 << 20) - 4096;
  std::copy(kPngStart.begin(), kPngStart.end(), disk.bytes.begin() + static_cast<std::ptrdiff_t>(at));
  Carver engine;
  engine.addSettings({setting(u"png", kPngStart, kPngEnd, int64_t{1} << 50)});
  StandaloneJob job;
  EXPECT_TRUE(engine.carve(test::viewOf(disk, 0, 2 << 20), job).completed());
  ASSERT_EQ(engine.carvedFiles.size(), 1u);
  EXPECT_EQ(engine.carvedFiles[0].position, at);
  EXPECT_EQ(engine.carvedFiles[0].length, 4096u);
}

// A size field without an approximate size gives the file its length (no
// cap to drop it by); with one, a length beyond it is no file.
TEST(Carve, SizeFieldWithoutAnApproximateSize) {
  for (const bool anyOffset : {false, true}) {
    for (const int64_t approximate : {int64_t{0}, int64_t{100}}) {
      SCOPED_TRACE(std::string(anyOffset ? "any offset" : "blocks") + ", approximate " + std::to_string(approximate));
      Carve c(1 << 20);
      SettingsRecord sized = setting(u"siz", {'S', 'Z', 'Q'}, {}, approximate);
      sized.sizeOffset = 4;
      sized.sizeBytes = 2;
      sized.sizeIncludesHeader = true;
      c.engine.addSettings({sized});
      c.engine.setAnyOffset(anyOffset);
      c.put(4096, {'S', 'Z', 'Q', 0, 0x2C, 0x01});  // 300 bytes
      const auto files = c.run();
      if (approximate == 0) {
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].length, 300u);
      } else {
        EXPECT_TRUE(files.empty());
      }
    }
  }
}

// A block that starts one setting's file is taken as that start even when
// its bytes are the end signature another waiting file looks for: the
// starts are kept, each ended by its own signature, and the waiting file,
// which meets no end of its own, runs to its approximate size.
TEST(Carve, AStartIsNotLostToAnotherFilesEnd) {
  Carve c(1 << 20);
  c.engine.addSettings({setting(u"aaa", {'A', 'A', 'A', 'A'}, {'Z', 'Z', 'Z', 'Z'}, 1 << 16),
                        setting(u"zzz", {'Z', 'Z', 'Z', 'Z'}, {'Y', 'Y', 'Y', 'Y'}, 1 << 16)});
  c.put(0, {'A', 'A', 'A', 'A'});
  c.put(512, {'Z', 'Z', 'Z', 'Z'});
  c.put(600, {'Y', 'Y', 'Y', 'Y'});
  c.put(2048, {'Z', 'Z', 'Z', 'Z'});
  c.put(2100, {'Y', 'Y', 'Y', 'Y'});
  std::set<std::pair<std::string, uint64_t>> found;
  for (const CarvedFile& f : c.run()) found.insert({f.name, f.length});
  const std::set<std::pair<std::string, uint64_t>> expected = {
      {"0 .aaa", 1 << 16}, {"512 .zzz", 92}, {"2048 .zzz", 56}};
  EXPECT_EQ(found, expected);
}

// A start of a format that can be walked, whose walk fails and whose
// setting has no end signature or size field to fall back on, is no file
// (three bytes of a TIFF's signature met in other data); with an end
// signature it is still carved by it, unchecked.
TEST(Carve, AFailedWalkWithNothingElseToEndTheFileIsNoFile) {
  for (const bool anyOffset : {false, true}) {
    SCOPED_TRACE(anyOffset ? "any offset" : "blocks");
    Carve c(1 << 20);
    c.engine.addSettings({setting(u"tif", {'I', 'I', 0x2A, 0x00}, {}, 1 << 16),
                          setting(u"gif", {'G', 'I', 'F', '8'}, {0x00, 0x3B}, 1 << 16)});
    c.engine.setAnyOffset(anyOffset);
    c.put(4096, {'I', 'I', 0x7F, 0x00, 0xFF, 0xFF, 0xFF, 0xFF});  // no directory anywhere
    c.put(8192, {'G', 'I', 'F', '8', '9', 'a', 0x07, 0x07, 0x00, 0x3B});
    const auto files = c.run();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].position, 8192u);
    EXPECT_EQ(files[0].length, 10u);
    EXPECT_FALSE(files[0].checked);
  }
}

// A disk that remembers where it was read.
class WatchedDisk final : public MemoryReader {
 public:
  explicit WatchedDisk(uint64_t size) : MemoryReader(size) {}
  bool read(uint64_t offset, std::span<uint8_t> out) const override {
    reads.emplace_back(offset, offset + out.size());
    return MemoryReader::read(offset, out);
  }
  mutable std::vector<std::pair<uint64_t, uint64_t>> reads;
};

// Free space only: starts are taken only in units the map says are free
// (not before its first unit either); a file that starts free runs on into
// used units whole; a stretch in use that no waiting start runs into is not
// read at all.
TEST(Carve, FreeSpaceOnly) {
  constexpr uint64_t kMiB = 1 << 20;
  AllocationMap map;
  map.unitBytes = 4096;
  map.firstUnit = 8192;
  map.resize((4 * kMiB - 8192) / 4096);
  for (uint64_t at = kMiB; at < 3 * kMiB; at += 4096) map.markUsed((at - 8192) / 4096);
  const std::vector<uint64_t> starts = {512, kMiB / 2, 2 * kMiB, 3 * kMiB + kMiB / 2};
  const std::vector<std::pair<uint64_t, uint64_t>> expected = {{kMiB / 2, kMiB / 2 + 108},
                                                               {3 * kMiB + kMiB / 2, 100}};
  for (const bool anyOffset : {false, true}) {
    SCOPED_TRACE(anyOffset ? "at any offset" : "at block starts");
    WatchedDisk disk(4 * kMiB);
    for (const uint64_t at : starts) {
      std::copy(kPngStart.begin(), kPngStart.end(), disk.bytes.begin() + static_cast<long>(at));
      const uint64_t end = at == kMiB / 2 ? kMiB + 100 : at + 92;
      std::copy(kPngEnd.begin(), kPngEnd.end(), disk.bytes.begin() + static_cast<long>(end));
    }
    Carver engine;
    engine.addSettings({setting(u"png", kPngStart, kPngEnd, 1 << 20)});
    engine.setAnyOffset(anyOffset);
    engine.setFreeSpace(map);
    StandaloneJob job;
    ASSERT_TRUE(engine.carve(test::viewOf(disk), job).completed());
    std::vector<std::pair<uint64_t, uint64_t>> found;
    for (const CarvedFile& f : engine.carvedFiles) found.emplace_back(f.position, f.length);
    EXPECT_EQ(found, expected);
    for (const auto& [from, to] : disk.reads)
      EXPECT_TRUE(to <= 2 * kMiB + 4096 || from >= 3 * kMiB) << "read " << from << ".." << to;
  }
}

// The fixture's media, carved with the default settings and saved.
TEST(CarveFixture, EveryEmbeddedFileComesBackWhole) {
  auto session = test::openFixture("carve");
  RecordingMessageSink messages;
  Carver engine;
  const auto defaults = readSettingsFile(test::cliPath().parent_path() / "FileSetting.txt", 0, false, messages);
  ASSERT_GE(defaults.size(), 8u);
  engine.addSettings(defaults);
  const Volume volume = session->customVolume(2048, FileSystemKind::Unknown, session->facts().virtualSize - 2048 * 512);
  StandaloneJob job;
  ASSERT_TRUE(session->carve(volume, engine, job).completed());
  test::TempDir dir;
  int error = 0;
  const auto saved =
      writeCarvedFiles(session->viewOf(volume), engine.carvedFiles, OutputFolder::open(dir.path(), false, error), job);
  std::istringstream in(test::oracleText("carve", "embedded.txt"));
  size_t checked = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream l(line);
    std::string category, ext, sha;
    uint64_t offset = 0, length = 0;
    l >> category >> ext >> offset >> length >> sha;
    const auto it = std::find_if(saved.files.begin(), saved.files.end(), [&](const SavedFile& f) {
      const CarvedFile& c = engine.carvedFiles[static_cast<size_t>(&f - saved.files.data())];
      return c.position == offset && c.category == category;
    });
    ASSERT_NE(it, saved.files.end()) << ext << " at " << offset;
    EXPECT_EQ(it->sha256, sha) << ext << " at " << offset;
    EXPECT_EQ(test::sha256OfFile(dir / it->hostPath), sha);
    EXPECT_EQ(it->status, SaveStatus::Complete);
    ++checked;
  }
  EXPECT_EQ(checked, 7u);
}

}  // namespace
}  // namespace brindle
