// HFS+ decoders on hand-made bytes: the volume header, B-tree nodes, catalog
// leaf records (folders, files, threads) and extents-overflow records.
#include <gtest/gtest.h>

#include "fs/hfsplus/HfsPlusParser.h"
#include "fs/hfsplus/HfsDecode.h"
#include "support/HfsBuilder.h"

namespace brindle {
namespace {

using namespace test::hfsb;

// The header is decoded from the 512 bytes at offset 1024, where writeHeader puts it. The catalog
// fork built with 3 * 8192 bytes over extents of 2 and 1 blocks reports 3 total blocks, and its
// second extent {40, 1} lands in extents[1]. A span of only 300 bytes is too short and gives no
// header.
TEST(HfsDecode, VolumeHeaderFieldsAreBigEndian) {
  HfsImage v(8192, 64);
  v.writeHeader(makeFork(8192, {{3, 1}}), makeFork(3 * 8192, {{10, 2}, {40, 1}}));
  const auto h = hfs::decodeVolumeHeader(std::span(v.bytes).subspan(1024, 512));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->signature, 0x482B);
  EXPECT_EQ(h->blockSize, 8192u);
  EXPECT_EQ(h->totalBlocks, 64u);
  EXPECT_EQ(h->extentsFile.logicalSize, 8192u);
  EXPECT_EQ(h->extentsFile.extents[0], (hfs::Extent{3, 1}));
  EXPECT_EQ(h->catalogFile.totalBlocks, 3u);
  EXPECT_EQ(h->catalogFile.extents[1], (hfs::Extent{40, 1}));
  EXPECT_FALSE(hfs::decodeVolumeHeader(std::span(v.bytes).subspan(1024, 300)));
}

// Block sizes from 512 through 65536 pass, while 0, 256, 3000 and 131072 fail. Node sizes pass
// from 512 through 32768, while 1000 and 65536 fail, so the node limit sits below the block limit.
TEST(HfsDecode, BlockAndNodeSizes) {
  for (uint32_t ok : {512u, 4096u, 8192u, 65536u}) EXPECT_TRUE(hfs::validBlockSize(ok)) << ok;
  for (uint32_t bad : {0u, 256u, 3000u, 131072u}) EXPECT_FALSE(hfs::validBlockSize(bad)) << bad;
  for (uint32_t ok : {512u, 4096u, 32768u}) EXPECT_TRUE(hfs::validNodeSize(ok)) << ok;
  for (uint32_t bad : {0u, 1000u, 65536u}) EXPECT_FALSE(hfs::validNodeSize(bad)) << bad;
}

// The expectations show headerNode's arguments as node size, total nodes, first leaf, last leaf,
// root and depth. A descriptor kind of 1 marks the header node, which holds 3 records.
TEST(HfsDecode, HeaderNode) {
  const Bytes n = headerNode(4096, 37, 5, 9, 2, 3);
  const auto d = hfs::decodeNodeDescriptor(n);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->kind, 1);
  EXPECT_EQ(d->numRecords, 3);
  const auto h = hfs::decodeHeaderRecord(n);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->nodeSize, 4096);
  EXPECT_EQ(h->totalNodes, 37u);
  EXPECT_EQ(h->firstLeafNode, 5u);
  EXPECT_EQ(h->lastLeafNode, 9u);
  EXPECT_EQ(h->rootNode, 2u);
  EXPECT_EQ(h->treeDepth, 3);
}

