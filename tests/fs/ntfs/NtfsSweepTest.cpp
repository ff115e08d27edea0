// The record sweeps over volumes built record by record.
#include <gtest/gtest.h>

#include "browse/NtfsAdapter.h"
#include "browse/Walk.h"
#include "fs/ntfs/ntfs.h"
#include "support/NtfsBuilder.h"

namespace brindle {
namespace {

using test::NtfsBuilder;

struct Swept {
  Swept(const NtfsBuilder& b, uint64_t bytes, bool zeroBoot) : disk(b.build(bytes)), parser(progress, tree, stop) {
    if (zeroBoot) std::fill_n(disk->bytes.begin(), 512, 0);
    parser.volume.sizeText = std::to_string(bytes >> 20);
    parser.attachReader(*disk);
    parser.readBootSector();
  }
  std::vector<std::string> listing() {
    NtfsAdapter a(parser);
    std::vector<std::string> out;
    walk(a, a.root(), "/", true, [&](const Visit& v) { out.push_back(v.path); });
    return out;
  }
  std::unique_ptr<test::MemoryDisk> disk;
  RecordingProgressSink progress;
  NullTreeSink tree;
  StopFlag stop{false};
  ntfs parser;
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
  s.parser.sweepAllRecords();
  s.parser.buildEntryTree();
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
  s.parser.sweepAllRecords();
  s.parser.buildEntryTree();
  EXPECT_EQ(s.listing(), (std::vector<std::string>{"/ORPHAN_ENTRY", "/ORPHAN_ENTRY/D2", "/ORPHAN_ENTRY/D2/F3",
                                                   "/ORPHAN_ENTRY/D1", "/ORPHAN_ENTRY/D1/F2", "/ORPHAN_ENTRY/F1"}));
}

TEST(MftSweep, ZeroedBootSectorFindsTheMftByItsRecord) {
  NtfsBuilder b;
  b.record(1).fileName(5, u"$MFTMirr").nonResidentData({0x11, 0x01, NtfsBuilder::kMirrCluster, 0x00}, 4096, 0, 0);
  b.record(16).fileName(5, u"kept.txt");
  Swept s(b, 4 << 20, true);
  EXPECT_EQ(s.parser.geometrySource(), ntfs::GeometrySource::None) << "no backup in this volume";
  ASSERT_TRUE(s.parser.locateMft());
  EXPECT_EQ(s.parser.bytesPerCluster, 4096u) << "from the $MFT's position and its first cluster";
  s.parser.readMftByRuns();
  s.parser.buildEntryTree();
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
    Swept s(b, 5 << 20, false);
    s.parser.volume.sizeText = "4";
    auto& bytes = s.disk->bytes;
    const uint64_t last = (4 << 20) / 512 - 1;
    std::copy_n(bytes.begin(), 512, bytes.begin() + static_cast<std::ptrdiff_t>(last * 512));
    bytes[last * 512 + 13] = spc;
    for (int i = 0; i < 8; ++i) bytes[last * 512 + 0x28 + i] = static_cast<uint8_t>(last >> (8 * i));
    std::fill_n(bytes.begin(), 512, 0);
    s.parser.readBootSector();
    EXPECT_EQ(s.parser.geometrySource() == ntfs::GeometrySource::Backup, taken) << int(spc);
    ASSERT_TRUE(s.parser.locateMft()) << int(spc);
    EXPECT_EQ(s.parser.bytesPerCluster, 4096u) << int(spc);
    s.parser.readMftByRuns();
    s.parser.buildEntryTree();
    EXPECT_EQ(s.listing(), (std::vector<std::string>{"/$MFTMirr", "/kept.txt", "/ORPHAN_ENTRY"})) << int(spc);
  }
}

TEST(Candidates, OneCopyOfTheMftAndAStopIsCleared) {
  NtfsBuilder b;
  for (uint32_t n : {1u, 2u, 3u, 4u, 6u}) b.record(n).fileName(5, u"$Sys" + std::u16string(1, char16_t('0' + n)));
  b.record(1).fileName(5, u"$MFTMirr");
  b.record(7).fileName(5, u"$Boot");
  Swept s(b, 4 << 20, false);
  EXPECT_EQ(s.parser.sweepMftCandidates(3), 1);
  ASSERT_TRUE(s.parser.useMftCandidate(0));
  EXPECT_FALSE(s.parser.useMftCandidate(1));

  Swept stopped(b, 4 << 20, false);
  stopped.stop = true;
  EXPECT_EQ(stopped.parser.sweepMftCandidates(3), 0);
  EXPECT_FALSE(stopped.stop.load()) << "the sweep clears the Stop it obeyed";

  Swept empty(b, 4 << 20, false);
  empty.parser.volume.sizeText = "0";
  EXPECT_EQ(empty.parser.sweepMftCandidates(3), 0);
}

}  // namespace
}  // namespace brindle
