// exFAT decoders on hand-made bytes: entry sets, time stamps, the boot sector.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "fs/exfat/ExfatEntries.h"
#include "support/ExfatBuilder.h"

namespace brindle {
namespace {

using test::entrySet;
using test::exfatStamp;
using test::SetFields;

// Checks the exFAT decoders on bytes made by the test builder. Entry sets are built as 32-byte
// slots by entrySet from SetFields and then patched byte by byte. Time stamps are packed by
// exfatStamp, and a boot sector is cut from a built volume image. The entry-set cases run as one
// table through decodeEntrySet, which is compared on name and slots taken. The time tests share a
// fixture that pins TZ to UTC, so stamps without a valid UTC offset, which are read as local time,
// give fixed results.
std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One decodeEntrySet case: the slot bytes, whether a set should decode, and when it does, its name
// and how many 32-byte slots it spans.
struct SetCase {
  const char* what;
  std::vector<uint8_t> slots;
  bool decodes;
  std::string name;
  size_t slotsTaken;
};

// Each set is a file entry, a stream extension and one name entry per 15 UTF-16 characters, so
// readme.txt takes 3 slots and a 16-character name takes 4.
std::vector<SetCase> setCases() {
  SetFields live{u"readme.txt"};
  SetFields sixteen{u"sixteen-chars.tx"};  // 16 characters: two name entries
  SetFields longOld{u"long_file_name_for_the_test_number_one.txt"};
  longOld.deleted = true;
  SetFields reused{u"new.txt"};
  // A live set that reused the first three slots of a deleted one: the
  // deleted set's remaining name entries follow it.
  auto oldSlots = entrySet(longOld);
  auto newSlots = entrySet(reused);
  // The old name has 42 characters, so its set is 5 slots; the new set's 3 slots cover the first
  // three and leave the old set's last two name entries behind it, which must not be read into
  // new.txt.
  auto leftover = join({newSlots, std::vector<uint8_t>(oldSlots.begin() + static_cast<long>(newSlots.size()), oldSlots.end())});
  // A deleted set whose tail was taken by a live set.
  SetFields gone{u"a_deleted_name_that_is_long.txt"};
  gone.deleted = true;
  auto goneSlots = entrySet(gone);
  // Of the deleted set's 5 slots only its file, stream and first name entries stay before b.txt's
  // live set, so decoding stops at 3 slots with just the first name entry's 15 characters,
  // a_deleted_name_.
  auto taken = join({std::vector<uint8_t>(goneSlots.begin(), goneSlots.begin() + 3 * 32), entrySet(SetFields{u"b.txt"})});
  // NameLength shorter than the characters in the name entry.
  auto cut = entrySet(SetFields{u"name.txtGARBAGE"});
  // Byte 35 is byte 3 of the second slot, the stream extension's NameLength; 8 keeps only name.txt
  // of the 15 stored characters.
  cut[35] = 8;
  // A vendor secondary entry (0xE0) counted in the set between the names.
  SetFields vendor{u"vendor.bin"};
  vendor.secondaryCount = 3;
  auto withVendor = entrySet(vendor);
  std::vector<uint8_t> vendorSlot(32, 0);
  vendorSlot[0] = 0xE0;
  // Byte 64 starts the third slot, so the vendor slot sits between the stream extension and the
  // name entry, and SecondaryCount 3 covers all three secondaries.
  withVendor.insert(withVendor.begin() + 64, vendorSlot.begin(), vendorSlot.end());
  auto noStream = entrySet(SetFields{u"x.txt"});
  // Rewrites the second slot's type byte, so the file entry is not followed by a stream extension.
  noStream[32] = 0xC1;
  auto badCount = entrySet(SetFields{u"y.txt"});
  // Byte 1 of the file entry is its SecondaryCount; 1 is too few to hold both a stream extension
  // and a name entry.
  badCount[1] = 1;
  return {
      {"one name entry", entrySet(live), true, "readme.txt", 3},
      {"two name entries joined in order", entrySet(sixteen), true, "sixteen-chars.tx", 4},
      {"leftover name entries of a deleted set", leftover, true, "new.txt", 3},
      {"deleted set ends where a live one begins", taken, true, "a_deleted_name_", 3},
      {"name cut at NameLength", cut, true, "name.txt", 3},
      {"other secondaries counted, not named", withVendor, true, "vendor.bin", 4},
      {"no stream extension", noStream, false, "", 0},
      {"secondary count below two", badCount, false, "", 0},
  };
}

TEST(ExfatEntrySet, TakesExactlyItsSecondariesAndCutsTheName) {
  for (const SetCase& c : setCases()) {
    const auto set = decodeEntrySet(c.slots);
    // A wrong decode stops the loop here, since the name and slot checks below need a set to read.
    ASSERT_EQ(set.has_value(), c.decodes) << c.what;
    if (!set) continue;
    EXPECT_EQ(set->record.name, c.name) << c.what;
    EXPECT_EQ(set->slots, c.slotsTaken) << c.what;
  }
}

TEST(ExfatEntrySet, TheLeftoverNameEntriesStartNoSetOfTheirOwn) {
  SetFields old{u"long_file_name_for_the_test_number_one.txt"};
  old.deleted = true;
  auto slots = entrySet(old);
  const auto fresh = entrySet(SetFields{u"new.txt"});
  // Overwrites the deleted set's first three slots in place, leaving its last two name entries at
  // slots 3 and 4.
  std::copy(fresh.begin(), fresh.end(), slots.begin());
  const auto set = decodeEntrySet(slots);
  ASSERT_TRUE(set);
  // Starting from each slot after the live set, here slots 3 and 4, a lone name entry must not
  // decode as a set.
  for (size_t at = set->slots * 32; at < slots.size(); at += 32)
    EXPECT_FALSE(decodeEntrySet(std::span<const uint8_t>(slots).subspan(at))) << "slot " << at / 32;
}

TEST(ExfatEntrySet, KeepsEveryFieldOfTheFileAndStreamEntries) {
  SetFields s{u"données.bin"};
  s.attributes = 0x21;
  s.deleted = true;
  s.flags = 0x01;
  s.firstCluster = 0x12345;
  s.validLength = 5000;
  s.dataLength = 8192;
  s.create = exfatStamp(2023, 1, 2, 3, 4, 6);
  s.modify = exfatStamp(2024, 3, 1, 17, 30, 58);
  s.access = exfatStamp(2024, 3, 2, 0, 0, 0);
  s.create10ms = 150;
  s.modify10ms = 99;
  // 22 quarter-hours with bit 7 set: a valid offset of +05:30.
  s.createOffset = 0x80 | 22;
  s.modifyOffset = 0x80 | 0x60;  // -32 steps: -08:00
  s.accessOffset = 0x00;
  const auto set = decodeEntrySet(entrySet(s));
  ASSERT_TRUE(set);
  const ExFatEntryRecord& r = set->record;
  // A deleted set has the in-use bit 0x80 cleared in its type bytes, so the file entry reads 0x05
  // and the stream extension 0x40.
  EXPECT_EQ(r.entryType, 0x05);
  EXPECT_TRUE(r.deleted());
  EXPECT_EQ(r.streamType, 0x40);
  EXPECT_EQ(r.fileAttributes, 0x21);
  EXPECT_EQ(r.streamFlags, 0x01);
  // Flags 0x01 leave bit 1, NoFatChain, clear.
  EXPECT_FALSE(r.noFatChain());
  EXPECT_EQ(r.firstCluster, 0x12345u);
  EXPECT_EQ(r.validDataLength, 5000u);
  EXPECT_EQ(r.dataLength, 8192u);
  EXPECT_EQ(r.createTimestamp, s.create);
  EXPECT_EQ(r.modifyTimestamp, s.modify);
  EXPECT_EQ(r.accessTimestamp, s.access);
  EXPECT_EQ(r.create10ms, 150);
  EXPECT_EQ(r.modify10ms, 99);
  EXPECT_EQ(r.createUtcOffset, 0x80 | 22);
  EXPECT_EQ(r.modifyUtcOffset, 0x80 | 0x60);
  EXPECT_EQ(r.accessUtcOffset, 0);
  // The UTF-16 name comes back as UTF-8, é included.
  EXPECT_EQ(r.name, "données.bin");
}

TEST(ExfatEntrySet, AFolderIsAnyEntryWithTheDirectoryBit) {
  // Every value here has bit 0x10 set among other attribute bits; no value in the second list has
  // it.
  for (uint16_t attributes : {0x10, 0x11, 0x12, 0x16, 0x30, 0x32, 0x37}) {
    SetFields s{u"dir"};
    s.attributes = attributes;
    EXPECT_TRUE(decodeEntrySet(entrySet(s))->record.isFolder()) << attributes;
  }
  for (uint16_t attributes : {0x00, 0x01, 0x20, 0x27}) {
    SetFields s{u"file"};
    s.attributes = attributes;
    EXPECT_FALSE(decodeEntrySet(entrySet(s))->record.isFolder()) << attributes;
  }
}

class ExfatTimes : public ::testing::Test {
 protected:
  // Stamps whose offset lacks bit 7 are read in the local zone, so TZ is fixed to UTC and tzset
  // makes the C library reread it; the earlier value, or its absence, is kept for TearDown.
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    // Restores TZ as it was, unsetting it when it had not been set, so the zone does not leak into
    // later tests.
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::optional<std::string> saved_;
};

TEST_F(ExfatTimes, AValidUtcOffsetGivesTheInstantOtherwiseLocalTime) {
  const uint32_t stamp = exfatStamp(2024, 3, 1, 17, 30, 0);
  const int64_t asUtc = 1709314200;  // 2024-03-01 17:30:00 UTC
  struct Case {
    uint8_t offset;
    int64_t expected;
  } cases[] = {
      {0x80 | 22, asUtc - 5 * 3600 - 1800},  // +05:30
      {0x80 | 0x60, asUtc + 8 * 3600},       // -08:00
      {0x80, asUtc},                         // valid, +00:00
      {22, asUtc},                           // bit 7 clear: local time (TZ=UTC here)
      {0, asUtc},
  };
  // At +05:30 the stored 17:30 is 12:00 UTC, 19800 seconds before asUtc; at -08:00 it is 28800
  // seconds after.
  for (const Case& c : cases) {
    const auto t = exfatInstant(stamp, 0, c.offset);
    ASSERT_TRUE(t) << int(c.offset);
    EXPECT_EQ(t->seconds, c.expected) << int(c.offset);
  }
}

TEST_F(ExfatTimes, LocalStampsFollowTheMachinesZone) {
  // EST5 is five hours behind UTC with no daylight rule, so local noon is 17:00 UTC: 1709294400
  // (12:00 UTC) plus 18000.
  setenv("TZ", "EST5", 1);
  tzset();
  const auto t = exfatInstant(exfatStamp(2024, 3, 1, 12, 0, 0), 0, 0);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->seconds, 1709294400 + 5 * 3600);
}

TEST_F(ExfatTimes, SecondsAndTenMillisecondStepsAreKept) {
  // 150 steps of 10 ms are 1.5 seconds: 10:00:58 becomes 10:00:59 (1709287258 + 1) with 500000000
  // nanoseconds left over.
  const auto t = exfatInstant(exfatStamp(2024, 3, 1, 10, 0, 58), 150, 0x80);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->seconds, 1709287258 + 1);
  EXPECT_EQ(t->nanos, 500000000u);
  // The broken-down fields keep the stored 58, without the 10 ms carry.
  EXPECT_EQ(exfatStampFields(exfatStamp(2024, 3, 1, 10, 0, 58))->tm_sec, 58);
}

