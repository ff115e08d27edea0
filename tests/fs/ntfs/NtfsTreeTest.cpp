// The MFT walk and the entry tree over volumes built record by record.
#include <gtest/gtest.h>

#include "browse/Walk.h"
#include "fs/ntfs/NtfsAdapter.h"
#include "fs/ntfs/NtfsParser.h"
#include "support/Engines.h"
#include "support/NtfsBuilder.h"

namespace brindle {
namespace {

using test::NtfsBuilder;

struct Parsed {
  explicit Parsed(const NtfsBuilder& b, uint64_t bytes = 4 << 20)
      : disk(b.build(bytes)), parser(test::viewOf(*disk, 0, 4 << 20)) {
    StandaloneJob job(progress);
    result = parser.parse(ParseSettings{}, job);
    located = !result.failed();
  }
  // "path" per entry, depth first, "*" after deleted ones.
  std::vector<std::string> listing() {
    NtfsAdapter a(parser, "ROOT");
    std::vector<std::string> out;
    walk(a, a.root(), "/", true, [&](const Visit& v) { out.push_back(v.path + (a.isDeleted(v.entry) ? "*" : "")); });
    return out;
  }
  int64_t find(const std::string& path) {
    NtfsAdapter a(parser, "ROOT");
    auto e = resolvePath(a, path);
    return e ? e->id : -1;
  }
  std::unique_ptr<test::MemoryDisk> disk;
  RecordingProgressSink progress;
  NtfsParser parser;
  JobResult result;
  bool located = false;
};

TEST(NtfsTree, FoldersFilesDeletedAndOrphans) {
  NtfsBuilder b;
  b.record(16).fileName(5, u"docs", 1, true);
  b.record(16).flags = 3;
  b.record(17).fileName(16, u"a.txt");
  b.record(18).fileName(16, u"gone.txt");
  b.record(18).flags = 0;                    // deleted
  b.record(19).fileName(40, u"later.txt");   // its folder's record comes later
  b.record(20).fileName(17, u"under-a-file.txt");  // parent parsed and not a folder
  b.record(21).fileName(900, u"lost1.txt");  // parent beyond the table
  b.record(22).fileName(901, u"lost2.txt");
  b.record(40).fileName(5, u"late-folder", 1, true);
  Parsed p(b);
  ASSERT_TRUE(p.located);
  const std::vector<std::string> expected = {
      "/docs",         "/docs/a.txt",     "/docs/gone.txt*",         "/late-folder", "/late-folder/later.txt",
      "/ORPHAN_ENTRY", "/ORPHAN_ENTRY/lost2.txt", "/ORPHAN_ENTRY/lost1.txt", "/ORPHAN_ENTRY/under-a-file.txt"};
  EXPECT_EQ(p.listing(), expected) << "record 0 and the root are never listed; orphans in reverse order";
  EXPECT_EQ(p.parser.rootIndex(), 5);
  // The top level: the root's children, ORPHAN_ENTRY last.
  NtfsAdapter a(p.parser, "ROOT");
  const auto top = a.children(a.root());
  ASSERT_GE(top.size(), 3u);
  EXPECT_EQ(a.name(top.front()), "docs");
  EXPECT_EQ(a.name(top.back()), "ORPHAN_ENTRY");
}

TEST(NtfsTree, Win32NameWinsOverTheDosNameInEitherOrder) {
  NtfsBuilder b;
  b.record(16).fileName(5, u"LONGNA~1.TXT", 2).fileName(5, u"long name.txt", 1);
  b.record(17).fileName(5, u"other long name.txt", 1).fileName(5, u"OTHERL~1.TXT", 2);
  b.record(18).fileName(5, u"POSIX.TXT", 2).fileName(5, u"posix name", 0);
  Parsed p(b);
  EXPECT_EQ(p.listing(), (std::vector<std::string>{"/long name.txt", "/other long name.txt", "/posix name",
                                                   "/ORPHAN_ENTRY"}));
}

TEST(NtfsTree, ParentComesFromTheFirstFileName) {
  NtfsBuilder b;
  b.record(16).fileName(5, u"d1", 1, true);
  b.record(17).fileName(16, u"X~1", 2).fileName(5, u"x-long", 1);
  Parsed p(b);
  EXPECT_EQ(p.listing(), (std::vector<std::string>{"/d1", "/d1/x-long", "/ORPHAN_ENTRY"}));
}

TEST(NtfsTree, AFullLengthNameIsKept) {
  NtfsBuilder b;
  const std::u16string longest(255, u'n');
  b.record(16).fileName(5, longest);
  Parsed p(b);
  EXPECT_EQ(p.listing().front(), "/" + std::string(255, 'n'));
}

TEST(NtfsTree, LargeFolderKeepsRecordOrder) {
  constexpr uint32_t kFiles = 3000;
  NtfsBuilder b(kFiles + 32);
  b.record(16).fileName(5, u"big", 1, true);
  for (uint32_t i = 0; i < kFiles; ++i) {
    const std::string n = "f" + std::to_string(i);
    b.record(17 + i).fileName(16, std::u16string(n.begin(), n.end()));
  }
  Parsed p(b, 8 << 20);
  NtfsAdapter a(p.parser, "ROOT");
  const auto kids = a.children({16});
  ASSERT_EQ(kids.size(), kFiles);
  for (uint32_t i = 0; i < kFiles; ++i) ASSERT_EQ(a.name(kids[i]), "f" + std::to_string(i));
}

// A fragmented file keeps its name or data in extension records.
TEST(NtfsTree, ExtensionRecordsAreNotEntries) {
  NtfsBuilder b;
  b.record(16)
      .standardInformation(1, 2, 3)
      .attributeList({{0x30, 30}, {0x80, 31, 0}, {0x80, 32, 16}});
  b.record(30).base = 16;
  b.record(30).fileName(5, u"fragmented.bin");
  b.record(31).base = 16;
  b.record(31).nonResidentData({0x11, 0x10, 0x40, 0x00}, 100000, 0, 15);
  b.record(32).base = 16;
  b.record(32).nonResidentData({0x11, 0x10, 0x60, 0x00}, 100000, 16, 31);
  Parsed p(b);
  EXPECT_EQ(p.listing(), (std::vector<std::string>{"/fragmented.bin", "/ORPHAN_ENTRY"}));
  EXPECT_EQ(p.parser.entryDataSize(p.find("/fragmented.bin")), 100000u)
      << "the real size of the $DATA at VCN 0, not clusters times cluster size";
}

TEST(NtfsTree, OnlyTheUnnamedStreamIsTheData) {
  NtfsBuilder b;
  b.record(16).fileName(5, u"downloaded.exe").residentData("[ZoneTransfer]", u"Zone.Identifier").residentData("0123456789");
  b.record(17).fileName(5, u"big.bin").residentData("xx", u"meta").nonResidentData({0x11, 0x02, 0x40, 0x00}, 6000, 0, 1);
  Parsed p(b);
  EXPECT_EQ(p.parser.entryDataSize(p.find("/downloaded.exe")), 10u);
  EXPECT_EQ(p.parser.sizeText(p.find("/big.bin")), "5.86 KB");
  const auto info = p.parser.dataAttributeInfo(p.parser.readEntryRecord(17));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->residency, 'N');
  EXPECT_EQ(info->realSize, 6000u);
  EXPECT_EQ(p.parser.attributeRuns(p.parser.entries()[17].recordOffset, 0x80), (std::vector<DataRun>{{0x40, 2}}));
}

TEST(NtfsTree, BrokenFileNamesAreNotTaken) {
  NtfsBuilder b;
  // A $FILE_NAME whose name length runs past its value.
  std::vector<uint8_t> broken(24 + 72, 0);
  broken[0] = 0x30;
  broken[4] = static_cast<uint8_t>(broken.size());
  broken[16] = 70;  // value length
  broken[20] = 24;  // value offset
  broken[24 + 64] = 40;  // 40 characters do not fit in 70 bytes
  b.record(16).raw(broken);
  b.record(17).fileName(5, u"fine.txt");
  Parsed p(b);
  EXPECT_EQ(p.listing(), (std::vector<std::string>{"/fine.txt", "/ORPHAN_ENTRY"}));
}

TEST(NtfsMft, RecordSizeComesFromTheBootSector) {
  NtfsBuilder b(16, 4096);
  b.clustersPerRecordByte = -12;
  b.record(7).fileName(5, u"seven.txt");
  Parsed p(b);
  EXPECT_EQ(p.parser.recordSize(), 4096u);
  EXPECT_EQ(p.listing(), (std::vector<std::string>{"/seven.txt", "/ORPHAN_ENTRY"}));
}

TEST(NtfsMft, DamagedRecordZeroFallsBackToTheMirror) {
  NtfsBuilder b;
  b.record(16).fileName(5, u"kept.txt");
  auto disk = b.build();
  std::fill_n(disk->bytes.begin() + NtfsBuilder::kMftCluster * NtfsBuilder::kCluster, 1024, 0);
  NtfsParser parser(test::viewOf(*disk));
  StandaloneJob job;
  ASSERT_TRUE(parser.parse(ParseSettings{}, job).completed());
  NtfsAdapter a(parser, "ROOT");
  EXPECT_TRUE(resolvePath(a, "/kept.txt"));
  EXPECT_FALSE(job.diagnostics().empty()) << "the mirror's part is said";
}

TEST(NtfsMft, NoRunListAnywhereIsAFailure) {
  NtfsBuilder b;
  auto disk = b.build();
  std::fill_n(disk->bytes.begin() + NtfsBuilder::kMftCluster * NtfsBuilder::kCluster, 1024, 0);
  std::fill_n(disk->bytes.begin() + NtfsBuilder::kMirrCluster * NtfsBuilder::kCluster, 1024, 0);
  NtfsParser parser(test::viewOf(*disk));
  StandaloneJob job;
  EXPECT_TRUE(parser.parse(ParseSettings{}, job).failed());
  EXPECT_FALSE(parser.mftLocated());
}

}  // namespace
}  // namespace brindle
