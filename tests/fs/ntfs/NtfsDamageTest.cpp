// NTFS volumes made by mkntfs and ntfs-3g, then damaged or reused, against
// what The Sleuth Kit listed of them and the bytes written into them:
// ntfs-noroot (the root folder's record zeroed in $MFT and $MFTMirr after
// the oracle was written), ntfs-reused (deleted files whose folder's record
// now holds something else), and copies of ntfs-mbr-dyn1m whose boot sector
// no longer leads to the MFT.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "app/FileSystems.h"
#include "base/ByteReader.h"
#include "base/SaveReport.h"
#include "browse/FileSystem.h"
#include "browse/Walk.h"
#include "fs/ntfs/NtfsAdapter.h"
#include "fs/ntfs/NtfsParser.h"
#include "support/Engines.h"
#include "support/Fixtures.h"
#include "support/MemoryDisk.h"
#include "volumes/VolumeScanner.h"

namespace brindle {
namespace {

// One line of `fls -r -p`: "r/r * 67-128-2:\tpath".
struct FlsLine {
  std::string path;  // with a leading "/"
  bool folder = false, deleted = false;
};

std::vector<FlsLine> flsLines(const std::string& fixture, const std::string& file) {
  std::vector<FlsLine> out;
  std::istringstream in(test::oracleText(fixture, file));
  for (std::string line; std::getline(in, line);) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos || line.size() < 3) continue;
    FlsLine l;
    l.path = "/" + line.substr(tab + 1);
    l.folder = line[2] == 'd';
    l.deleted = line.find(" * ") < tab;
    out.push_back(l);
  }
  return out;
}

// "sha  inode  path" lines of files.sha256 / deleted.sha256, by "/path".
std::map<std::string, std::string> shaByPath(const std::string& fixture, const std::string& file) {
  std::map<std::string, std::string> out;
  std::istringstream in(test::oracleText(fixture, file));
  for (std::string line; std::getline(in, line);) {
    std::istringstream l(line);
    std::string sha, inode, path;
    l >> sha >> inode;
    std::getline(l >> std::ws, path);
    if (!path.empty()) out["/" + path] = sha;
  }
  return out;
}

struct Listed {
  Entry entry;
  bool folder = false, deleted = false;
};

// A parse of the fixture's volume at sector 2048, to the disk's end.
struct Opened {
  Opened(const std::string& fixture, ParseMode mode) : session(test::openFixture(fixture)) {
    ParseSettings settings;
    settings.mode = mode;
    if (mode == ParseMode::Advanced) {
      StandaloneJob search;
      const auto lists = session->findCandidates(test::volumeAt(FileSystemKind::Ntfs, 2048 * 512, volumeBytes()), 3, search);
      found = lists.lists.entries.size();
    }
    parsed = session->parse(test::volumeAt(FileSystemKind::Ntfs, 2048 * 512, volumeBytes()), settings, job);
    if (!parsed.volume) return;
    const BrowseModel& m = parsed.volume->model();
    walk(m, m.root(), "/", true, [&](const Visit& v) {
      listed.emplace(v.path, Listed{v.entry, v.folder, m.isDeleted(v.entry)});
    });
  }
  uint64_t volumeBytes() const { return session->facts().virtualSize - 2048 * 512; }
  std::string saved(const std::string& path) {
    const SaveOutcome o = parsed.volume->model().saveTo(listed.at(path).entry, dir / "out.bin");
    EXPECT_EQ(saveStatusOf(o), SaveStatus::Complete) << path << ": " << o.reason;
    return o.sha256;
  }
  bool said(const std::string& words) const {
    for (const Diagnostic& d : job.diagnostics())
      if (d.text.find(words) != std::string::npos) return true;
    return false;
  }
  std::unique_ptr<Session> session;
  StandaloneJob job;
  ParseOutput parsed;
  size_t found = 0;
  std::map<std::string, Listed> listed;
  test::TempDir dir;
};

std::string modeName(ParseMode m) {
  return m == ParseMode::Deep ? "deep" : m == ParseMode::Advanced ? "advanced" : "standard";
}

class NtfsWithoutItsRoot : public ::testing::TestWithParam<ParseMode> {};