TEST_F(ExfatTimes, TextsShowTheStoredFields) {
  EXPECT_EQ(exfatTimeText(exfatStamp(2024, 3, 1, 17, 30, 0)), "03/01/2024  05:30 PM");
  EXPECT_EQ(exfatTimeText(exfatStamp(2023, 12, 31, 9, 5, 0)), "12/31/2023  09:05 AM");
  EXPECT_EQ(exfatTimeText(0), "");  // month 0: no date
  // Stamp 0 has no valid date, so even a valid offset gives no instant.
  EXPECT_FALSE(exfatInstant(0, 0, 0x80));
}

TEST(ExfatBootSector, NeedsTheNameAndSaneShifts) {
  // A cluster shift of 3: 2^3 sectors of 512 bytes, 4096 bytes per cluster.
  test::ExfatVolumeImage image(64, 3);
  std::vector<uint8_t> boot(image.bytes.begin(), image.bytes.begin() + 512);
  const auto g = boot::exfatBootSector(boot);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->clusterSize(), 4096u);
  EXPECT_EQ(g->clusterCount, 64u);
  EXPECT_EQ(g->rootCluster, 2u);
  EXPECT_EQ(g->fatOffset, 24u);
  auto other = boot;
  // Offset 3 holds the 8-byte file system name; any other name is refused.
  std::memcpy(other.data() + 3, "NTFS    ", 8);
  EXPECT_FALSE(boot::exfatBootSector(other));
  auto badShift = boot;
  // Byte 108 is BytesPerSectorShift; 13 lies past the 9 to 12 that exFAT allows.
  badShift[108] = 13;
  EXPECT_FALSE(boot::exfatBootSector(badShift));
  auto hugeCluster = boot;
  // Byte 109 is SectorsPerClusterShift; 17 plus the sector shift of 9 passes the sum of 25 that
  // exFAT allows.
  hugeCluster[109] = 17;
  EXPECT_FALSE(boot::exfatBootSector(hugeCluster));
  // 100 bytes are too few for the boot sector's fields, and the decoder gives nothing.
  EXPECT_FALSE(boot::exfatBootSector(std::span<const uint8_t>(boot).first(100)));
}

}  // namespace
}  // namespace brindle
