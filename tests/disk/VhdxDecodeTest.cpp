/*
 * Checks the VHDX decoders on byte images built in memory, with no container file. `makeBat` lays
 * out BAT entries of ratio payload blocks followed by one sector-bitmap entry. `makeLocator`
 * writes a parent locator as its header, its entry records, then its UTF-16LE strings. The tests
 * cover how the chunk ratio follows sector and block sizes, how BAT entries split into state and
 * offset, how region entries are found by GUID whatever their order, how GUIDs are stored and
 * parsed as text, and how locators are decoded or refused with a reason.
 */
#include "disk/VhdxDecode.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace brindle::vhdx {
namespace {

// A BAT whose payload entries hold 1..n MiB and whose bitmap entries hold a
// marker the table must never contain.
std::vector<uint8_t> makeBat(size_t entries, uint64_t ratio, uint64_t bitmapMarkerMb) {
  // Entry i is a sector bitmap when (i + 1) % (ratio + 1) == 0. With ratio 128, entries 128, 257
  // and 386 are bitmaps. Payload entries take 1, 2, 3… MiB in order, and bitmaps take the marker,
  // so a marker in the payload means a bitmap was not skipped.
  std::vector<uint8_t> bat(entries * 8);
  uint64_t payload = 0;
  for (size_t i = 0; i < entries; ++i) {
    const bool bitmap = (i + 1) % (ratio + 1) == 0;
    const uint64_t mb = bitmap ? bitmapMarkerMb : ++payload;
    // State 6 sits in the low three bits. The MiB count is shifted into the offset field, which
    // the decoder returns in bytes.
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
  // The ratio equals 2^23 × sector / block. For example, 512 × 2^23 / 32 MiB = 2^32 / 2^25 = 128.
  // A zero block size gives 0 instead of a division by zero.
  for (const auto& c : cases) EXPECT_EQ(chunkRatio(c.sector, c.block), c.ratio) << c.sector << "/" << c.block;
}

TEST(VhdxBat, SkipsEverySectorBitmapEntry) {
  for (uint64_t ratio : {uint64_t{128}, uint64_t{4096}}) {
    // With ratio 128 this is 392 entries: three bitmaps and 389 payload entries. Payload i must
    // then sit at (i + 1) MiB.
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
  // State 7 with offset 0 must come out as a partially present block at offset 0.
  bat[0] = 0x07;  // partially present, offset 0
  // The bits between the state and the offset field are set here, and must leak into neither. The
  // offset must decode as exactly 3 MiB.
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
  // The signature is the first four bytes, and the entry count is the u32 at byte 8. A three-byte
  // buffer must report a bad signature instead of reading past its end.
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
  // The metadata region comes first and an entry with an empty GUID sits between, so lookup must
  // go by GUID, not position.
  put(0, kMetadataRegion, 0x200000, 0x100000);  // metadata listed first
  put(1, Guid{}, 0x999, 1);
  put(2, kBatRegion, 0x300000, 0x1000);
  const auto entries = decodeRegionEntries(raw, 3);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(findRegion(entries, kBatRegion), 2u);
  EXPECT_EQ(findRegion(entries, kMetadataRegion), 0u);
  EXPECT_EQ(entries[2].fileOffset, 0x300000u);
  EXPECT_EQ(entries[2].length, 0x1000u);
  // A count of 7 over 3 entries' worth of bytes yields only 3.
  EXPECT_EQ(decodeRegionEntries(raw, 7).size(), 3u) << "never more entries than the bytes hold";
}

TEST(VhdxGuid, StoredOrderIsMixedEndian) {
  // The first three groups are stored little-endian and the last two as written, so 8141BF1D is
  // stored as 1D BF 41 81.
  const Guid g = guidFromText("8141BF1D-A96F-4709-BA47-F233A8FAAB5F");
  const Guid stored{0x1D, 0xBF, 0x41, 0x81, 0x6F, 0xA9, 0x09, 0x47, 0xBA, 0x47, 0xF2, 0x33, 0xA8, 0xFA, 0xAB, 0x5F};
  EXPECT_EQ(g, stored);
}


// A parent locator as a differencing disk stores it: the header, then the
// entries, then the UTF-16LE keys and values.
struct LocatorBytes {
  std::vector<uint8_t> bytes;
  // Stores go through `.at()`, so a damage aimed past a shrunk buffer throws instead of writing
  // out of bounds.
  void le16(size_t at, uint16_t v) {
    bytes.at(at) = static_cast<uint8_t>(v);
    bytes.at(at + 1) = static_cast<uint8_t>(v >> 8);
  }
  void le32(size_t at, uint32_t v) {
    for (int b = 0; b < 4; ++b) bytes.at(at + b) = static_cast<uint8_t>(v >> (8 * b));
  }
};

// Each UTF-16 code unit is written low byte first. A character outside the BMP becomes two units,
// four bytes.
std::vector<uint8_t> utf16(const std::u16string& text) {
  std::vector<uint8_t> out;
  for (char16_t c : text) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  return out;
}

// Each entry record holds the key offset (u32), the value offset (u32), the key length (u16 at +8)
// and the value length (u16 at +10). Lengths are in bytes, and offsets count from the item's
// start. Each pair's strings are appended as its record is filled, so its key offset is the
// buffer's size at that moment.
LocatorBytes makeLocator(const std::vector<std::pair<std::u16string, std::u16string>>& entries) {
  LocatorBytes l;
  l.bytes.assign(kLocatorHeaderSize + entries.size() * kLocatorEntrySize, 0);
  std::copy(kVhdxParentLocatorType.begin(), kVhdxParentLocatorType.end(), l.bytes.begin());
  l.le16(kLocatorCountField, static_cast<uint16_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto key = utf16(entries[i].first), value = utf16(entries[i].second);
    const size_t at = kLocatorHeaderSize + i * kLocatorEntrySize;
    l.le32(at, static_cast<uint32_t>(l.bytes.size()));
    l.le32(at + 4, static_cast<uint32_t>(l.bytes.size() + key.size()));
    l.le16(at + 8, static_cast<uint16_t>(key.size()));
    l.le16(at + 10, static_cast<uint16_t>(value.size()));
    l.bytes.insert(l.bytes.end(), key.begin(), key.end());
    l.bytes.insert(l.bytes.end(), value.begin(), value.end());
  }
  return l;
}

// The second value holds accented letters and a non-BMP character, so the test covers multi-byte
// UTF-8 output and surrogate pairs.
const std::vector<std::pair<std::u16string, std::u16string>> kEntries = {
    {u"parent_linkage", u"{cdfec34b-1142-be49-b256-f765f166964e}"},
    {u"relative_path", u".\\Disques\\Br\u00fbl\u00e9 \U0001F600.vhdx"},
    {u"absolute_win32_path", u"C:\\VMs\\parent.vhdx"},
};

TEST(VhdxParentLocator, DecodesKeysAndValuesAsUtf8) {
  std::string problem;
  const auto locator = decodeParentLocator(makeLocator(kEntries).bytes, problem);
  ASSERT_TRUE(locator) << problem;
  EXPECT_TRUE(locator->typeKnown);
  ASSERT_EQ(locator->entries.size(), 3u);
  EXPECT_EQ(locator->value("parent_linkage"), "{cdfec34b-1142-be49-b256-f765f166964e}");
  // û, é and the non-BMP character come out as two, two and four UTF-8 bytes.
  EXPECT_EQ(locator->value("relative_path"), ".\\Disques\\Br\xC3\xBBl\xC3\xA9 \xF0\x9F\x98\x80.vhdx");
  EXPECT_EQ(locator->value("absolute_win32_path"), "C:\\VMs\\parent.vhdx");
  // A key the locator lacks gives an empty string.
  EXPECT_EQ(locator->value("volume_path"), "");
}

TEST(VhdxParentLocator, DamagedLocatorsAreRefusedWithTheReason) {
  // "One entry too many" cuts the buffer one byte short of the third record. "A value running past
  // the end" starts the second value 4 bytes before the end while it is longer than that. UTF-16
  // strings need even byte lengths, hence the "odd" cases.
  const size_t first = kLocatorHeaderSize;  // the first entry
  struct Case {
    const char* what;
    std::function<void(LocatorBytes&)> damage;
    const char* problem;  // a part of the reason
  } cases[] = {
      {"too short for its header", [](LocatorBytes& l) { l.bytes.resize(kLocatorHeaderSize - 1); }, "too short"},
      {"more entries than the item holds", [](LocatorBytes& l) { l.le16(kLocatorCountField, 0xFFFF); },
       "more than its"},
      {"one entry too many", [](LocatorBytes& l) { l.bytes.resize(kLocatorHeaderSize + 3 * kLocatorEntrySize - 1); },
       "more than its"},
      {"a key offset past the end", [&](LocatorBytes& l) { l.le32(first, 0xFFFFFFF0u); }, "outside"},
      {"a value running past the end",
       [&](LocatorBytes& l) { l.le32(first + kLocatorEntrySize + 4, static_cast<uint32_t>(l.bytes.size() - 4)); },
       "outside"},
      {"a key of an odd length", [&](LocatorBytes& l) { l.le16(first + 8, 27); }, "odd"},
      {"a value of an odd length", [&](LocatorBytes& l) { l.le16(first + 2 * kLocatorEntrySize + 10, 3); }, "odd"},
      {"an empty key", [&](LocatorBytes& l) { l.le16(first + kLocatorEntrySize + 8, 0); }, "empty key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LocatorBytes l = makeLocator(kEntries);
    c.damage(l);
    std::string problem;
    EXPECT_FALSE(decodeParentLocator(l.bytes, problem));
    EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
  }
}

TEST(VhdxParentLocator, OtherTypesAndEmptyLocatorsAreTold) {
  LocatorBytes l = makeLocator(kEntries);
  // Changing the type GUID still decodes, with `typeKnown` false. A locator with no entries
  // decodes to an empty list.
  l.bytes[0] ^= 0xFF;
  std::string problem;
  const auto other = decodeParentLocator(l.bytes, problem);
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->typeKnown);
  const auto empty = decodeParentLocator(makeLocator({}).bytes, problem);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->entries.empty());
}

TEST(VhdxGuid, LocatorTextReadsInEitherCaseWithOrWithoutBraces) {
  // Locator text may be in either case, with or without braces. `guidText` gives upper case
  // without braces.
  const Guid expected = guidFromText("CDFEC34B-1142-BE49-B256-F765F166964E");
  EXPECT_EQ(guidFromLocatorText("{cdfec34b-1142-be49-b256-f765f166964e}"), expected);
  EXPECT_EQ(guidFromLocatorText("CDFEC34B-1142-BE49-B256-F765F166964E"), expected);
  EXPECT_EQ(guidText(expected), "CDFEC34B-1142-BE49-B256-F765F166964E");
  // These are refused: empty text, empty braces, an unclosed brace, a non-hex character, a dash
  // replaced by a digit, and an extra closing brace.
  for (const char* bad : {"", "{}", "{cdfec34b-1142-be49-b256-f765f166964e", "cdfec34b-1142-be49-b256-f765f166964x",
                          "cdfec34b11142-be49-b256-f765f166964e", "{cdfec34b-1142-be49-b256-f765f166964e}}"})
    EXPECT_FALSE(guidFromLocatorText(bad)) << bad;
}

}  // namespace
}  // namespace brindle::vhdx