// A descriptor kind of -1 marks a leaf, and fLink 12 names the next leaf in the chain. The first
// record sits at 14, just past the 14-byte node descriptor. Thread records decode to nothing, so
// only folder and file records come back from decodeCatalogRecord.
TEST(HfsDecode, CatalogLeafNodeWithFoldersFilesAndThreads) {
  Dates d{100, 200, 300, 400, 500};
  const hfs::Fork data = makeFork(5000, {{77, 2}, {90, 1}});
  const Bytes n = node(4096, -1, 1, 12,
                       {threadRecord(3, 16, 2, u"Docs"), folderRecord(2, u"Docs", 16, d, 040755),
                        fileRecord(16, u"r\u00e9sum\u00e9.txt", 17, data, d, 0100644), threadRecord(4, 17, 16, u"x")});
  const auto desc = hfs::decodeNodeDescriptor(n);
  ASSERT_TRUE(desc);
  EXPECT_EQ(desc->kind, -1);
  EXPECT_EQ(desc->fLink, 12u);
  const auto offsets = hfs::recordOffsets(n, desc->numRecords);
  ASSERT_EQ(offsets.size(), 4u);
  EXPECT_EQ(offsets[0], 14);

  EXPECT_FALSE(hfs::decodeCatalogRecord(n, offsets[0]));  // folder thread
  EXPECT_FALSE(hfs::decodeCatalogRecord(n, offsets[3]));  // file thread

  const auto folder = hfs::decodeCatalogRecord(n, offsets[1]);
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->recordType, 1);
  EXPECT_EQ(folder->id, 16u);
  EXPECT_EQ(folder->parentId, 2u);
  EXPECT_EQ(folder->name, u"Docs");

  const auto file = hfs::decodeCatalogRecord(n, offsets[2]);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->recordType, 2);
  EXPECT_EQ(file->id, 17u);
  EXPECT_EQ(file->parentId, 16u);
  // The accented name checks that UTF-16 names pass through unchanged.
  EXPECT_EQ(file->name, u"r\u00e9sum\u00e9.txt");
  EXPECT_EQ(file->createDate, 100u);
  EXPECT_EQ(file->contentModDate, 200u);
  EXPECT_EQ(file->attributeModDate, 300u);
  EXPECT_EQ(file->accessDate, 400u);
  EXPECT_EQ(file->backupDate, 500u);
  // The fileRecord call passes no owner or group, so 501 and 20 come from the builder's defaults.
  EXPECT_EQ(file->ownerId, 501u);
  EXPECT_EQ(file->groupId, 20u);
  EXPECT_EQ(file->fileMode, 0100644);
  EXPECT_EQ(file->dataFork.logicalSize, 5000u);
  // The data fork's 3 total blocks are the 2 + 1 blocks of its extents.
  EXPECT_EQ(file->dataFork.totalBlocks, 3u);
  EXPECT_EQ(file->dataFork.extents[1], (hfs::Extent{90, 1}));
}

TEST(HfsDecode, CatalogRecordsThatAreDropped) {
  const std::u16string longName(256, u'a');
  struct Case {
    const char* what;
    Bytes record;
  } cases[] = {
      {"256-character name", folderRecord(2, longName, 30)},
      {"empty name", folderRecord(2, u"", 31)},
      {"folder ID 0", folderRecord(2, u"zero", 0)},
      {"unknown record type", [] {
         Bytes r = folderRecord(2, u"odd", 32);
         // The byte after the key is the low byte of the big-endian record type, so this sets the
         // type to 9, which is neither folder nor file.
         r[catalogKey(2, u"odd").size() + 1] = 9;
         return r;
       }()},
  };
  // Each bad record is copied to offset 14 of an all-zero 8192-byte buffer, so the decoder sees it
  // exactly where a node's first record would be.
  for (const Case& c : cases) {
    Bytes n(8192, 0);
    std::copy(c.record.begin(), c.record.end(), n.begin() + 14);
    EXPECT_FALSE(hfs::decodeCatalogRecord(n, 14)) << c.what;
  }
  // A 255-character name is kept.
  const Bytes n = node(4096, -1, 1, 0, {folderRecord(2, std::u16string(255, u'b'), 33)});
  ASSERT_TRUE(hfs::decodeCatalogRecord(n, 14));
  EXPECT_EQ(hfs::decodeCatalogRecord(n, 14)->name.size(), 255u);
  // A record cut by the node's end is not read past it.
  const Bytes file = fileRecord(2, u"cut", 34, makeFork(1, {{5, 1}}));
  Bytes small(512, 0);
  // Only the first 212 bytes of the record fit between offset 300 and the end of the 512-byte
  // node, leaving its fork data outside the buffer.
  std::copy_n(file.begin(), small.size() - 300, small.begin() + 300);  // its fork lies past the end
  EXPECT_FALSE(hfs::decodeCatalogRecord(small, 300));
}