// Every entry fls listed before the root's record was zeroed is listed at
// the same path and comes back with the bytes written into it; nothing
// needs ORPHAN_ENTRY, as every folder but the root is intact.
TEST_P(NtfsWithoutItsRoot, EveryEntryStaysWhereItWas) {
  const std::string fixture = "ntfs-noroot";
  Opened o(fixture, GetParam());
  if (GetParam() == ParseMode::Advanced) {
    ASSERT_GE(o.found, 1u) << "the $MFT record is known without the record after $MFTMirr";
  }
  ASSERT_TRUE(o.parsed.volume) << o.parsed.result.failure;
  EXPECT_TRUE(o.said("root")) << "a diagnostic says the root's record is gone";
  std::set<std::string> tskBases;
  size_t live = 0;
  for (const FlsLine& t : flsLines(fixture, "fls.txt")) {
    tskBases.insert(t.path.substr(0, t.path.find(':')));
    if (t.path.find(':') != std::string::npos || t.path.rfind("/$OrphanFiles", 0) == 0 || t.path == "/$MFT") continue;
    const auto it = o.listed.find(t.path);
    ASSERT_NE(it, o.listed.end()) << "missing " << t.path;
    EXPECT_EQ(it->second.folder, t.folder) << t.path;
    EXPECT_EQ(it->second.deleted, t.deleted) << t.path;
    live += !t.deleted;
  }
  EXPECT_GE(live, 10u);
  for (const auto& [path, l] : o.listed)
    EXPECT_TRUE(tskBases.count(path) || path == "/ORPHAN_ENTRY") << "we list " << path << ", fls did not";
  size_t files = 0;
  for (const char* list : {"files.sha256", "deleted.sha256"})
    for (const auto& [path, sha] : shaByPath(fixture, list)) {
      ASSERT_TRUE(o.listed.count(path)) << path;
      EXPECT_EQ(o.saved(path), sha) << path;
      ++files;
    }
  EXPECT_EQ(files, 6u);
}

INSTANTIATE_TEST_SUITE_P(Modes, NtfsWithoutItsRoot,
                         ::testing::Values(ParseMode::Standard, ParseMode::Deep, ParseMode::Advanced),
                         [](const ::testing::TestParamInfo<ParseMode>& p) { return modeName(p.param); });

