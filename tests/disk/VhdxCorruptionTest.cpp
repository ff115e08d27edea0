// Damaged containers: every count the reader takes from the file is checked
// before it sizes anything, and a refused container says why.
#include <gtest/gtest.h>

#include <fstream>

#include <cctype>
#include <functional>

#include "disk/VhdxReader.h"
#include "disk/VhdxDecode.h"
#include "base/ByteReader.h"
#include "support/Fixtures.h"

namespace brindle {
namespace {

using namespace vhdx;

// Writes `v` little-endian at byte `at` of the file image. `.at()` throws rather than writing past
// the vector if a damage points outside the file.
void put16(std::vector<uint8_t>& f, uint64_t at, uint16_t v) {
  for (int b = 0; b < 2; ++b) f.at(at + b) = static_cast<uint8_t>(v >> (8 * b));
}
// The same little-endian store for a 32-bit value.
void put32(std::vector<uint8_t>& f, uint64_t at, uint32_t v) {
  for (int b = 0; b < 4; ++b) f.at(at + b) = static_cast<uint8_t>(v >> (8 * b));
}
// The same little-endian store for a 64-bit value.
void put64(std::vector<uint8_t>& f, uint64_t at, uint64_t v) {
  for (int b = 0; b < 8; ++b) f.at(at + b) = static_cast<uint8_t>(v >> (8 * b));
}

// Where things are in a container, found with the decoders under test's
// neighbours (region and metadata tables are read the same way qemu wrote them).
struct Layout {
  // Reads the primary region table, first its 16-byte header and then `entryCount` entries of 32
  // bytes. It finds the BAT and metadata regions by GUID, then reads the metadata table's 32-byte
  // header and its n 32-byte entries. The optionals are dereferenced unchecked, so this must run
  // on the intact fixture, before any damage is applied.
  explicit Layout(const std::vector<uint8_t>& f) {
    const auto h = decodeRegionHeader(std::span(f).subspan(kRegionTablePrimary, 16));
    regions = decodeRegionEntries(std::span(f).subspan(kRegionTablePrimary + 16, h.entryCount * 32), h.entryCount);
    batEntry = *findRegion(regions, kBatRegion);
    metaEntry = *findRegion(regions, kMetadataRegion);
    metaAt = regions[metaEntry].fileOffset;
    const uint16_t n = decodeMetadataEntryCount(std::span(f).subspan(metaAt, 32));
    items = decodeMetadataEntries(std::span(f).subspan(metaAt + 32, n * 32u), n);
  }
  // An item's offset in its metadata entry counts from the metadata region's start, so the file
  // offset adds `metaAt`.
  uint64_t item(const Guid& id) const { return metaAt + items[*findItem(items, id)].offset; }
  // Entries follow the 16-byte table header at 32 bytes each, so entry 1 of a table at T lies at T
  // + 48.
  uint64_t regionEntryAt(uint64_t table, size_t i) const { return table + 16 + i * 32; }

