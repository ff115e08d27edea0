// The scans over hand-built disks: table walks whose faults a real tool does
// not readily produce (loops, gaps, absurd counts, lost boot sectors).
#include "volumes/VolumeScanner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/Engines.h"
#include "support/MemoryDisk.h"

namespace brindle {
namespace {

using test::MemoryDisk;

// One expected volume as the tests compare it: the file-system and size text exactly as the
// scanner formats them, and the start sector; the defaulted == compares all three fields.
struct Row {
  std::string fs, size;
  uint64_t start;
  bool operator==(const Row&) const = default;
};
// Lets gtest print a mismatched Row as fs|size|start instead of raw bytes.
std::ostream& operator<<(std::ostream& o, const Row& r) { return o << r.fs << "|" << r.size << "|" << r.start; }

// Owns what a scan needs for one test: the progress recorder, the job that carries stop and pause,
// every volume handed to the callback (seen) and the scanner's final list (volumes). It must
// outlive any scanner it builds, since the callback captures this.
struct Scan {
  RecordingProgressSink progress;
  StandaloneJob job{progress};
  std::vector<Volume> seen;
  std::vector<Volume> volumes;

  VolumeScanner scanner(const DiskReader& d) {
    return VolumeScanner(test::viewOf(d), job, [this](const Volume& v) { seen.push_back(v); });
  }
  // The scanner is local, so its volumes are copied out before it is destroyed; gpt is passed
  // straight to scanTables.
  void tables(const DiskReader& d, bool gpt = false) {
    VolumeScanner sc = scanner(d);
    sc.scanTables(gpt);
    volumes = sc.volumes;
  }
  // from and to default to 0; the CustomRangeAndStop and BackupBeforeTheFirstPiece tests show that
  // nonzero values confine the sweep.
  void sweep(const DiskReader& d, bool skip, uint64_t from = 0, uint64_t to = 0) {
    VolumeScanner sc = scanner(d);
    sc.sweep(skip, from, to);
    volumes = sc.volumes;
  }
  std::vector<Row> rows() const {
    std::vector<Row> out;
    for (const auto& v : volumes) out.push_back({v.fileSystemText(), v.sizeText(), v.startSector()});
    return out;
  }
};

constexpr uint64_t kMiB = 1048576;

// Sizes are sectors times 512, so 20480 sectors is 10 MiB, shown as "10   MB".
TEST(MbrScan, EverySlotIsLookedAtAroundTheExtendedChain) {
  MemoryDisk d(64 * kMiB);
  d.tableEntry(0, 0, 0x07, 2048, 20480);  // NTFS
  d.ntfsBoot(2048, 20479);
  d.tableEntry(0, 1, 0x0F, 22528, 40960);  // extended
  d.tableEntry(0, 2, 0x83, 65536, 32768);  // after the extended slot: still taken
  // Chain: a FAT16 logical, then a link to a second EBR holding an ext logical.
  d.tableEntry(22528, 0, 0x06, 63, 10240);
  // The link's start is relative to the extended partition's start, so the second EBR sits at
  // 22528 + 12288 even though this link lives in the first EBR.
  d.tableEntry(22528, 1, 0x05, 12288, 20480);
  // This type is reported as Unknown, which also gives the "found UNKNOWN..." status.
  d.tableEntry(22528 + 12288, 0, 0x42, 63, 8192);
  Scan s;
  s.tables(d);
  const std::vector<Row> expected = {{"NTFS", "10   MB", 2048},
                                     {"FAT16", "5   MB", 22528 + 63},
                                     {"Unknown", "4   MB", 22528 + 12288 + 63},
                                     {"extX", "16   MB", 65536}};
  EXPECT_EQ(s.rows(), expected);
  EXPECT_EQ(s.seen.size(), 4u);
  // The primary after the extended slot is numbered last, after both logicals.
  EXPECT_EQ(s.volumes[3].index, 3);
  EXPECT_EQ(s.progress.statuses,
            (std::vector<std::string>{"found NTFS 1...", "found FAT 16...", "found UNKNOWN...", "found ext2..."}));
}

TEST(MbrScan, AnEmptyFirstSlotDoesNotHideTheRest) {
  MemoryDisk d(8 * kMiB);
  d.tableEntry(0, 1, 0x0C, 2048, 8192);
  Scan s;
  s.tables(d);
  EXPECT_EQ(s.rows(), (std::vector<Row>{{"FAT32", "4   MB", 2048}}));
}

// The same type byte that gave NTFS above is reported as exFAT (FAT64) once the boot sector at its
// start is an exFAT one.
TEST(MbrScan, TypeSevenIsExfatWhenItsBootSectorSaysSo) {
  MemoryDisk d(8 * kMiB);
  d.tableEntry(0, 0, 0x07, 2048, 8192);
  d.exfatBoot(2048, 8192);
  Scan s;
  s.tables(d);
  EXPECT_EQ(s.rows(), (std::vector<Row>{{"FAT64", "4   MB", 2048}}));
  EXPECT_EQ(s.progress.statuses, (std::vector<std::string>{"found FAT64..."}));
}

TEST(MbrScan, LoopingExtendedChainEnds) {
  MemoryDisk d(8 * kMiB);
  d.tableEntry(0, 0, 0x05, 2048, 8192);
  d.tableEntry(2048, 0, 0x83, 63, 2048);
  // A relative start of 0 points at the EBR at 2048 itself; the scan must stop after one logical
  // instead of walking it forever.
  d.tableEntry(2048, 1, 0x05, 0, 8192);  // links back to itself
  Scan s;
  s.tables(d);
  EXPECT_EQ(s.rows(), (std::vector<Row>{{"extX", "1   MB", 2048 + 63}}));
}

TEST(MbrScan, ProtectiveEntryWithoutAGptHeaderIsOneUnknownVolume) {
  MemoryDisk d(8 * kMiB);
  d.tableEntry(0, 0, 0xEE, 1, 16383);
  Scan s;
  s.tables(d);
  // 16383 sectors is just under 8 MiB, and the size text truncates to "7   MB".
  EXPECT_EQ(s.rows(), (std::vector<Row>{{"Unknown", "7   MB", 1}}));
}

// A disk that is one volume from sector 0 has no partition table to read.
TEST(MbrScan, BareVolumeAtSectorZero) {
  struct Case {
    const char* what;
    std::function<void(MemoryDisk&)> make;
    Row row;
  } cases[] = {
      {"ext4", [](MemoryDisk& d) { d.extSuperblock(0, 4096, 2); }, {"extX", "16  MB", 0}},
      {"NTFS", [](MemoryDisk& d) { d.ntfsBoot(0, 16383); }, {"NTFS", "7  MB", 0}},
      {"FAT32", [](MemoryDisk& d) { d.fatBoot(0, "mkfs.fat", 0, 16384, 1, 128); }, {"FAT32", "8  MB", 0}},
      {"exFAT", [](MemoryDisk& d) { d.exfatBoot(0, 16384); }, {"FAT64", "8  MB", 0}},
  };
  // Each case gets a fresh disk and Scan, so one format cannot leak into the next.
  for (const auto& c : cases) {
    MemoryDisk d(8 * kMiB);
    c.make(d);
    Scan s;
    s.tables(d);
    EXPECT_EQ(s.rows(), std::vector<Row>{c.row}) << c.what;
  }
}

// GPT: a protective MBR and a signed header; entries written by the test.
struct GptDisk {
  // The header sits at byte 512 (LBA 1). Its offset 72 holds the first entry's LBA (2, i.e. byte
  // 1024), 80 the entry count and 84 the entry size. The protective entry spans from sector 1 to
  // the last sector.
  explicit GptDisk(uint32_t count = 128, uint32_t size = 128) : d(64 * kMiB) {
    d.tableEntry(0, 0, 0xEE, 1, static_cast<uint32_t>(d.sectors() - 1));
    d.putText(512, "EFI PART");
    d.put64(512 + 72, 2);
    d.put32(512 + 80, count);
    d.put32(512 + 84, size);
  }
  void entry(int i, uint64_t start, uint64_t end, const std::u16string& name, uint8_t typeByte = 0xA2) {
    // Entries are always written 128 bytes apart, whatever entry size the header declares.
    const uint64_t at = 1024 + uint64_t(i) * 128;
    d.put8(at, typeByte);
    // GPT entries keep first and last LBA at offsets 32 and 40, and the UTF-16 name from offset
    // 56; a nonzero type byte at offset 0 marks the entry as used.
    d.put64(at + 32, start);
    d.put64(at + 40, end);
    for (size_t k = 0; k < name.size(); ++k) d.put16(at + 56 + 2 * k, name[k]);
  }
  MemoryDisk d;
};

TEST(GptScan, ReadsEveryDeclaredEntryAndSkipsTheUnusedOnes) {
  GptDisk g;
  g.entry(0, 2048, 22527, u"Basic data partition");
  g.d.ntfsBoot(2048, 20479);
  // entry 1 deleted (all zero); entry 2 a reserved partition; entry 3 exFAT;
  // entry 4 ext4; entry 5 unformatted with a name; entry 6 starts at LBA 1.
  g.entry(2, 22528, 55295, u"Microsoft reserved partition");
  g.entry(3, 55296, 75775, u"data");
  g.d.exfatBoot(55296, 20480);
  g.entry(4, 75776, 96255, u"linux");
  g.d.extSuperblock(75776, 2560, 2);
  g.entry(5, 96256, 106495, u"Caf\u00e9 \u0416");
  g.entry(6, 1, 100, u"bogus");
  Scan s;
  // NTFS shows "9   MB" because its size comes from the boot sector's 20479 sectors, not from the
  // entry's 20480. The unformatted entry is listed by its name, with the character outside Latin-1
  // turned to "?" and a bare size of "5" for its 10240 sectors; the reserved entry and the one at
  // LBA 1 are not listed.
  s.tables(g.d, false);  // found through the protective MBR
  const std::vector<Row> expected = {{"NTFS", "9   MB", 2048},
                                     {"FAT64", "10  MB", 55296},
                                     {"extX", "10  MB", 75776},
                                     {"Caf\u00e9 ?", "5", 96256}};
  EXPECT_EQ(s.rows(), expected);
}

TEST(GptScan, FatTypeFollowsTheBootSectorsStructure) {
  GptDisk g;
  g.entry(0, 2048, 43007, u"esp");
  // The FAT type comes from the fields written into each boot sector, not from the entry names
  // "esp" and "fat16".
  g.d.fatBoot(2048, "mkfs.fat", 0, 40960, 1, 320);
  g.entry(1, 43008, 104447, u"fat16");
  g.d.fatBoot(43008, "mkfs.fat", 239, 61440, 4);
  Scan s;
  s.tables(g.d, true);
  EXPECT_EQ(s.rows(), (std::vector<Row>{{"FAT32", "20  MB", 2048}, {"FAT16", "30  MB", 43008}}));
}

// An entry whose first sectors cannot be read is still listed, by its name,
// and the entries after it are still read.
TEST(GptScan, AnUnreadableEntryDoesNotHideTheRest) {
  GptDisk g;
  g.entry(0, 2048, 22527, u"lost");
  g.d.ntfsBoot(2048, 20479);
  g.entry(1, 43008, 63487, u"kept");
  g.d.ntfsBoot(43008, 20479);
  // Only sector 2048, the first sector of "lost", fails to read.
  test::DamagedDisk damaged(g.d.bytes, 2048 * 512, 2049 * 512);
  Scan s;
  s.tables(damaged, true);
  // "lost" spans 2048 through 22527, which is 20480 sectors and so 10 MiB, shown as "10".
  EXPECT_EQ(s.rows(), (std::vector<Row>{{"lost", "10", 2048}, {"NTFS", "9   MB", 43008}}))
      << "an entry's size counts its last sector";
}

TEST(GptScan, AbsurdEntryCountsAreRefused) {
  // Too many entries, or entries smaller or larger than 128 bytes, make the whole table refused.
  // Not even the protective entry is then listed as an Unknown volume.
  for (auto [count, size] : {std::pair{2000u, 128u}, std::pair{128u, 64u}, std::pair{128u, 4096u}}) {
    GptDisk g(count, size);
    g.entry(0, 2048, 22527, u"data");
    Scan s;
    s.tables(g.d, true);
    EXPECT_TRUE(s.volumes.empty()) << count << " x " << size;
  }
}

// The sweep.
TEST(Sweep, AnUnreadableStretchDoesNotEndTheSweep) {
  MemoryDisk d(16 * kMiB);
  d.ntfsBoot(2048, 4095);
  d.fatBoot(20480, "mkfs.fat", 32, 8192, 4);
  // Bytes from 6 MiB to 7 MiB fail to read, which lies between the NTFS volume at 1 MiB and the
  // FAT volume at 10 MiB.
  test::DamagedDisk damaged(d.bytes, 6 * kMiB, 7 * kMiB);
  Scan s;
  s.sweep(damaged, true);
  const std::vector<Row> expected = {{"NTFS", "1   MB", 2048}, {"FAT12", "4  MB", 20480}};
  EXPECT_EQ(s.rows(), expected);
}

TEST(Sweep, FindsVolumesByTheirBootRecordsAndSkipsTheirBodies) {
  MemoryDisk d(64 * kMiB);
  d.ntfsBoot(2048, 20479);
  d.ntfsBoot(2048 + 20479, 20479);  // its backup at the last sector
  // The FAT16 volume is recognised with an OEM name other than "mkfs.fat".
  d.fatBoot(24576, "MTOO4043", 128, 20480, 4);
  d.hfsPlusHeader(49152, 4096, 1024);  // header at 49154
  d.extSuperblock(59392, 1024, 2);
  {
    Scan s;
    s.sweep(d, true);
    // The NTFS backup at 22527 lies inside the skipped body, so it is not listed. HFS+ is recorded
    // at 49152, two sectors before its header.
    const std::vector<Row> expected = {{"NTFS", "9   MB", 2048},
                                       {"FAT16", "10  MB", 24576},
                                       {"HFS+", "4  MB", 49152},
                                       {"extX", "4  MB", 59392}};
    EXPECT_EQ(s.rows(), expected);
    EXPECT_EQ(s.progress.statuses.front(), "Scanning partition.....");
    ASSERT_FALSE(s.progress.ranges.empty());
    EXPECT_EQ(s.progress.ranges.back().unit, ProgressUnit::Bytes);
    // The final position equals the disk size in bytes, so the progress runs to its end.
    EXPECT_EQ(s.progress.positions.back(), static_cast<int64_t>(d.bytes.size()));
  }
  {
    Scan s;
    s.sweep(d, false);
    ASSERT_EQ(s.rows().size(), 5u);
    EXPECT_EQ(s.rows()[1], (Row{"NTFS", "9   MB", 2048 + 20479})) << "the backup, as a volume of its own";
  }
}

TEST(Sweep, LostPrimaryBootSectorIsFoundThroughItsBackup) {
  MemoryDisk d(32 * kMiB);
  // The backup at 22527, minus the 20479 sectors it declares, puts the volume at 2048.
  d.ntfsBoot(2048 + 20479, 20479);  // only the backup survives
  d.fatBoot(24576, "mkfs.fat", 0, 8192, 1, 64);
  for (bool skip : {true, false}) {
    Scan s;
    s.sweep(d, skip);
    EXPECT_EQ(s.rows(), (std::vector<Row>{{"NTFS", "9   MB", 2048}, {"FAT32", "4  MB", 24576}}))
        << "skip " << skip << ": recorded where the volume starts, and the sweep goes on after it";
  }
}

TEST(Sweep, BackupBeforeTheFirstPieceIsCheckedOnTheDisk) {
  MemoryDisk d(32 * kMiB);
  d.ntfsBoot(100, 4095);
  d.ntfsBoot(100 + 4095, 4095);
  Scan s;
  // The sweep starts at 4096, past the primary at 100. The backup at 4195 points back to 100,
  // which is checked on the disk; the primary is found there, so the backup is listed at its own
  // sector.
  s.sweep(d, false, 4096);
  EXPECT_EQ(s.rows(), (std::vector<Row>{{"NTFS", "1   MB", 4195}})) << "the primary exists: a volume of its own";
}

TEST(Sweep, VolumeInTheDisksLastMegabyteIsSeenAfterASkip) {
  MemoryDisk d(8 * kMiB);
  d.ntfsBoot(100, 4095);  // skipping it shifts the pieces off 1 MiB bounds
  // 8 MiB is 16384 sectors, so last is 14352, 16 sectors into the final MiB.
  const uint64_t last = d.sectors() - 2048 + 16;
  d.extSuperblock(last, 1024, 0);
  Scan s;
  s.sweep(d, true);
  EXPECT_EQ(s.rows(), (std::vector<Row>{{"NTFS", "1   MB", 100}, {"extX", "1  MB", last}}));
  EXPECT_EQ(s.progress.positions.back(), static_cast<int64_t>(d.bytes.size()));
}

TEST(Sweep, CustomRangeAndStop) {
  MemoryDisk d(32 * kMiB);
  d.ntfsBoot(2048, 4095);
  d.ntfsBoot(20480, 4095);
  Scan ranged;
  ranged.sweep(d, true, 4096, 8191);
  // Neither NTFS volume, at 2048 or 20480, lies in sectors 4096 to 8191.
  EXPECT_TRUE(ranged.rows().empty()) << "only whole pieces from 4096 until past 8191";

  // A Stop pressed before the sweep starts is never lost: nothing is swept.
  Scan stopped;
  stopped.job.requestStop();
  stopped.sweep(d, true);
  EXPECT_TRUE(stopped.rows().empty());
  // A stopped sweep still ends with the closing status.
  EXPECT_EQ(stopped.progress.statuses.back(), "Scanned Partitions");
}

// A pause holds the sweep where it is; a resume lets it finish.
TEST(Sweep, APauseHoldsTheSweepAndAResumeFinishesIt) {
  MemoryDisk d(32 * kMiB);
  d.ntfsBoot(2048, 4095);
  d.ntfsBoot(40960, 45000);  // larger than its start: never taken for a backup
  Scan s;
  s.job.pauseGate().pause();
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    s.sweep(d, true);
    finished = true;
  });
  // The wait gives the worker time to reach its first stop point while paused.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(finished.load()) << "held at the first stop point";
  EXPECT_TRUE(s.seen.empty());
  s.job.pauseGate().resume();
  worker.join();
  EXPECT_TRUE(finished.load());
  // The second volume's 45000 sectors are just under 22 MiB, shown as "21   MB".
  EXPECT_EQ(s.rows(), (std::vector<Row>{{"NTFS", "1   MB", 2048}, {"NTFS", "21   MB", 40960}}));
}

}  // namespace
}  // namespace brindle