// The command line saves the whole tree of the volume without its root
// record, every file complete and as written.
TEST(NtfsWithoutItsRootCli, RecoverSavesEveryFile) {
  test::TempDir dir;
  const auto r = test::run(test::cliPath().string() + " --quiet recover " + test::fixturePath("ntfs-noroot").string() +
                           " --out " + dir.path().string() + " 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  std::ifstream in(dir / "brindle-report.json");
  const auto report = nlohmann::json::parse(in);
  std::map<std::string, nlohmann::json> byPath;
  for (const auto& f : report) byPath[f["path"].get<std::string>()] = f;
  for (const auto& [path, sha] : shaByPath("ntfs-noroot", "files.sha256")) {
    ASSERT_TRUE(byPath.count(path)) << path << " is not in the report\n" << report.dump(1);
    const auto& f = byPath[path];
    EXPECT_EQ(f["status"], "complete") << path;
    EXPECT_EQ(f["sha256"], sha) << path;
    EXPECT_EQ(test::sha256OfFile(dir / f["host_path"].get<std::string>()), sha) << path;
  }
}

class NtfsReusedParent : public ::testing::TestWithParam<ParseMode> {};

// fls -d puts the files of A and D under $OrphanFiles (their folders' records
// hold B and newfile.txt now, with sequence numbers one past the ones the
// files name) and Old's file in Old (a freed folder, its number raised once).
// Each deleted file is where fls puts it, with ORPHAN_ENTRY for
// $OrphanFiles, and nowhere else; B holds nothing.
TEST_P(NtfsReusedParent, DeletedFilesWhereTheSleuthKitPutsThem) {
  const std::string fixture = "ntfs-reused";
  Opened o(fixture, GetParam());
  ASSERT_TRUE(o.parsed.volume) << o.parsed.result.failure;
  std::set<std::string> names;
  size_t placed = 0;
  for (const FlsLine& t : flsLines(fixture, "fls-deleted.txt")) {
    if (t.path.find("/OrphanFile-") != std::string::npos) continue;  // reserved records without a name
    std::string ours = t.path;
    if (ours.rfind("/$OrphanFiles/", 0) == 0) ours = "/ORPHAN_ENTRY/" + ours.substr(14);
    const auto it = o.listed.find(ours);
    ASSERT_NE(it, o.listed.end()) << t.path << " is not at " << ours;
    EXPECT_TRUE(it->second.deleted) << ours;
    EXPECT_EQ(it->second.folder, t.folder) << ours;
    names.insert(ours.substr(ours.rfind('/') + 1));
    ++placed;
  }
  EXPECT_EQ(placed, 5u) << "Old, Old/o1.txt, a1.txt, a2.txt, d1.txt";
  // Each name once: not also under the folder or file that took the record.
  for (const auto& [path, l] : o.listed) {
    const std::string name = path.substr(path.rfind('/') + 1);
    if (!names.count(name)) continue;
    const bool atTsksPlace = path == "/Old" || path == "/Old/o1.txt" || path.rfind("/ORPHAN_ENTRY/", 0) == 0;
    EXPECT_TRUE(atTsksPlace) << "listed at " << path;
  }
  for (const auto& [path, l] : o.listed)
    EXPECT_NE(path.rfind("/B/", 0), 0u) << path << ": B is new and empty";
  for (const auto& [path, sha] : shaByPath(fixture, "deleted.sha256")) {
    std::string ours = path.rfind("/$OrphanFiles/", 0) == 0 ? "/ORPHAN_ENTRY/" + path.substr(14) : path;
    ASSERT_TRUE(o.listed.count(ours)) << ours;
    EXPECT_EQ(o.saved(ours), sha) << ours;
  }
  for (const auto& [path, sha] : shaByPath(fixture, "files.sha256")) {
    ASSERT_TRUE(o.listed.count(path)) << path;
    EXPECT_FALSE(o.listed.at(path).deleted) << path;
    EXPECT_EQ(o.saved(path), sha) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, NtfsReusedParent, ::testing::Values(ParseMode::Standard, ParseMode::Deep),
                         [](const ::testing::TestParamInfo<ParseMode>& p) { return modeName(p.param); });

// The NTFS volume of ntfs-mbr-dyn1m copied into memory, as a disk of its own.
std::unique_ptr<test::MemoryDisk> volumeCopy(const std::string& fixture) {
  auto session = test::openFixture(fixture);
  const uint64_t bytes = session->facts().virtualSize - 2048 * 512;
  auto disk = std::make_unique<test::MemoryDisk>(bytes);
  EXPECT_TRUE(session->wholeDisk().read(2048 * 512, disk->bytes));
  return disk;
}

std::map<std::string, bool> listing(const NtfsParser& parser) {
  NtfsAdapter a(parser, "ROOT");
  std::map<std::string, bool> out;
  walk(a, a.root(), "/", true, [&](const Visit& v) { out.emplace(v.path, a.isDeleted(v.entry)); });
  return out;
}

// The boot sector names the MFT and its mirror; when neither holds the
// $MFT record, the standard mode sweeps the volume for it and says so. Only
// when no copy is left anywhere does it fail.
TEST(NtfsMftLocation, FoundByASweepWhenTheBootSectorAndTheMirrorFail) {
  const std::string fixture = "ntfs-mbr-dyn1m";
  const auto intact = volumeCopy(fixture);
  const uint64_t cluster = 4096;
  ByteReader boot(std::span<const uint8_t>(intact->bytes).first(512));
  const uint64_t mft = boot.le64(48) * cluster, mirror = boot.le64(56) * cluster;
  ASSERT_EQ(std::string(intact->bytes.begin() + static_cast<long>(mft), intact->bytes.begin() + static_cast<long>(mft) + 4),
            "FILE");
  NtfsParser reference(test::viewOf(*intact));
  {
    StandaloneJob job;
    ASSERT_TRUE(reference.parse(ParseSettings{}, job).completed());
    EXPECT_TRUE(job.diagnostics().empty()) << job.diagnostics()[0].text;
  }
  const auto want = listing(reference);
  ASSERT_GT(want.size(), 8u);
  struct Case {
    const char* what;
    uint64_t mftCluster;   // written into the boot sector
    bool zeroMirror;       // the mirror's copy of record 0
    bool zeroRecord0;      // the $MFT record itself, where it is
    const char* said;      // in the diagnostics; nullptr: the parse fails
  } cases[] = {
      {"the MFT's cluster points at the boot sector, the mirror is zeroed", 0, true, false, "sweep"},
      {"the MFT's cluster lies past the volume, the mirror is zeroed", uint64_t{1} << 40, true, false, "sweep"},
      {"the MFT's cluster too large to count in bytes, the mirror is zeroed", UINT64_MAX / 2, true, false, "sweep"},
      {"the MFT's cluster points into the mirror's data", mirror / cluster + 1, true, false, "sweep"},
      {"the MFT's cluster is wrong, the mirror intact", 0, false, false, "$MFTMirr"},
      {"no copy of record 0 anywhere", 0, true, true, nullptr},
  };
  for (const Case& c : cases) {
    test::MemoryDisk disk(intact->bytes.size());
    disk.bytes = intact->bytes;
    disk.put64(48, c.mftCluster);
    if (c.zeroMirror) std::fill_n(disk.bytes.begin() + static_cast<long>(mirror), 1024, 0);
    if (c.zeroRecord0) std::fill_n(disk.bytes.begin() + static_cast<long>(mft), 1024, 0);
    NtfsParser parser(test::viewOf(disk));
    StandaloneJob job;
    const JobResult r = parser.parse(ParseSettings{}, job);
    if (!c.said) {
      EXPECT_TRUE(r.failed()) << c.what;
      continue;
    }
    ASSERT_TRUE(r.completed()) << c.what << ": " << r.failure;
    const auto d = job.diagnostics();
    EXPECT_TRUE(std::any_of(d.begin(), d.end(), [&](const Diagnostic& x) { return x.text.find(c.said) != std::string::npos; }))
        << c.what << ": " << (d.empty() ? std::string("no diagnostic") : d[0].text);
    if (std::string(c.said) == "sweep") {
      EXPECT_TRUE(std::any_of(d.begin(), d.end(), [&](const Diagnostic& x) {
        return x.text.find("at byte " + std::to_string(mft) + " ") != std::string::npos;
      })) << c.what << ": the diagnostic says where the record was found";
    }
    EXPECT_EQ(listing(parser), want) << c.what;
  }
}

// A custom volume whose boot sector and its backup are zeroed has no size of
// its own: "Add Custom Volume" runs it to the disk's end, and a volume handed
// over with a size of 0 (nothing known) is read to the disk's end as well.
// Every mode finds the files there. The disk is ntfs-mbr-dyn1m with 8 MiB
// more after the volume, so the disk's end is not the volume's.
TEST(NtfsCustomVolume, EveryModeReadsAVolumeThatRunsToTheDisksEnd) {
  const std::string fixture = "ntfs-mbr-dyn1m";
  auto session = test::openFixture(fixture);
  const uint64_t original = session->facts().virtualSize;
  test::MemoryDisk disk(original + (8 << 20));
  ASSERT_TRUE(session->wholeDisk().read(0, std::span(disk.bytes).first(original)));
  std::fill_n(disk.bytes.begin() + 2048 * 512, 512, 0);
  std::fill_n(disk.bytes.begin() + static_cast<long>(original) - 512, 512, 0);  // the backup, the volume's last sector
  const Volume custom = customVolume(test::viewOf(disk), 2048, FileSystemKind::Ntfs, std::nullopt);
  ASSERT_EQ(custom.sizeBytes, disk.bytes.size() - 2048 * 512);
  Volume unsized = custom;
  unsized.sizeBytes = 0;
  const auto files = shaByPath(fixture, "files.sha256");
  ASSERT_GE(files.size(), 5u);
  for (const Volume& v : {custom, unsized})
    for (ParseMode mode : {ParseMode::Standard, ParseMode::Advanced, ParseMode::Deep}) {
      const std::string what = modeName(mode) + (v.sizeBytes ? ", to the disk's end" : ", size 0");
      ParseSettings settings;
      settings.mode = mode;
      StandaloneJob job;
      const ParseOutput parsed = parseVolume(test::viewOf(disk, v.startByte, v.sizeBytes), v, settings, job);
      ASSERT_TRUE(parsed.volume) << what << ": " << parsed.result.failure;
      const BrowseModel& m = parsed.volume->model();
      test::TempDir dir;
      for (const auto& [path, sha] : files) {
        const auto e = resolvePath(m, path);
        ASSERT_TRUE(e) << what << ": " << path;
        const SaveOutcome o = m.saveTo(*e, dir / "out.bin");
        EXPECT_EQ(saveStatusOf(o), SaveStatus::Complete) << what << ": " << path << ": " << o.reason;
        EXPECT_EQ(o.sha256, sha) << what << ": " << path;
      }
    }
}

}  // namespace
}  // namespace brindle