  std::vector<RegionEntry> regions;
  std::vector<MetadataEntry> items;
  size_t batEntry = 0, metaEntry = 0;
  uint64_t metaAt = 0;
};

// One edit of the fixture's bytes, with the prefix the reader's single error message must start
// with.
struct Damage {
  const char* what;
  std::function<void(std::vector<uint8_t>&, const Layout&)> apply;
  const char* message;  // the start of what the reader says
};

class DamagedContainer : public ::testing::TestWithParam<Damage> {};

// Opening must fail with exactly one message, of Error severity. `rfind(prefix, 0) == 0` matches
// only when the text starts with `d.message`.
TEST_P(DamagedContainer, IsRefusedWithAMessage) {
  const Damage& d = GetParam();
  auto bytes = test::readFile(test::fixturePath("ntfs-mbr-dyn1m"));
  // Offsets are taken before `d.apply`, so every damage aims at where things lay in the intact
  // file.
  const Layout layout(bytes);
  d.apply(bytes, layout);
  test::TempDir dir;
  const auto path = dir / "damaged.vhdx";
  test::writeFile(path, bytes);

  RecordingMessageSink messages;
  EXPECT_FALSE(VhdxReader::open(path, {}, messages)) << d.what;
  ASSERT_EQ(messages.messages.size(), 1u) << d.what;
  EXPECT_EQ(messages.messages[0].severity, Severity::Error);
  EXPECT_EQ(messages.messages[0].text.rfind(d.message, 0), 0u) << d.what << ": " << messages.messages[0].text;
}

// Each damage that targets a region table edits the primary and backup copies alike. The damages
// test whether counts, sizes and offsets are refused before anything is sized from them.
const Damage kDamages[] = {
    {"both region tables list one region",
     [](auto& f, auto&) {
       // Byte 8 of a region table header holds the entry count. With a count of 1, only the first
       // region is listed, so BAT or metadata is missing.
       put32(f, kRegionTablePrimary + 8, 1);
       put32(f, kRegionTableBackup + 8, 1);
     },
     "Region entry corrupt"},
    // A damaged primary table whose backup checks is read through the
    // backup: these damage both.
    {"region entry count beyond the format's 2047",
     [](auto& f, auto&) {
       // 2048 is one more than the largest count the reader takes.
       put32(f, kRegionTablePrimary + 8, 2048);
       put32(f, kRegionTableBackup + 8, 2048);
     },
     "Region table corrupt: 2048 entries"},
    {"unsigned primary, backup with a huge count",
     [](auto& f, auto&) {
       // Breaking the primary's signature sends the reader to the backup, whose count of
       // 0xFFFFFFFF must be refused before any entries are allocated.
       f[kRegionTablePrimary] = 'X';
       put32(f, kRegionTableBackup + 8, 0xFFFFFFFF);
     },
     "Region table corrupt"},
    {"metadata entry count beyond 2047",
     [](auto& f, const Layout& l) { put16(f, l.metaAt + 10, 0xFFFF); }, "Metadata table corrupt: 65535 entries"},
    {"block size below 512", [](auto& f, const Layout& l) { put32(f, l.item(kFileParameters), 256); },
     "Invalid block size: 256"},
    {"block size not a multiple of 512", [](auto& f, const Layout& l) { put32(f, l.item(kFileParameters), 1000); },
     "Invalid block size: 1000"},
    {"block size zero", [](auto& f, const Layout& l) { put32(f, l.item(kFileParameters), 0); },
     "Invalid block size: 0"},
    {"logical sector size zero", [](auto& f, const Layout& l) { put32(f, l.item(kLogicalSectorSize), 0); },
     "Invalid logical sector size"},
    {"BAT longer than the file",
     [](auto& f, const Layout& l) {
       // A region entry holds its u64 offset at byte 16 and its u32 length at byte 24. Both tables
       // are edited so the backup cannot stand in.
       for (uint64_t table : {kRegionTablePrimary, kRegionTableBackup})
         put32(f, l.regionEntryAt(table, l.batEntry) + 24, 0xFFFFFFF0);
     },
     "Block allocation table lies beyond the end of the file"},
    {"BAT offset beyond the file",
     [](auto& f, const Layout& l) {
       // An offset this close to 2^64 must be refused, even though adding the BAT's length to it
       // wraps around.
       for (uint64_t table : {kRegionTablePrimary, kRegionTableBackup})
         put64(f, l.regionEntryAt(table, l.batEntry) + 16, 0xFFFFFFFFFFFF0000ull);
     },
     "Block allocation table lies beyond the end of the file"},
};

// gtest names each case after its description.
INSTANTIATE_TEST_SUITE_P(Counts, DamagedContainer, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage>& p) {
                           std::string n;
                           // Every character that is not a letter or digit becomes '_', so "block
                           // size zero" gives "block_size_zero".
                           for (const char* c = p.param.what; *c; ++c) n += std::isalnum(*c) ? *c : '_';
                           return n;
                         });

// Each case expects exactly one message, matched in full.
TEST(DamagedContainer, PathAndFileErrors) {
  test::TempDir dir;
  {
    std::ofstream notVhdx(dir / "disk.vhd");
    // The ".vhd" cases expect the same text, "not a vhd file", whether the file exists or not. A
    // missing ".vhdx" instead gets the system's error prefixed by its path.
    notVhdx << "conectix";  // another container's signature
  }
  // A directory with a VHDX name.
  std::filesystem::create_directory(dir / "folder.vhdx");
  // The temporary stream creates a zero-length file and closes at the end of the statement.
  std::ofstream(dir / "empty.vhdx").flush();
  struct Case {
    std::filesystem::path path;
    std::string message;
  } cases[] = {{dir / "disk.vhd", "not a vhd file"},
               {dir / "missing.vhdx", (dir / "missing.vhdx").string() + ": No such file or directory"},
               {dir / "missing.vhd", "not a vhd file"},
               {dir / "empty.vhdx", (dir / "empty.vhdx").string() + ": empty file, not a VHDX"},
               {dir / "folder.vhdx", "invalid handle ..."}};
  for (const auto& c : cases) {
    RecordingMessageSink messages;
    EXPECT_FALSE(VhdxReader::open(c.path, {}, messages)) << c.path;
    ASSERT_EQ(messages.messages.size(), 1u) << c.path;
    EXPECT_EQ(messages.messages[0].text, c.message);
  }
}

// A checkpoint's ".avhdx" in any letter case is a VHDX, and so is a file
// named otherwise that carries the signature.
TEST(ContainerNames, NameOrSignature) {
  test::TempDir dir;
  // The same fixture is copied under an upper-case checkpoint suffix, a mixed-case suffix and an
  // unrelated suffix. Each copy must open and show the signature.
  for (const char* name : {"disk.AVHDX", "Disk.VhDx", "disk.img"}) {
    std::filesystem::copy_file(test::fixturePath("ntfs-mbr-dyn1m"), dir / name);
    RecordingMessageSink messages;
    EXPECT_TRUE(VhdxReader::open(dir / name, {}, messages)) << name;
    EXPECT_EQ(hasVhdxSignature(dir / name), std::optional<bool>(true)) << name;
  }
  EXPECT_TRUE(hasVhdxName(dir / "disk.AVHDX"));
  EXPECT_FALSE(hasVhdxName(dir / "disk.img"));
  EXPECT_FALSE(hasVhdxName(dir / "disk.vhd"));
  // For a file that does not exist, the signature check answers nullopt, not false.
  EXPECT_EQ(hasVhdxSignature(dir / "absent"), std::nullopt);
}

// Only what a VHDX can have is taken in place of the container's geometry,
// and the rest is refused before anything is read.
TEST(GeometryOverrides, OnlyWhatAVhdxCanHave) {
  // The fields are disk size, block size and logical sector size, in the order the failure message
  // prints them. These cases accept a disk of 64 TiB and refuse one byte more. They accept 1 MiB
  // and 256 MiB blocks and refuse 1 MiB − 512, 3 MiB and 512 MiB. They accept sectors of 512 and
  // 4096 and refuse 3 and 1024.
  struct Case {
    GeometryOverrides overrides;
    bool accepted;
  } cases[] = {
      {{0, 0, 0}, true},
      {{uint64_t{64} << 40, 256u << 20, 4096}, true},
      {{(uint64_t{64} << 40) + 1, 0, 0}, false},
      {{0, 1u << 20, 512}, true},
      {{0, (1u << 20) - 512, 0}, false},
      {{0, 3u << 20, 0}, false},
      {{0, 512u << 20, 0}, false},
      {{0, 0, 3}, false},
      {{0, 0, 1024}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(geometryProblem(c.overrides).empty(), c.accepted)
        << c.overrides.diskSize << " " << c.overrides.blockSize << " " << c.overrides.logicalSectorSize;
    RecordingMessageSink messages;
    // Opening must refuse exactly the overrides `geometryProblem` rejects. Its sole message is
    // then that problem's text.
    EXPECT_EQ(VhdxReader::open(test::fixturePath("ntfs-mbr-dyn1m"), c.overrides, messages) != nullptr, c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(messages.texts(), std::vector<std::string>{geometryProblem(c.overrides)});
    }
  }
}

// An all-capital ".VHDX" suffix must still open.
TEST(DamagedContainer, CapitalSuffixIsAccepted) {
  test::TempDir dir;
  std::filesystem::copy_file(test::fixturePath("ntfs-mbr-dyn1m"), dir / "DISK.VHDX");
  NullMessageSink messages;
  EXPECT_TRUE(VhdxReader::open(dir / "DISK.VHDX", {}, messages));
}

// With its item GUIDs wiped, the metadata is taken by position; the geometry
// the user types still reads the disk right.
TEST(DamagedContainer, WipedItemGuidsStillReadWithTheUsersGeometry) {
  // Zeroes the first 16 bytes of each 32-byte metadata entry after the table's 32-byte header,
  // wiping every item GUID.
  auto bytes = test::readFile(test::fixturePath("ntfs-mbr-dyn1m"));
  const Layout layout(bytes);
  for (size_t i = 0; i < layout.items.size(); ++i)
    std::fill_n(bytes.begin() + static_cast<long>(layout.metaAt + 32 + i * 32), 16, 0);
  test::TempDir dir;
  test::writeFile(dir / "wiped.vhdx", bytes);

  NullMessageSink messages;
  const uint64_t size = std::stoull(test::oracleText("ntfs-mbr-dyn1m", "virtual_size"));
  // The geometry is given as the oracle's virtual size, 1 MiB blocks and 512-byte sectors. The
  // whole disk is read in one call and must hash as the intact fixture does.
  const auto reader = VhdxReader::open(dir / "wiped.vhdx", {size, 1 << 20, 512}, messages);
  ASSERT_TRUE(reader);
  EXPECT_FALSE(reader->facts().itemsByGuid);
  std::vector<uint8_t> buf(size);
  ASSERT_TRUE(reader->read(0, buf));
  EXPECT_EQ(test::sha256Hex(buf), test::oracleText("ntfs-mbr-dyn1m", "raw.sha256"));
}

}  // namespace
}  // namespace brindle
