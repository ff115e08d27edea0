// The record sweeps over volumes built record by record.
#include <gtest/gtest.h>

#include "browse/Walk.h"
#include "fs/ntfs/NtfsAdapter.h"
#include "fs/ntfs/NtfsParser.h"
#include "support/Engines.h"
#include "support/NtfsBuilder.h"

namespace brindle {
namespace {

using test::NtfsBuilder;

// A volume of `volumeBytes` (all of the disk when 0) at the start of a disk
// of `bytes`.
struct Swept {
  Swept(const NtfsBuilder& b, uint64_t bytes, bool zeroBoot, uint64_t volumeBytes = 0)
      : disk(b.build(bytes)), parser(test::viewOf(*disk, 0, volumeBytes ? volumeBytes : bytes)) {
    if (zeroBoot) std::fill_n(disk->bytes.begin(), 512, 0);
  }
  JobResult parse(ParseMode mode) {
    ParseSettings settings;
    settings.mode = mode;
    return parser.parse(settings, job);
  }
  std::vector<std::string> listing() {
    NtfsAdapter a(parser, "ROOT");
    std::vector<std::string> out;
    walk(a, a.root(), "/", true, [&](const Visit& v) { out.push_back(v.path); });
    return out;
  }
  std::unique_ptr<test::MemoryDisk> disk;
  RecordingProgressSink progress;
  StandaloneJob job{progress};
  NtfsParser parser;
};

TEST(DeepSweep, RecordsLinkByTheirOwnNumbersAndTheNewestCopyWins) {
  NtfsBuilder b;
  b.record(16).fileName(5, u"docs", 1, true);
  b.record(16).flags = 3;
  b.record(17).fileName(16, u"new-name.txt");
  b.record(17).lsn = 500;
  // Further on, in free space: an older copy of record 17, and a record
  // straddling the end of the first 10 MiB chunk.
  b.loose(6 << 20, 17).fileName(16, u"old-name.txt").lsn = 100;
  b.loose((10 << 20) - 512, 40).fileName(16, u"straddling.txt");
  Swept s(b, 12 << 20, false);
  ASSERT_TRUE(s.parse(ParseMode::Deep).completed());
  EXPECT_EQ(s.listing(), (std::vector<std::string>{"/docs", "/docs/new-name.txt", "/docs/straddling.txt", "/ORPHAN_ENTRY"}));
}

TEST(DeepSweep, RecordsWithoutNumbersAreGatheredInScanOrder) {
  NtfsBuilder b;
  const std::pair<uint32_t, std::pair<const char16_t*, bool>> found[] = {
      {20, {u"F1", false}}, {21, {u"D1", true}}, {22, {u"F2", false}}, {23, {u"D2", true}}, {24, {u"F3", false}}};
  for (const auto& [n, e] : found) {
    auto& r = b.record(n).fileName(999, e.first, 1, e.second);
    r.numbered = false;
  }
  Swept s(b, 4 << 20, false);
  ASSERT_TRUE(s.parse(ParseMode::Deep).completed());
  EXPECT_EQ(s.listing(), (std::vector<std::string>{"/ORPHAN_ENTRY", "/ORPHAN_ENTRY/D2", "/ORPHAN_ENTRY/D2/F3",
                                                   "/ORPHAN_ENTRY/D1", "/ORPHAN_ENTRY/D1/F2", "/ORPHAN_ENTRY/F1"}));
}

TEST(MftSweep, ZeroedBootSectorFindsTheMftByItsRecord) {
  NtfsBuilder b;
  b.record(1).fileName(5, u"$MFTMirr").nonResidentData({0x11, 0x01, NtfsBuilder::kMirrCluster, 0x00}, 4096, 0, 0);
  b.record(16).fileName(5, u"kept.txt");
  Swept s(b, 4 << 20, true);
  ASSERT_TRUE(s.parse(ParseMode::Standard).completed());
  EXPECT_EQ(s.parser.geometrySource(), NtfsParser::GeometrySource::None) << "no backup in this volume";
  EXPECT_EQ(s.parser.bytesPerCluster(), 4096u) << "from the $MFT's position and its first cluster";
  const auto d = s.job.diagnostics();
  EXPECT_NE(std::find_if(d.begin(), d.end(), [](const Diagnostic& x) { return x.text.find("sweep") != std::string::npos; }),
            d.end()) << "the diagnostics say how the MFT was found";
  EXPECT_EQ(s.listing(), (std::vector<std::string>{"/$MFTMirr", "/kept.txt", "/ORPHAN_ENTRY"}));
}

// A backup boot sector is taken for the geometry only when its cluster size
// is one a volume can have: a damaged one naming 8 GiB clusters would size
// every read of the MFT by it.
TEST(MftSweep, ABackupBootSectorWithAnImpossibleClusterSizeIsNotTaken) {
  NtfsBuilder b;
  b.record(1).fileName(5, u"$MFTMirr").nonResidentData({0x11, 0x01, NtfsBuilder::kMirrCluster, 0x00}, 4096, 0, 0);
  b.record(16).fileName(5, u"kept.txt");
  for (const auto& [spc, taken] : {std::pair<uint8_t, bool>{8, true}, {0xE8, false}}) {
    // The volume's size text says 4 MB: its backup is looked for from the
    // last sector of those on, in a disk that holds the whole window.
    Swept s(b, 5 << 20, false, 4 << 20);
    auto& bytes = s.disk->bytes;
    const uint64_t last = (4 << 20) / 512 - 1;
    std::copy_n(bytes.begin(), 512, bytes.begin() + static_cast<std::ptrdiff_t>(last * 512));
    bytes[last * 512 + 13] = spc;
    for (int i = 0; i < 8; ++i) bytes[last * 512 + 0x28 + i] = static_cast<uint8_t>(last >> (8 * i));
    std::fill_n(bytes.begin(), 512, 0);
    ASSERT_TRUE(s.parse(ParseMode::Standard).completed()) << int(spc);
    EXPECT_EQ(s.parser.geometrySource() == NtfsParser::GeometrySource::Backup, taken) << int(spc);
    EXPECT_EQ(s.parser.bytesPerCluster(), 4096u) << int(spc);
    EXPECT_EQ(s.listing(), (std::vector<std::string>{"/$MFTMirr", "/kept.txt", "/ORPHAN_ENTRY"})) << int(spc);
  }
}

TEST(Candidates, OneCopyOfTheMftAndAStopIsObeyed) {
  NtfsBuilder b;
  for (uint32_t n : {1u, 2u, 3u, 4u, 6u}) b.record(n).fileName(5, u"$Sys" + std::u16string(1, char16_t('0' + n)));
  b.record(1).fileName(5, u"$MFTMirr");
  b.record(7).fileName(5, u"$Boot");
  Swept s(b, 4 << 20, false);
  EXPECT_EQ(s.parser.candidates(3, s.job).entries, (std::vector<std::string>{"MFT_ENTRY:0"}));
  ParseSettings chosen;
  chosen.mode = ParseMode::Advanced;
  EXPECT_TRUE(s.parser.parse(chosen, s.job).completed());
  chosen.candidate = 1;
  Swept other(b, 4 << 20, false);
  EXPECT_TRUE(other.parser.parse(chosen, other.job).failed());

  // A Stop pressed before the search starts is never lost: nothing is found,
  // the parse says it was stopped, and the flag stays as the caller left it.
  Swept stopped(b, 4 << 20, false);
  stopped.job.requestStop();
  EXPECT_TRUE(stopped.parser.candidates(3, stopped.job).entries.empty());
  ParseSettings advanced;
  advanced.mode = ParseMode::Advanced;
  EXPECT_TRUE(stopped.parser.parse(advanced, stopped.job).stopped());
  EXPECT_TRUE(stopped.job.stopSeen());

  // A volume past the disk's end has nothing to find.
  auto disk = b.build(4 << 20);
  NtfsParser beyond(test::viewOf(*disk, 8 << 20, 1 << 20));
  StandaloneJob job;
  EXPECT_TRUE(beyond.candidates(3, job).entries.empty());
}

// A parse stopped part-way returns Stopped with the records it had read.
TEST(DeepSweep, AStoppedSweepReturnsWhatItFound) {
  NtfsBuilder b;
  b.record(16).fileName(5, u"early.txt");
  b.loose(11 << 20, 40).fileName(5, u"late.txt");
  Swept s(b, 24 << 20, false);
  // The stop comes with the sweep's first progress past the first chunk.
  class StopLater final : public RecordingProgressSink {
   public:
    explicit StopLater(StandaloneJob*& job) : job_(job) {}
    void setPosition(int64_t position) override {
      RecordingProgressSink::setPosition(position);
      if (position >= (10 << 20) && job_) job_->requestStop();
    }

   private:
    StandaloneJob*& job_;
  };
  StandaloneJob* self = nullptr;
  StopLater progress(self);
  StandaloneJob job(progress);
  self = &job;
  ParseSettings deep;
  deep.mode = ParseMode::Deep;
  EXPECT_TRUE(s.parser.parse(deep, job).stopped());
  NtfsAdapter a(s.parser, "ROOT");
  std::vector<std::string> out;
  walk(a, a.root(), "/", true, [&](const Visit& v) { out.push_back(v.path); });
  EXPECT_NE(std::find(out.begin(), out.end(), "/early.txt"), out.end());
  EXPECT_EQ(std::find(out.begin(), out.end(), "/late.txt"), out.end());
}

}  // namespace
}  // namespace brindle
