// ext2/3/4 decoders on hand-made bytes: superblock geometry, 64-byte group
// descriptors, inodes and their times, extent nodes, block maps and extent
// trees with holes, directory blocks, names and permission letters.
#include <gtest/gtest.h>

#include <map>

#include "fs/ext/ExtBlocks.h"
#include "fs/ext/ExtDecode.h"

namespace brindle::extfs {

void PrintTo(const BlockRun& r, std::ostream* o) {
  *o << "{" << r.logical << " -> " << r.physical << " x" << r.count << (r.unwritten ? " unwritten" : "") << "}";
}

namespace {

void put(std::vector<uint8_t>& b, size_t at, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}

struct SbFields {
  uint32_t inodes = 2048, blocksLo = 8192, firstData = 0, logBlock = 2, bpg = 32768, ipg = 2048;
  uint16_t inodeSize = 256;
  uint32_t incompat = 0x2;
  uint16_t descSize = 0;
  uint32_t blocksHi = 0;
};

std::vector<uint8_t> superblock(const SbFields& f) {
  std::vector<uint8_t> b(1024);
  put(b, 0x00, f.inodes, 4);
  put(b, 0x04, f.blocksLo, 4);
  put(b, 0x14, f.firstData, 4);
  put(b, 0x18, f.logBlock, 4);
  put(b, 0x20, f.bpg, 4);
  put(b, 0x28, f.ipg, 4);
  put(b, 0x38, 0xEF53, 2);
  put(b, 0x4C, 1, 4);
  put(b, 0x58, f.inodeSize, 2);
  put(b, 0x60, f.incompat, 4);
  put(b, 0xFE, f.descSize, 2);
  put(b, 0x150, f.blocksHi, 4);
  return b;
}

TEST(ExtSuperblock, GeometryOfTheVolumesMke2fsMakes) {
  struct Case {
    const char* what;
    SbFields f;
    bool accepted;
    uint32_t blockSize, descSize, groups;
    uint64_t blocks;
  } cases[] = {
      {"ext4 default: 64bit, 64-byte descriptors", {.incompat = 0x2C2, .descSize = 64}, true, 4096, 64, 1, 8192},
      {"64bit: the blocks count's high half",
       {.inodes = 131072u * 128u, .blocksLo = 0, .ipg = 128, .incompat = 0x2C2, .descSize = 64, .blocksHi = 1},
       true, 4096, 64, 131072, uint64_t{1} << 32},
      {"a last partial group counts", {.inodes = 3 * 512, .blocksLo = 8194, .firstData = 1, .logBlock = 0, .bpg = 4096, .ipg = 512, .inodeSize = 128},
       true, 1024, 32, 3, 8194},
      {"no 64bit: 32-byte descriptors whatever s_desc_size says", {.descSize = 64}, true, 4096, 32, 1, 8192},
      {"64 KiB blocks", {.blocksLo = 1024, .logBlock = 6}, true, 65536, 32, 1, 1024},
      {"128 KiB blocks", {.logBlock = 7}, false, 0, 0, 0, 0},
      {"inodes of 64 bytes", {.inodeSize = 64}, false, 0, 0, 0, 0},
      {"inodes larger than a block", {.logBlock = 0, .bpg = 8192, .inodeSize = 2048}, false, 0, 0, 0, 0},
      {"descriptor size below 64 with 64bit", {.incompat = 0x2C2, .descSize = 48}, false, 0, 0, 0, 0},
      {"more inodes than the groups hold", {.inodes = 4096}, false, 0, 0, 0, 0},
      {"no blocks per group", {.bpg = 0}, false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const auto s = boot::decodeExtSuperblock(superblock(c.f));
    ASSERT_EQ(s.has_value(), c.accepted) << c.what;
    if (!s) continue;
    EXPECT_EQ(s->blockSize, c.blockSize) << c.what;
    EXPECT_EQ(s->descSize, c.descSize) << c.what;
    EXPECT_EQ(s->groupCount, c.groups) << c.what;
    EXPECT_EQ(s->blocksCount, c.blocks) << c.what;
  }
  auto noMagic = superblock({});
  noMagic[0x38] = 0;
  EXPECT_FALSE(boot::decodeExtSuperblock(noMagic));
}

TEST(ExtGroupDescriptor, SixtyFourByteDescriptorsAddTheHighHalves) {
  std::vector<uint8_t> d(64);
  put(d, 0x08, 0x00345678, 4);  // bg_inode_table_lo
  put(d, 0x12, 0x0001, 2);      // INODE_UNINIT
  put(d, 0x1C, 0x0010, 2);      // bg_itable_unused_lo
  put(d, 0x28, 0x00000002, 4);  // bg_inode_table_hi
  put(d, 0x32, 0x0001, 2);      // bg_itable_unused_hi
  const GroupDescriptor wide = decodeGroupDescriptor(d, 64);
  EXPECT_EQ(wide.inodeTable, 0x200345678u);
  EXPECT_EQ(wide.itableUnused, 0x10010u);
  EXPECT_EQ(wide.flags, 1);
  const GroupDescriptor narrow = decodeGroupDescriptor(std::span(d).first(32), 32);
  EXPECT_EQ(narrow.inodeTable, 0x00345678u);
  EXPECT_EQ(narrow.itableUnused, 0x10u);
}

TEST(ExtInode, SizesTimesAndCreationTime) {
  std::vector<uint8_t> n(256);
  put(n, 0x00, 0x81A4, 2);        // regular, 0644
  put(n, 0x04, 0x00000010, 4);
  put(n, 0x6C, 0x00000001, 4);    // i_size_high
  put(n, 0x1A, 1, 2);
  put(n, 0x08, 1700000000, 4);    // atime
  put(n, 0x0C, 1700000100, 4);    // ctime
  put(n, 0x10, 0x80000000, 4);    // mtime: negative 32-bit seconds ...
  put(n, 0x80, 32, 2);            // i_extra_isize covers up to 0xA0
  put(n, 0x88, (500u << 2) | 1, 4);  // ... with epoch bit 1: 2038 onwards
  put(n, 0x90, 1600000000, 4);    // crtime
  put(n, 0x94, 7u << 2, 4);
  const Inode large = decodeInode(n);
  EXPECT_EQ(large.type(), 0x8000);
  EXPECT_EQ(large.size, 0x100000010u);
  EXPECT_EQ(large.accessed.seconds, 1700000000);
  EXPECT_EQ(large.changed.seconds, 1700000100);
  EXPECT_EQ(large.modified.seconds, int64_t{0x80000000});
  EXPECT_EQ(large.modified.nanos, 500u);
  ASSERT_TRUE(large.created);
  EXPECT_EQ(large.created->seconds, 1600000000);
  EXPECT_EQ(large.created->nanos, 7u);

  put(n, 0x80, 4, 2);  // extra fields stop before i_crtime
  EXPECT_FALSE(decodeInode(n).created);
  const Inode small = decodeInode(std::span(n).first(128));
  EXPECT_FALSE(small.created);
  EXPECT_EQ(small.modified.seconds, int64_t{INT32_MIN}) << "no epoch bits on a 128-byte inode";
}

std::vector<uint8_t> extentHeader(uint16_t entries, uint16_t max, uint16_t depth, size_t size) {
  std::vector<uint8_t> b(size);
  put(b, 0, 0xF30A, 2);
  put(b, 2, entries, 2);
  put(b, 4, max, 2);
  put(b, 6, depth, 2);
  return b;
}
void leaf(std::vector<uint8_t>& b, int i, uint32_t logical, uint16_t len, uint64_t start) {
  const size_t at = 12 * (i + 1);
  put(b, at, logical, 4);
  put(b, at + 4, len, 2);
  put(b, at + 6, start >> 32, 2);
  put(b, at + 8, start & 0xFFFFFFFF, 4);
}
void index(std::vector<uint8_t>& b, int i, uint32_t logical, uint64_t child) {
  const size_t at = 12 * (i + 1);
  put(b, at, logical, 4);
  put(b, at + 4, child & 0xFFFFFFFF, 4);
  put(b, at + 8, child >> 32, 2);
}

TEST(ExtExtentNode, LeavesIndexesAndDamage) {
  auto l = extentHeader(2, 4, 0, 60);
  leaf(l, 0, 0, 8, 0x1'0000'0100);       // ee_start_hi
  leaf(l, 1, 100, 32768 + 5, 0x200);    // unwritten, 5 blocks
  const auto node = decodeExtentNode(l);
  ASSERT_TRUE(node);
  ASSERT_EQ(node->extents.size(), 2u);
  EXPECT_EQ(node->extents[0].physical, 0x1'0000'0100u);
  EXPECT_EQ(node->extents[0].length, 8u);
  EXPECT_FALSE(node->extents[0].unwritten);
  EXPECT_EQ(node->extents[1].logical, 100u);
  EXPECT_EQ(node->extents[1].length, 5u);
  EXPECT_TRUE(node->extents[1].unwritten);

  auto x = extentHeader(1, 4, 2, 60);
  index(x, 0, 7, 0x3'0000'0009);
  const auto inner = decodeExtentNode(x);
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->depth, 2);
  ASSERT_EQ(inner->indexes.size(), 1u);
  EXPECT_EQ(inner->indexes[0].child, 0x3'0000'0009u);
  EXPECT_EQ(inner->indexes[0].logical, 7u);

  EXPECT_FALSE(decodeExtentNode(extentHeader(5, 4, 0, 60))) << "more entries than room";
  EXPECT_FALSE(decodeExtentNode(extentHeader(5, 5, 0, 60))) << "entries past the 60 bytes of i_block";
  EXPECT_FALSE(decodeExtentNode(extentHeader(0, 4, 6, 60))) << "deeper than the kernel allows";
  auto bad = extentHeader(1, 4, 0, 60);
  bad[0] = 0;
  EXPECT_FALSE(decodeExtentNode(bad));
}

// Blocks of a small made-up volume, read by the mapper.
struct Blocks {
  uint32_t size;
  std::map<uint64_t, std::vector<uint8_t>> blocks;
  int reads = 0;
  BlockMapper mapper(uint64_t count = 1u << 20) {
    return BlockMapper(size, count, [this](uint64_t b, std::span<uint8_t> out) {
      ++reads;
      const auto it = blocks.find(b);
      if (it == blocks.end()) return false;
      std::copy(it->second.begin(), it->second.end(), out.begin());
      return true;
    });
  }
};

std::vector<BlockRun> runsOf(BlockMapper m, const Inode& n, uint64_t logical, bool* clean = nullptr) {
  std::vector<BlockRun> out;
  const bool ok = m.forEachRun(n, logical, [&](const BlockRun& r) {
    out.push_back(r);
    return true;
  });
  if (clean) *clean = ok;
  return out;
}

TEST(ExtExtentTree, IndexNodesOfAnyDepthAndTheLogicalPlaceOfEachExtent) {
  // i_block: depth 2 -> index block 50 (depth 1) -> leaf blocks 60 and 61.
  Blocks v{1024, {}};
  Inode n;
  n.flags = 0x80000;
  auto root = extentHeader(1, 4, 2, 60);
  index(root, 0, 0, 50);
  std::copy(root.begin(), root.end(), n.block.begin());
  auto mid = extentHeader(2, 84, 1, 1024);
  index(mid, 0, 0, 60);
  index(mid, 1, 40, 61);
  v.blocks[50] = mid;
  auto a = extentHeader(2, 84, 0, 1024);
  leaf(a, 0, 2, 3, 1000);           // a hole of two blocks before it
  leaf(a, 1, 5, 4, 1003);           // continues 1000..1002 on disk and in the file
  v.blocks[60] = a;
  auto b = extentHeader(2, 84, 0, 1024);
  leaf(b, 0, 40, 32768 + 2, 2000);  // unwritten
  leaf(b, 1, 50, 6, 0x1'0000'0000);  // past the volume: left as a hole
  v.blocks[61] = b;
  bool clean = true;
  const auto runs = runsOf(v.mapper(4096), n, 100, &clean);
  const std::vector<BlockRun> want = {{2, 1000, 7, false}, {40, 2000, 2, true}};
  EXPECT_EQ(runs, want);
  EXPECT_FALSE(clean) << "the extent past the volume is damage";

  // Only what the file's size covers is mapped: block 6 ends it.
  EXPECT_EQ(runsOf(v.mapper(4096), n, 6), (std::vector<BlockRun>{{2, 1000, 4, false}}));

  // A child whose depth is not one below its parent is refused.
  put(v.blocks[50], 6, 3, 2);
  auto deep = extentHeader(1, 4, 2, 60);
  index(deep, 0, 0, 50);
  std::copy(deep.begin(), deep.end(), n.block.begin());
  EXPECT_TRUE(runsOf(v.mapper(4096), n, 100, &clean).empty());
  EXPECT_FALSE(clean);
}

TEST(ExtBlockMap, HolesAtEveryLevelKeepTheDataInPlace) {
  // 1 KiB blocks: 256 pointers per indirect block.
  Blocks v{1024, {}};
  Inode n;
  std::vector<uint8_t> iblock(60);
  put(iblock, 4 * 2, 300, 4);   // direct 2
  put(iblock, 4 * 3, 301, 4);   // direct 3 (joins direct 2)
  put(iblock, 4 * 11, 310, 4);  // direct 11
  put(iblock, 4 * 13, 400, 4);  // double indirect; single indirect (12) is a hole
  std::copy(iblock.begin(), iblock.end(), n.block.begin());
  std::vector<uint8_t> dbl(1024), sgl(1024);
  put(dbl, 4 * 1, 401, 4);      // its entry 0 is a hole of 256 blocks
  put(sgl, 4 * 5, 500, 4);
  put(sgl, 4 * 6, 501, 4);
  v.blocks[400] = dbl;
  v.blocks[401] = sgl;
  const uint64_t base = 12 + 256 + 256;  // first block under the double indirect's entry 1
  const auto runs = runsOf(v.mapper(4096), n, base + 100);
  const std::vector<BlockRun> want = {{2, 300, 2, false}, {11, 310, 1, false}, {base + 5, 500, 2, false}};
  EXPECT_EQ(runs, want);
  EXPECT_EQ(v.reads, 2) << "the single indirect hole is skipped without reading";

  // The same map as a flat list of block numbers, holes left out.
  std::vector<uint64_t> flat;
  v.mapper(4096).blockMap(std::span<const uint8_t, 60>(n.block), base + 100, [&](const BlockRun& r) {
    for (uint64_t i = 0; i < r.count; ++i) flat.push_back(r.physical + i);
    return true;
  });
  EXPECT_EQ(flat, (std::vector<uint64_t>{300, 301, 310, 500, 501}));
}

std::vector<uint8_t> dirBlock(uint32_t size) { return std::vector<uint8_t>(size); }
void dirent(std::vector<uint8_t>& b, size_t at, uint32_t inode, uint16_t recLen, std::string_view name, uint8_t type = 1) {
  put(b, at, inode, 4);
  put(b, at + 4, recLen, 2);
  b.at(at + 6) = static_cast<uint8_t>(name.size());
  b.at(at + 7) = type;
  for (size_t i = 0; i < name.size(); ++i) b.at(at + 8 + i) = static_cast<uint8_t>(name[i]);
}

std::vector<std::string> namesIn(std::span<const uint8_t> block, bool fileTypes = true) {
  std::vector<std::string> out;
  forEachDirEntry(block, fileTypes, [&](const DirEntry& e) {
    out.push_back(std::string(e.name.begin(), e.name.end()) + ":" + std::to_string(e.inode));
  });
  return out;
}

TEST(ExtDirectoryBlock, WipedFirstEntriesAreSteppedOverAndBadLengthsEndTheBlock) {
  // Since Linux 5.13 a deleted first entry keeps only its rec_len.
  auto b = dirBlock(1024);
  dirent(b, 0, 0, 24, "");
  dirent(b, 24, 12, 16, "a.txt");
  dirent(b, 40, 0, 16, "gone");  // inode 0, name kept: stepped over
  dirent(b, 56, 13, 1024 - 56, "b.txt");
  EXPECT_EQ(namesIn(b), (std::vector<std::string>{"a.txt:12", "b.txt:13"}));

  struct Case {
    const char* what;
    uint16_t recLen;
  } bad[] = {{"below 12", 8}, {"not a multiple of 4", 18}, {"past the block", 1024}, {"shorter than its name", 12}};
  for (const Case& c : bad) {
    auto d = dirBlock(1024);
    dirent(d, 0, 11, 16, "first");
    dirent(d, 16, 12, c.recLen, "second-name");
    dirent(d, 40, 13, 1024 - 40, "never");
    EXPECT_EQ(namesIn(d), (std::vector<std::string>{"first:11"})) << c.what;
  }

  // Without the filetype feature name_len is 16 bits.
  auto old = dirBlock(1024);
  dirent(old, 0, 12, 1024, "x");
  old[7] = 0;
  EXPECT_EQ(namesIn(old, false), (std::vector<std::string>{"x:12"}));

  // 64 KiB blocks store a whole-block rec_len as 0 (or 65535).
  auto big = dirBlock(65536);
  dirent(big, 0, 12, 0, "whole");
  EXPECT_EQ(namesIn(big), (std::vector<std::string>{"whole:12"}));
  EXPECT_EQ(recordLength(65535, 65536), 65536u);
  EXPECT_EQ(recordLength(0, 4096), 0u);
}

// Live records as "name:inode", deleted ones as "name:inode*".
std::vector<std::string> recordsIn(std::span<const uint8_t> block, DirBlockFormat f = {true, 100, false}) {
  std::vector<std::string> out;
  forEachDirRecord(block, f, [&](const DirEntry& e) {
    out.push_back(std::string(e.name.begin(), e.name.end()) + ":" + std::to_string(e.inode) + (e.deleted ? "*" : ""));
  });
  return out;
}

// What deletion leaves in a record's slack, as the kernel driver of ext2
// and e2fsprogs' unlink leave it: the record before takes over the removed
// one's length and its bytes stay.
TEST(ExtDirectoryBlock, DeletedRecordsAreFoundInTheSlackBehindLiveOnes) {
  auto b = dirBlock(1024);
  dirent(b, 0, 2, 12, ".", 2);
  dirent(b, 12, 2, 12, "..", 2);
  dirent(b, 24, 11, 56, "lost+found", 2);  // took over gone.txt's record
  dirent(b, 44, 14, 36, "gone.txt");       // which had taken over older.bin's
  dirent(b, 60, 15, 20, "older.bin");
  dirent(b, 80, 16, 1024 - 80, "live.txt");
  EXPECT_EQ(recordsIn(b),
            (std::vector<std::string>{".:2", "..:2", "lost+found:11", "gone.txt:14*", "older.bin:15*", "live.txt:16"}));

  // A removed first record keeps its length; records after its name stay.
  auto first = dirBlock(1024);
  dirent(first, 0, 0, 1024, "wiped");
  dirent(first, 16, 21, 1024 - 16, "inside.txt");
  EXPECT_EQ(recordsIn(first), (std::vector<std::string>{"inside.txt:21*"}));

  // Bytes in a slack that cannot be a record, each refused alone.
  struct Case {
    const char* what;
    uint32_t inode;
    uint16_t recLen;
    std::string_view name;
    uint8_t type;
    size_t at;
  } bad[] = {
      {"inode 0", 0, 16, "a-name", 1, 24},
      {"inode past the count", 101, 16, "a-name", 1, 24},
      {"empty name", 20, 16, "", 1, 24},
      {"file type 0", 20, 16, "a-name", 0, 24},
      {"file type past 7", 20, 16, "a-name", 8, 24},
      {"name with a slash", 20, 16, "a/name", 1, 24},
      {"record length not a multiple of 4", 20, 18, "a-name", 1, 24},
      {"record length shorter than its name", 20, 12, "a-name", 1, 24},
      {"record length past the slack", 20, 1024, "a-name", 1, 24},
      {"not at a 4-byte step", 20, 16, "a-name", 1, 26},
      {"name past the slack", 20, 48, "a-name-that-runs-past-the-end-of-the-slack", 1, 24},
      {"a dot name", 20, 12, "..", 2, 24},
  };
  for (const Case& c : bad) {
    auto d = dirBlock(1024);
    dirent(d, 0, 12, 60, "live");
    dirent(d, c.at, c.inode, c.recLen, c.name, c.type);
    dirent(d, 60, 13, 1024 - 60, "next");
    EXPECT_EQ(recordsIn(d), (std::vector<std::string>{"live:12", "next:13"})) << c.what;
  }
  // A NUL inside the name.
  auto nul = dirBlock(1024);
  dirent(nul, 0, 12, 60, "live");
  dirent(nul, 24, 20, 16, "ab");
  nul[33] = 0;
  dirent(nul, 60, 13, 1024 - 60, "next");
  EXPECT_EQ(recordsIn(nul), (std::vector<std::string>{"live:12", "next:13"}));

  // Without the filetype feature the name length's high byte must be 0.
  auto old = dirBlock(1024);
  dirent(old, 0, 12, 1024, "x");
  old[7] = 0;
  dirent(old, 12, 30, 16, "was-here");
  old[19] = 0;
  EXPECT_EQ(recordsIn(old, {false, 100, false}), (std::vector<std::string>{"x:12", "was-here:30*"}));
}

// A hashed folder keeps its index behind ".." in its first block and in
// index nodes (one record of inode 0 over the block): bytes there that look
// like a record are not names.
TEST(ExtDirectoryBlock, HashedFoldersIndexIsNoSlack) {
  auto root = dirBlock(1024);
  dirent(root, 0, 2, 12, ".", 2);
  dirent(root, 12, 2, 1024 - 12, "..", 2);
  dirent(root, 32, 40, 16, "fake.txt");  // where dx entries lie
  EXPECT_EQ(recordsIn(root, {true, 100, true}), (std::vector<std::string>{".:2", "..:2"}));
  EXPECT_EQ(recordsIn(root, {true, 100, false}), (std::vector<std::string>{".:2", "..:2", "fake.txt:40*"}));

  auto node = dirBlock(1024);
  dirent(node, 0, 0, 1024, "", 0);
  put(node, 8, (1024 - 8) / 8, 2);  // limit
  put(node, 10, 3, 2);              // count
  dirent(node, 16, 40, 16, "fake.txt");
  EXPECT_TRUE(recordsIn(node, {true, 100, true}).empty());
  // An emptied leaf of the same folder is searched: its limit cannot be.
  put(node, 8, 7, 2);
  EXPECT_EQ(recordsIn(node, {true, 100, true}), (std::vector<std::string>{"fake.txt:40*"}));
}

void putBe(std::vector<uint8_t>& b, size_t at, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
}

// Tag sizes of each feature set, as the jbd2 format gives them.
TEST(ExtJournal, TagSizesFollowTheFeatures) {
  struct Case {
    uint32_t incompat;
    uint32_t size;
  } cases[] = {{0, 8}, {0x2, 12}, {0x8, 10}, {0x8 | 0x2, 14}, {0x10, 16}, {0x10 | 0x2, 16}, {0x1, 8}};
  for (const Case& c : cases) EXPECT_EQ(journalTagSize(c.incompat), c.size) << c.incompat;
}

TEST(ExtJournal, DescriptorTagsOfEachLayout) {
  // csum v3 with 64-bit numbers: 16-byte tags, a UUID after the first.
  auto v3 = dirBlock(1024);
  putBe(v3, 0, 0xC03B3998, 4);
  putBe(v3, 4, 1, 4);
  putBe(v3, 8, 77, 4);
  putBe(v3, 12, 37, 4);   // block
  putBe(v3, 16, 0x1, 4);  // escaped, UUID follows
  putBe(v3, 20, 0, 4);
  putBe(v3, 44, 5, 4);
  putBe(v3, 48, 0x2, 4);  // same UUID
  putBe(v3, 52, 1, 4);    // high half
  putBe(v3, 60, 38, 4);
  putBe(v3, 64, 0x2 | 0x8, 4);  // last
  putBe(v3, 76, 99, 4);         // past the last tag
  const auto t = decodeDescriptorTags(v3, 0x10 | 0x2);
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].block, 37u);
  EXPECT_TRUE(t[0].escaped);
  EXPECT_EQ(t[1].block, (uint64_t{1} << 32) | 5);
  EXPECT_FALSE(t[1].escaped);
  EXPECT_EQ(t[2].block, 38u);
  const auto h = decodeJournalHeader(v3);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->type, 1u);
  EXPECT_EQ(h->sequence, 77u);

  // The original 8-byte tag: be32 block, be16 checksum, be16 flags.
  auto v1 = dirBlock(1024);
  putBe(v1, 0, 0xC03B3998, 4);
  putBe(v1, 4, 1, 4);
  putBe(v1, 12, 200, 4);
  putBe(v1, 18, 0x0, 2);  // a UUID follows
  putBe(v1, 36, 201, 4);
  putBe(v1, 42, 0x2 | 0x8, 2);
  const auto o = decodeDescriptorTags(v1, 0);
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o[0].block, 200u);
  EXPECT_EQ(o[1].block, 201u);

  // Tags never run into the checksum tail of a csum v2 block.
  auto full = dirBlock(1024);
  for (size_t at = 12; at + 10 <= 1024; at += 10) {
    putBe(full, at, 7, 4);
    putBe(full, at + 6, 0x2, 2);
  }
  EXPECT_EQ(decodeDescriptorTags(full, 0x8).size(), (1024 - 12 - 4) / 10);

  EXPECT_FALSE(decodeJournalHeader(dirBlock(1024)));
}

