// The MFT walk and the entry tree over volumes built record by record.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "browse/Walk.h"
#include "fs/ntfs/NtfsAdapter.h"
#include "fs/ntfs/NtfsParser.h"
#include "support/Engines.h"
#include "support/NtfsBuilder.h"

namespace brindle {
namespace {

using test::NtfsBuilder;

// The MFT's records on the disk NtfsBuilder writes.
uint64_t recordAt(uint32_t number) { return NtfsBuilder::kMftCluster * NtfsBuilder::kCluster + uint64_t{number} * 1024; }

struct Parsed {
  // `damage` changes the built disk before the parse.
  explicit Parsed(const NtfsBuilder& b, uint64_t bytes = 4 << 20,
                  const std::function<void(test::MemoryDisk&)>& damage = nullptr)
      : disk(b.build(bytes)), parser(test::viewOf(*disk, 0, 4 << 20)) {
    if (damage) damage(*disk);
    StandaloneJob job(progress);
    result = parser.parse(ParseSettings{}, job);
    diagnostics = job.diagnostics();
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
  std::vector<Diagnostic> diagnostics;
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

// Record 0 where the boot sector says holds nothing and the mirror's copy is
// zeroed: the record itself is still in its place, and a sweep finds it.
TEST(NtfsMft, NeitherTheBootSectorNorTheMirrorLeadsToTheMftButASweepDoes) {
  NtfsBuilder b;
  b.record(16).fileName(5, u"kept.txt");
  auto disk = b.build();
  disk->put64(48, 200);  // the MFT's cluster: zeros there
  std::fill_n(disk->bytes.begin() + NtfsBuilder::kMirrCluster * NtfsBuilder::kCluster, 1024, 0);
  NtfsParser parser(test::viewOf(*disk));
  StandaloneJob job;
  ASSERT_TRUE(parser.parse(ParseSettings{}, job).completed());
  EXPECT_TRUE(parser.mftLocated());
  NtfsAdapter a(parser, "ROOT");
  EXPECT_TRUE(resolvePath(a, "/kept.txt"));
  const auto d = job.diagnostics();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_NE(d[0].text.find("sweep"), std::string::npos) << d[0].text;
  EXPECT_NE(d[0].text.find("at byte 16384 "), std::string::npos) << d[0].text;
}

// Where a file's $FILE_NAME says its folder is, as long as that record
// still answers to the reference: a folder in use carries the sequence
// number the reference names; a freed one carries it raised by one, as
// freeing raised it. Anything else held the number since: ORPHAN_ENTRY.
TEST(NtfsTree, AParentMustAnswerToTheReferencesSequenceNumber) {
  struct Case {
    const char* what;
    uint16_t folderFlags, folderSequence;
    uint16_t fileFlags, reference;
    bool inFolder;
  } cases[] = {
      {"a folder in use with the number named", 3, 7, 0, 7, true},
      {"a folder in use with another number: its record was taken again", 3, 8, 0, 7, false},
      {"a file in use whose folder record was taken again", 3, 8, 1, 7, false},
      {"a folder freed after the file: its number raised once", 2, 8, 0, 7, true},
      {"a freed folder whose number was not raised", 2, 7, 0, 7, false},
      {"a freed folder raised twice: taken and freed again", 2, 9, 0, 7, false},
      {"a freed folder raised past 0xFFFF, to 1", 2, 1, 0, 0xFFFF, true},
      {"a freed folder and a reference of 0", 2, 0, 0, 0, true},
  };
  for (const Case& c : cases) {
    NtfsBuilder b;
    b.record(16).fileName(5, u"dir", 1, true);
    b.record(16).flags = c.folderFlags;
    b.record(17).fileName(16, u"f.txt").patchLast(24 + 6, c.reference, 2);  // the reference's top 16 bits
    b.record(17).flags = c.fileFlags;
    Parsed p(b, 4 << 20, [&](test::MemoryDisk& d) { d.put16(recordAt(16) + 16, c.folderSequence); });
    const std::string dir = std::string("/dir") + (c.folderFlags & 1 ? "" : "*");
    const std::string file = std::string("f.txt") + (c.fileFlags & 1 ? "" : "*");
    const std::vector<std::string> want =
        c.inFolder ? std::vector<std::string>{dir, "/dir/" + file, "/ORPHAN_ENTRY"}
                   : std::vector<std::string>{dir, "/ORPHAN_ENTRY", "/ORPHAN_ENTRY/" + file};
    EXPECT_EQ(p.listing(), want) << c.what;
  }
}

// Record 5 zeroed, without a name, or not a folder: the entries that name
// it as their parent still make the top level, under a root made for them,
// and the orphans are still under ORPHAN_ENTRY.
TEST(NtfsTree, WithoutTheRootRecordTheTreeStands) {
  struct Case {
    const char* what;
    std::function<void(NtfsBuilder&)> root;
    bool zeroed;
  } cases[] = {
      {"zeroed", [](NtfsBuilder&) {}, true},
      {"without a $FILE_NAME", [](NtfsBuilder& b) { b.record(5) = NtfsBuilder::Record{}; }, false},
      {"a file", [](NtfsBuilder& b) { b.record(5) = NtfsBuilder::Record{}; b.record(5).fileName(5, u".", 3, false); }, false},
  };
  for (const Case& c : cases) {
    NtfsBuilder b;
    c.root(b);
    b.record(16).fileName(5, u"docs", 1, true);
    b.record(17).fileName(16, u"a.txt");
    b.record(18).fileName(5, u"top.txt");
    b.record(19).fileName(900, u"lost.txt");
    b.record(20).fileName(5, u"gone.txt");
    b.record(20).flags = 0;
    Parsed p(b, 4 << 20, [&](test::MemoryDisk& d) {
      if (c.zeroed) std::fill_n(d.bytes.begin() + static_cast<long>(recordAt(5)), 1024, 0);
    });
    ASSERT_TRUE(p.located) << c.what;
    EXPECT_EQ(p.listing(), (std::vector<std::string>{"/docs", "/docs/a.txt", "/top.txt", "/gone.txt*", "/ORPHAN_ENTRY",
                                                     "/ORPHAN_ENTRY/lost.txt"}))
        << c.what;
    EXPECT_TRUE(p.parser.rootMade()) << c.what;
    EXPECT_NE(p.parser.rootIndex(), 5) << c.what;
    EXPECT_TRUE(std::any_of(p.diagnostics.begin(), p.diagnostics.end(),
                            [](const Diagnostic& d) { return d.text.find("root") != std::string::npos; }))
        << c.what;
  }
}

// Every named record is reachable from the root: one whose parent record
// comes later and is a file, folders that name each other (the loop is cut
// where it closes), a folder that names itself, and one whose parent is an
// extension record all go to ORPHAN_ENTRY, with what hangs under them.
TEST(NtfsTree, EveryNamedRecordIsReachable) {
  NtfsBuilder b;
  b.record(16).fileName(5, u"docs", 1, true);
  b.record(19).fileName(40, u"later.txt");
  b.record(20).fileName(21, u"x", 1, true);
  b.record(21).fileName(20, u"y", 1, true);
  b.record(22).fileName(21, u"inside.txt");
  b.record(23).fileName(23, u"self", 1, true);
  b.record(24).fileName(30, u"under-an-extension.txt");
  b.record(30).base = 16;
  b.record(30).nonResidentData({0x11, 0x01, 0x40, 0x00}, 100, 0, 0);
  b.record(40).fileName(5, u"not-a-folder.txt");
  Parsed p(b);
  EXPECT_EQ(p.listing(), (std::vector<std::string>{"/docs", "/not-a-folder.txt", "/ORPHAN_ENTRY",
                                                   "/ORPHAN_ENTRY/under-an-extension.txt", "/ORPHAN_ENTRY/self",
                                                   "/ORPHAN_ENTRY/x", "/ORPHAN_ENTRY/x/y", "/ORPHAN_ENTRY/x/y/inside.txt",
                                                   "/ORPHAN_ENTRY/later.txt"}));
}

}  // namespace
}  // namespace brindle