TEST(HfsDecode, RecordOffsetsOutsideTheNodeAreDropped) {
  Bytes n = node(512, -1, 1, 0, {folderRecord(2, u"a", 20), folderRecord(2, u"b", 21)});
  // The offset table runs backward from the node's end, with record 0 in the last two bytes and
  // record 1 at 512 - 4. The value 600 points outside the node, so that offset is dropped and
  // record 0's offset survives.
  putBe16(n, 512 - 4, 600);  // record 1 points past the node
  const auto offsets = hfs::recordOffsets(n, 2);
  ASSERT_EQ(offsets.size(), 1u);
  EXPECT_EQ(offsets[0], 14);
  // A count far above what the node can hold reads no more than fits.
  EXPECT_LE(hfs::recordOffsets(n, 60000).size(), (512u - 14) / 2);
}

TEST(HfsDecode, ExtentsOverflowNode) {
  hfs::ExtentRecord data{}, rsrc{};
  data[0] = {100, 4};
  data[1] = {200, 4};
  rsrc[0] = {300, 8};
  // Both records belong to file 25 at start block 8. Fork type 0x00 is the data fork and 0xFF the
  // resource fork.
  const Bytes n = node(512, -1, 1, 0, {extentRecord(0x00, 25, 8, data), extentRecord(0xFF, 25, 8, rsrc)});
  const auto offsets = hfs::recordOffsets(n, 2);
  ASSERT_EQ(offsets.size(), 2u);
  const auto a = hfs::decodeExtentRecord(n, offsets[0]);
  const auto b = hfs::decodeExtentRecord(n, offsets[1]);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->forkType, 0x00);
  EXPECT_EQ(a->fileId, 25u);
  EXPECT_EQ(a->startBlock, 8u);
  EXPECT_EQ(a->extents[1], (hfs::Extent{200, 4}));
  EXPECT_EQ(b->forkType, 0xFF);
  EXPECT_EQ(b->extents[0], (hfs::Extent{300, 8}));
}

TEST(HfsDecode, SweepLeafTest) {
  const Bytes leaf = node(4096, -1, 1, 0, {folderRecord(2, u"a", 20)});
  EXPECT_TRUE(hfs::looksLikeSweptLeaf(leaf));
  struct Case {
    const char* what;
    size_t at;
    uint8_t value;
  } cases[] = {{"index node", 8, 0x00}, {"height 0", 9, 0}, {"first record not at 14", 4095, 0x10},
               {"no records", 11, 0}};
  // Byte 8 is the node kind and byte 9 the height. Bytes 10 and 11 hold the record count. The last
  // two bytes hold the first record's offset, so writing 0x10 turns 14 into 16.
  for (const Case& c : cases) {
    Bytes n = leaf;
    n[c.at] = c.value;
    EXPECT_FALSE(hfs::looksLikeSweptLeaf(n)) << c.what;
  }
  Bytes many = leaf;
  // A count of 1000 is more records than a 4096-byte node can index, so the node is not taken as a
  // leaf.
  putBe16(many, 10, 1000);
  EXPECT_FALSE(hfs::looksLikeSweptLeaf(many));
}

TEST(HfsTexts, PermissionTextInItsOrder) {
  // Set bits add pieces in a fixed order of their own, not the rwx order. Mode 0 gives empty text.
  EXPECT_EQ(HfsPlusParser::permissionText(0644), "-Owner:W-Owner:R-OR-GR");
  EXPECT_EQ(HfsPlusParser::permissionText(0755), "-Owner:X-Owner:W-Owner:R-OX-OR-GX-GR");
  EXPECT_EQ(HfsPlusParser::permissionText(0), "");
}

TEST(HfsTexts, DatesAreSecondsSince1904Utc) {
  // 2082844800 seconds separate 1904-01-01 from 1970-01-01. So HFS time 0 maps to -2082844800 Unix
  // seconds, and adding that offset to 1709294400 maps back to 1709294400.
  EXPECT_EQ(HfsPlusParser::hfsTime(0)->seconds, -2082844800);
  // 2024-03-01 12:00:00 UTC
  EXPECT_EQ(HfsPlusParser::hfsTime(1709294400u + 2082844800u)->seconds, 1709294400);
  EXPECT_EQ(toIsoUtc(*HfsPlusParser::hfsTime(0)), "1904-01-01T00:00:00Z");
}

}  // namespace
}  // namespace brindle