TEST(ExtJournal, SuperblockGeometry) {
  auto sb = dirBlock(1024);
  putBe(sb, 0, 0xC03B3998, 4);
  putBe(sb, 4, 4, 4);
  putBe(sb, 12, 4096, 4);
  putBe(sb, 16, 1024, 4);
  putBe(sb, 20, 1, 4);
  auto s = decodeJournalSuper(sb);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->blockSize, 4096u);
  EXPECT_EQ(s->first, 1u);
  EXPECT_EQ(s->last, 1024u);
  // Fast-commit blocks at the end are not part of the log (0 means 256).
  putBe(sb, 40, 0x20, 4);
  EXPECT_EQ(decodeJournalSuper(sb)->last, 1024u - 256u);
  putBe(sb, 84, 16, 4);
  EXPECT_EQ(decodeJournalSuper(sb)->last, 1024u - 16u);
  // Geometry a journal cannot have.
  auto bad = sb;
  putBe(bad, 12, 3000, 4);
  EXPECT_FALSE(decodeJournalSuper(bad));
  bad = sb;
  putBe(bad, 20, 1024, 4);
  EXPECT_FALSE(decodeJournalSuper(bad));
  bad = sb;
  putBe(bad, 4, 1, 4);
  EXPECT_FALSE(decodeJournalSuper(bad));
}

