#include "disk/VhdxDecode.h"

#include <gtest/gtest.h>

#include <vector>

namespace brindle::vhdx {
namespace {

// A BAT whose payload entries hold 1..n MiB and whose bitmap entries hold a
// marker the table must never contain.
std::vector<uint8_t> makeBat(size_t entries, uint64_t ratio, uint64_t bitmapMarkerMb) {
  std::vector<uint8_t> bat(entries * 8);
  uint64_t payload = 0;
  for (size_t i = 0; i < entries; ++i) {
    const bool bitmap = (i + 1) % (ratio + 1) == 0;
    const uint64_t mb = bitmap ? bitmapMarkerMb : ++payload;
    const uint64_t value = (mb << kBatOffsetShift) | 6u;  // state: fully present
    for (int b = 0; b < 8; ++b) bat[i * 8 + b] = static_cast<uint8_t>(value >> (8 * b));
  }
  return bat;
}

TEST(VhdxChunkRatio, FollowsSectorAndBlockSizes) {
  struct Case {
    uint32_t sector, block;
    uint64_t ratio;
  } cases[] = {{512, 32u << 20, 128}, {4096, 32u << 20, 1024}, {512, 1u << 20, 4096}, {512, 256u << 20, 16},
               {512, 0, 0}};
  for (const auto& c : cases) EXPECT_EQ(chunkRatio(c.sector, c.block), c.ratio) << c.sector << "/" << c.block;
}

TEST(VhdxBat, SkipsEverySectorBitmapEntry) {
  for (uint64_t ratio : {uint64_t{128}, uint64_t{4096}}) {
    const size_t entries = 3 * (ratio + 1) + 5;  // three whole chunks and a partial one
    const auto table = decodeBat(makeBat(entries, ratio, 0xABCDE), ratio);
    ASSERT_EQ(table.payload.size(), entries - 3) << "ratio " << ratio;
    ASSERT_EQ(table.bitmaps.size(), 3u) << "ratio " << ratio;
    for (size_t i = 0; i < table.payload.size(); ++i)
      ASSERT_EQ(table.payload[i].fileOffset, (i + 1) * 2048 * 512) << "payload block " << i << " at ratio " << ratio;
  }
}

TEST(VhdxBat, StateBitsAndOffsetBitsApart) {
  std::vector<uint8_t> bat(16, 0);
  bat[0] = 0x07;  // partially present, offset 0
  const uint64_t second = (uint64_t{3} << kBatOffsetShift) | 0xFFFF6;  // reserved bits set, fully present
  for (int b = 0; b < 8; ++b) bat[8 + b] = static_cast<uint8_t>(second >> (8 * b));
  const auto table = decodeBat(bat, 128);
  ASSERT_EQ(table.payload.size(), 2u);
  EXPECT_EQ(table.payload[0].state, kBlockPartiallyPresent);
  EXPECT_EQ(table.payload[0].fileOffset, 0u);
  EXPECT_EQ(table.payload[1].state, kBlockFullyPresent);
  EXPECT_EQ(table.payload[1].fileOffset, 3u << 20);
}

TEST(VhdxRegions, DecodesHeaderAndEntriesAndFindsByGuid) {
  std::vector<uint8_t> header = {'r', 'e', 'g', 'i', 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0};
  const auto h = decodeRegionHeader(header);
  EXPECT_TRUE(h.signatureOk);
  EXPECT_EQ(h.entryCount, 3u);
  EXPECT_FALSE(decodeRegionHeader(std::vector<uint8_t>{'r', 'e', 'g'}).signatureOk);

  std::vector<uint8_t> raw(3 * kRegionEntrySize, 0);
  auto put = [&](size_t i, const Guid& g, uint64_t off, uint32_t len) {
    std::copy(g.begin(), g.end(), raw.begin() + static_cast<long>(i * kRegionEntrySize));
    for (int b = 0; b < 8; ++b) raw[i * kRegionEntrySize + 16 + b] = static_cast<uint8_t>(off >> (8 * b));
    for (int b = 0; b < 4; ++b) raw[i * kRegionEntrySize + 24 + b] = static_cast<uint8_t>(len >> (8 * b));
  };
  put(0, kMetadataRegion, 0x200000, 0x100000);  // metadata listed first
  put(1, Guid{}, 0x999, 1);
  put(2, kBatRegion, 0x300000, 0x1000);
  const auto entries = decodeRegionEntries(raw, 3);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(findRegion(entries, kBatRegion), 2u);
  EXPECT_EQ(findRegion(entries, kMetadataRegion), 0u);
  EXPECT_EQ(entries[2].fileOffset, 0x300000u);
  EXPECT_EQ(entries[2].length, 0x1000u);
  EXPECT_EQ(decodeRegionEntries(raw, 7).size(), 3u) << "never more entries than the bytes hold";
}

TEST(VhdxGuid, StoredOrderIsMixedEndian) {
  const Guid g = guidFromText("8141BF1D-A96F-4709-BA47-F233A8FAAB5F");
  const Guid stored{0x1D, 0xBF, 0x41, 0x81, 0x6F, 0xA9, 0x09, 0x47, 0xBA, 0x47, 0xF2, 0x33, 0xA8, 0xFA, 0xAB, 0x5F};
  EXPECT_EQ(g, stored);
}

}  // namespace
}  // namespace brindle::vhdx