TEST(ExtNames, Utf8IsKeptAndBrokenBytesBecomeReplacementCharacters) {
  auto bytes = [](std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  struct Case {
    std::string in, out;
  } cases[] = {{"plain.txt", "plain.txt"},
               {"crème brûlée.txt", "crème brûlée.txt"},
               {"報告書 2024.txt", "報告書 2024.txt"},
               {"party \xF0\x9F\x8E\x89.txt", "party \xF0\x9F\x8E\x89.txt"},
               {"latin1 \xE9t\xE9", "latin1 \xEF\xBF\xBDt\xEF\xBF\xBD"},
               {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
               {"cut \xE6\x97", "cut \xEF\xBF\xBD\xEF\xBF\xBD"}};
  for (const Case& c : cases) EXPECT_EQ(nameText(bytes(c.in)), c.out) << c.in;
}

TEST(ExtPermissions, LettersInTheirOrder) {
  EXPECT_EQ(permissionLetters(0100644), "-OR-GR-UW-UR");
  EXPECT_EQ(permissionLetters(040755), "-OE-OR-GE-GR-UE-UW-UR");
  EXPECT_EQ(permissionLetters(0100000), "");
  EXPECT_EQ(permissionLetters(0100777), "-OE-OW-OR-GE-GW-GR-UE-UW-UR");
}

}  // namespace
}  // namespace brindle::extfs
