// Differencing disks: a child read over its parents as libvhdi's vhdimount
// reads the chain (the oracles), sector by sector where a block is partly
// present, with the chain found, checked and refused as it must be. The
// disks are written by scripts/vhdx_edit.py make-child; every sector they
// hold says whose it is ("child sector 00004096 ...").
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "app/Session.h"
#include "disk/VhdxReader.h"
#include "support/Engines.h"
#include "support/Fixtures.h"

namespace brindle {
namespace {

namespace fs = std::filesystem;
using test::fixturePath;
using test::oracleText;

// Hashes the disk read in pieces of `piece` bytes (odd sizes cross sector
// and block boundaries anywhere).
std::string diskSha(const DiskReader& r, size_t piece = 1 << 20) {
  test::Sha256 h;
  std::vector<uint8_t> buf(piece);
  for (uint64_t at = 0; at < r.size(); at += buf.size()) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), r.size() - at));
    EXPECT_TRUE(r.read(at, std::span(buf.data(), n))) << "at " << at;
    h.update(std::span(buf.data(), n));
  }
  return h.hex();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// The child and the parents its oracle lists, nearest first.
std::vector<std::string> chainOf(const std::string& child) {
  std::vector<std::string> out{child};
  for (const auto& p : lines(oracleText(child, "parents"))) out.push_back(p);
  return out;
}

std::vector<std::string> shasOf(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& n : names) out.push_back(test::sha256OfFile(fixturePath(n)));
  return out;
}

bool says(const std::vector<Diagnostic>& diagnostics, const std::string& part) {
  return std::any_of(diagnostics.begin(), diagnostics.end(),
                     [&](const Diagnostic& d) { return d.text.find(part) != std::string::npos; });
}

std::string allText(const RecordingMessageSink& messages) {
  std::string out;
  for (const auto& t : messages.texts()) out += t + "\n";
  return out;
}

std::string sectorAt(const DiskReader& r, uint64_t sector, bool* ok = nullptr) {
  std::vector<uint8_t> buf(512);
  const bool read = r.read(sector * 512, buf);
  if (ok) *ok = read;
  return std::string(buf.begin(), buf.end());
}

// Whose a sector says it is: the text before " sector <n>", "zeros" for a
// zeroed sector, or what it says when it names another sector.
std::string whose(const std::string& sector, uint64_t number) {
  if (std::all_of(sector.begin(), sector.end(), [](char c) { return c == 0; })) return "zeros";
  char tail[32];
  std::snprintf(tail, sizeof tail, " sector %08llu ", static_cast<unsigned long long>(number));
  const size_t at = sector.find(tail);
  return at == std::string::npos ? "(names another sector)" : sector.substr(0, at);
}

// Copies fixtures into `dir` under new names.
void place(const test::TempDir& dir, const std::vector<std::pair<std::string, std::string>>& fixtureToName) {
  for (const auto& [fixture, name] : fixtureToName) fs::copy_file(fixturePath(fixture), dir / name);
}

TEST(VhdxChain, MergedDiskReadsAsVhdimountReadsItAndNoFileChanges) {
  for (const char* name : {"vhdx-child", "vhdx-chain3", "vhdx-chain3-parent"}) {
    SCOPED_TRACE(name);
    const auto files = chainOf(name);
    const auto before = shasOf(files);
    RecordingMessageSink messages;
    auto reader = VhdxReader::open(fixturePath(name), {}, messages);
    ASSERT_TRUE(reader) << allText(messages);
    EXPECT_TRUE(reader->missingParent().empty());
    EXPECT_EQ(reader->size(), std::stoull(oracleText(name, "virtual_size")));
    EXPECT_EQ(reader->facts().parents.size(), files.size() - 1);
    EXPECT_EQ(diskSha(*reader), oracleText(name, "raw.sha256"));
    // Odd pieces: runs that start and end inside sectors and blocks.
    EXPECT_EQ(diskSha(*reader, 777 * 1000 + 3), oracleText(name, "raw.sha256"));
    EXPECT_EQ(shasOf(files), before) << "a file of the chain was written";
  }
}

TEST(VhdxChain, ThreadsReadTheChainAtOnce) {
  RecordingMessageSink messages;
  auto reader = VhdxReader::open(fixturePath("vhdx-chain3"), {}, messages);
  ASSERT_TRUE(reader);
  std::string shas[3];
  std::vector<std::thread> threads;
  const size_t pieces[3] = {4096, 65536 + 512, 1 << 20};
  for (int i = 0; i < 3; ++i) threads.emplace_back([&, i] { shas[i] = diskSha(*reader, pieces[i]); });
  for (auto& t : threads) t.join();
  for (const auto& sha : shas) EXPECT_EQ(sha, oracleText("vhdx-chain3", "raw.sha256"));
}

// Every sector the oracle picked (partly present blocks among them): the
// bytes vhdimount reads, and the file the generator wrote them into.
TEST(VhdxChain, PickedSectorsReadAsVhdimountReadsThem) {
  for (const char* name : {"vhdx-child", "vhdx-chain3"}) {
    SCOPED_TRACE(name);
    RecordingMessageSink messages;
    auto reader = VhdxReader::open(fixturePath(name), {}, messages);
    ASSERT_TRUE(reader);
    for (const auto& line : lines(oracleText(name, "sectors.txt"))) {
      std::istringstream in(line);
      uint64_t sector = 0;
      std::string sha, who;
      in >> sector >> sha >> who;
      const std::string bytes = sectorAt(*reader, sector);
      EXPECT_EQ(test::sha256Hex(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())), sha)
          << "sector " << sector;
      EXPECT_EQ(whose(bytes, sector), who) << "sector " << sector;
    }
  }
}

// Partly present blocks, by the generator's rule: runs of 1 + block % 5
// sectors, every third run, are the child's; the rest are the parent's
// (the child's own bytes there say "stale child").
TEST(VhdxChain, PartlyPresentSectorsComeFromTheFileTheBitmapNames) {
  struct Case {
    const char* fixture;
    uint64_t sector;
    const char* who;
  } cases[] = {
      {"vhdx-child", 4096, "child"},          // block 2 (runs of 3), run 0
      {"vhdx-child", 4098, "child"},          // its last sector
      {"vhdx-child", 4099, "parent"},         // run 1: the parent's
      {"vhdx-child", 4104, "parent"},         // run 2
      {"vhdx-child", 4105, "child"},          // run 3
      {"vhdx-child", 6144 + 4, "parent"},     // block 3 (runs of 4), run 1
      {"vhdx-child", 6144 + 12, "child"},     // run 3
      {"vhdx-child", 26624, "child"},         // block 13, over none of the parent's data
      {"vhdx-child", 26624 + 4, "zeros"},     // the parent never wrote it
      {"vhdx-child", 2048, "parent"},         // block 1, not present
      {"vhdx-child", 45056, "parent"},        // block 22, undefined
      {"vhdx-child", 30720 + 7, "child"},     // block 15, fully present
      {"vhdx-chain3", 6144 + 3, "child"},     // block 3 (runs of 4), run 0
      {"vhdx-chain3", 6144 + 4, "parent"},    // the parent's 2 MiB block 1, fully present
      {"vhdx-chain3", 8192 + 5, "grandparent"},  // block 4 (runs of 5) run 1; the parent's block 2 (runs of 3) run 1
      {"vhdx-chain3", 8192 + 9, "parent"},    // the parent's run 3
      {"vhdx-chain3", 12288 + 2, "grandparent"},  // block 6 (runs of 2) run 1; the parent lacks block 3
      {"vhdx-chain3", 2048, "grandparent"},   // neither child nor parent holds block 1
      {"vhdx-chain3", 40960, "zeros"},        // nobody wrote 20 MiB on
  };
  std::map<std::string, std::unique_ptr<VhdxReader>> readers;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " sector " + std::to_string(c.sector));
    auto& reader = readers[c.fixture];
    RecordingMessageSink messages;
    if (!reader) reader = VhdxReader::open(fixturePath(c.fixture), {}, messages);
    ASSERT_TRUE(reader);
    bool ok = false;
    EXPECT_EQ(whose(sectorAt(*reader, c.sector, &ok), c.sector), c.who);
    EXPECT_TRUE(ok);
  }
}

TEST(VhdxChain, InfoTellsTheChain) {
  RecordingMessageSink messages;
  auto reader = VhdxReader::open(fixturePath("vhdx-chain3"), {}, messages);
  ASSERT_TRUE(reader);
  const auto& parents = reader->facts().parents;
  ASSERT_EQ(parents.size(), 2u);
  EXPECT_EQ(reader->facts().dataWriteGuid, oracleText("vhdx-chain3", "data_write_guid"));
  const char* names[] = {"vhdx-chain3-parent", "vhdx-chain3-grandparent"};
  const char* children[] = {"vhdx-chain3", "vhdx-chain3-parent"};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_TRUE(parents[i].found);
    EXPECT_EQ(fs::path(parents[i].path), fixturePath(names[i]));
    EXPECT_EQ(parents[i].guid, oracleText(names[i], "data_write_guid"));
    EXPECT_EQ(parents[i].expectedGuid, oracleText(children[i], "parent_linkage"));
  }
}

TEST(VhdxChain, CopyingStraightFromTheChildIsNeverOffered) {
  RecordingMessageSink messages;
  auto child = VhdxReader::open(fixturePath("vhdx-child"), {}, messages);
  ASSERT_TRUE(child);
  EXPECT_EQ(child->containerDescriptor(), -1);
  const uint64_t mib = 1 << 20;
  // Not present (block 1), partly present (block 2), undefined (block 22): the
  // parent's bytes, so the caller must read.
  for (uint64_t block : {1u, 2u, 22u}) EXPECT_FALSE(child->locate(block * mib, mib)) << "block " << block;
  const auto full = child->locate(0, mib);  // fully present: in the child's file
  ASSERT_TRUE(full);
  EXPECT_TRUE(full->present);
  auto parent = VhdxReader::open(fixturePath("vhdx-child-parent"), {}, messages);
  ASSERT_TRUE(parent);
  EXPECT_GE(parent->containerDescriptor(), 0) << "a disk without a parent still copies straight";
}

TEST(VhdxChain, WrongLinkageIsRefusedNamingBothGuidsUnlessForced) {
  const std::string named = oracleText("vhdx-badlink", "parent_linkage");
  const std::string actual = oracleText("vhdx-child-parent", "data_write_guid");
  ASSERT_NE(named, actual);
  RecordingMessageSink refused;
  EXPECT_FALSE(VhdxReader::open(fixturePath("vhdx-badlink"), {}, refused));
  const std::string text = allText(refused);
  EXPECT_NE(text.find(named), std::string::npos) << text;
  EXPECT_NE(text.find(actual), std::string::npos) << text;

  GeometryOverrides force;
  force.forceParent = true;
  RecordingMessageSink messages;
  auto reader = VhdxReader::open(fixturePath("vhdx-badlink"), force, messages);
  ASSERT_TRUE(reader) << allText(messages);
  EXPECT_TRUE(says(reader->facts().diagnostics, named));
  EXPECT_TRUE(says(reader->facts().diagnostics, "--force-parent"));
  EXPECT_EQ(diskSha(*reader), oracleText("vhdx-badlink", "raw.sha256"));
}

// A locator written anew over a copy of a child: key/value pairs as UTF-16LE
// (ASCII here), its metadata table entry's length set to match.
void rewriteLocator(std::vector<uint8_t>& bytes, const std::vector<std::pair<std::string, std::string>>& entries) {
  const size_t entry = (2 << 20) + 32 + 5 * 32;  // the generator's metadata table, the locator sixth
  auto put32 = [&](size_t at, uint32_t v) {
    for (int b = 0; b < 4; ++b) bytes.at(at + b) = static_cast<uint8_t>(v >> (8 * b));
  };
  const size_t item = (2 << 20) + (bytes.at(entry + 16) | bytes.at(entry + 17) << 8 | bytes.at(entry + 18) << 16 |
                                   size_t{bytes.at(entry + 19)} << 24);
  std::vector<uint8_t> l(20 + 12 * entries.size(), 0);
  for (size_t i = 0; i < 16; ++i) l.at(i) = bytes.at(item + i);  // the locator type stays
  l.at(18) = static_cast<uint8_t>(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const size_t at = 20 + 12 * i;
    const auto& [key, value] = entries[i];
    const size_t keyAt = l.size(), valueAt = keyAt + 2 * key.size();
    for (char c : key + value) {
      l.push_back(static_cast<uint8_t>(c));
      l.push_back(0);
    }
    for (int b = 0; b < 4; ++b) {
      l[at + b] = static_cast<uint8_t>(keyAt >> (8 * b));
      l[at + 4 + b] = static_cast<uint8_t>(valueAt >> (8 * b));
    }
    l[at + 8] = static_cast<uint8_t>(2 * key.size());
    l[at + 10] = static_cast<uint8_t>(2 * value.size());
  }
  std::copy(l.begin(), l.end(), bytes.begin() + static_cast<std::ptrdiff_t>(item));
  put32(entry + 20, static_cast<uint32_t>(l.size()));
}

// The second linkage GUID a locator may carry links as well as the first;
// one that matches neither is refused.
TEST(VhdxChain, EitherLinkageGuidLinks) {
  const std::string parentGuid = oracleText("vhdx-child-parent", "data_write_guid");
  const std::string wrong = "{" + oracleText("vhdx-badlink", "parent_linkage") + "}";
  struct Case {
    const char* what;
    std::string linkage, linkage2;
    bool opens;
  } cases[] = {
      {"the second names the parent", wrong, "{" + parentGuid + "}", true},
      {"the first names the parent, in small letters", "{" + parentGuid + "}", wrong, true},
      {"neither names it", wrong, "{00000000-0000-0000-0000-000000000000}", false},
      {"the first is not a GUID", "not a guid", "", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what).find("small") != std::string::npos)
      std::transform(c.linkage.begin(), c.linkage.end(), c.linkage.begin(), [](unsigned char x) { return std::tolower(x); });
    test::TempDir dir;
    place(dir, {{"vhdx-child-parent", "vhdx-child-parent.vhdx"}});
    auto bytes = test::readFile(fixturePath("vhdx-badlink"));
    std::vector<std::pair<std::string, std::string>> entries = {{"parent_linkage", c.linkage},
                                                                {"relative_path", ".\\vhdx-child-parent.vhdx"}};
    if (!c.linkage2.empty()) entries.push_back({"parent_linkage2", c.linkage2});
    rewriteLocator(bytes, entries);
    test::writeFile(dir / "child.vhdx", bytes);
    RecordingMessageSink messages;
    auto reader = VhdxReader::open(dir / "child.vhdx", {}, messages);
    EXPECT_EQ(static_cast<bool>(reader), c.opens) << allText(messages);
    if (reader) {
      EXPECT_FALSE(says(reader->facts().diagnostics, "--force-parent"));
      EXPECT_EQ(diskSha(*reader), oracleText("vhdx-badlink", "raw.sha256"));
    } else {
      EXPECT_NE(allText(messages).find(parentGuid), std::string::npos) << allText(messages);
    }
  }
}

TEST(VhdxChain, MissingParentIsToldWithThePlacesLookedAndReadsFail) {
  test::TempDir dir;
  place(dir, {{"vhdx-child", "vhdx-child.vhdx"}});
  RecordingMessageSink messages;
  auto reader = VhdxReader::open(dir / "vhdx-child.vhdx", {}, messages);
  ASSERT_TRUE(reader) << "a child alone still opens, to be described";
  const std::string looked = (dir / "vhdx-child-parent.vhdx").string();
  EXPECT_NE(reader->missingParent().find(looked), std::string::npos) << reader->missingParent();
  ASSERT_EQ(reader->facts().parents.size(), 1u);
  EXPECT_FALSE(reader->facts().parents[0].found);
  // relative_path first, then absolute_win32_path without its drive.
  EXPECT_EQ(reader->facts().parents[0].lookedFor,
            (std::vector<std::string>{looked, "/fixtures/vhdx-child-parent.vhdx"}));
  bool ok = true;
  sectorAt(*reader, 2048, &ok);  // block 1: the parent's
  EXPECT_FALSE(ok);
  EXPECT_EQ(whose(sectorAt(*reader, 0, &ok), 0), "child") << "the child's own blocks still read";

  Session reading, describing;
  RecordingMessageSink sessionMessages;
  EXPECT_FALSE(reading.open(dir / "vhdx-child.vhdx", {}, sessionMessages));
  EXPECT_NE(allText(sessionMessages).find(looked), std::string::npos) << allText(sessionMessages);
  EXPECT_TRUE(describing.open(dir / "vhdx-child.vhdx", {}, sessionMessages, Session::Purpose::Describing));
  EXPECT_NE(describing.missingParent().find(looked), std::string::npos);
}

TEST(VhdxChain, ParentsGivenByHandAreUsedNearestFirst) {
  test::TempDir dir;
  place(dir, {{"vhdx-chain3", "child.avhdx"},
              {"vhdx-chain3-parent", "middle copy.vhdx"},
              {"vhdx-chain3-grandparent", "base copy.vhdx"}});
  GeometryOverrides given;
  given.parents = {dir / "middle copy.vhdx", dir / "base copy.vhdx"};
  RecordingMessageSink messages;
  auto reader = VhdxReader::open(dir / "child.avhdx", given, messages);
  ASSERT_TRUE(reader) << allText(messages);
  EXPECT_TRUE(reader->missingParent().empty()) << reader->missingParent();
  EXPECT_EQ(diskSha(*reader), oracleText("vhdx-chain3", "raw.sha256"));
  ASSERT_EQ(reader->facts().parents.size(), 2u);
  EXPECT_EQ(reader->facts().parents[1].path, (dir / "base copy.vhdx").string());

  // Only the nearest given: the middle's own locator finds nothing here.
  given.parents.pop_back();
  auto half = VhdxReader::open(dir / "child.avhdx", given, messages);
  ASSERT_TRUE(half);
  EXPECT_NE(half->missingParent().find((dir / "vhdx-chain3-grandparent.vhdx").string()), std::string::npos)
      << half->missingParent();
}

TEST(VhdxChain, LoopsAndTooDeepChainsAreRefused) {
  {
    RecordingMessageSink messages;
    EXPECT_FALSE(VhdxReader::open(fixturePath("vhdx-loop"), {}, messages)) << "its locator names itself";
    EXPECT_NE(allText(messages).find("loop"), std::string::npos) << allText(messages);
  }
  {
    // child -> parent -> the child again, given by hand.
    test::TempDir dir;
    place(dir, {{"vhdx-chain3", "child.vhdx"}, {"vhdx-chain3-parent", "parent.vhdx"}});
    GeometryOverrides cycle;
    cycle.parents = {dir / "parent.vhdx", dir / "child.vhdx"};
    cycle.forceParent = true;
    RecordingMessageSink messages;
    EXPECT_FALSE(VhdxReader::open(dir / "child.vhdx", cycle, messages));
    EXPECT_NE(allText(messages).find("loop"), std::string::npos) << allText(messages);
  }
  // Copies of one differencing disk, each given as the next one's parent
  // (forced: none names the other), over a disk without a parent: 16
  // parents are read, 17 refused.
  for (const int parents : {16, 17}) {
    SCOPED_TRACE(parents);
    test::TempDir dir;
    GeometryOverrides chain;
    chain.forceParent = true;
    for (int i = 0; i <= parents; ++i) {
      const std::string name = "disk" + std::to_string(i) + ".vhdx";
      place(dir, {{i < parents ? "vhdx-loop" : "vhdx-child-parent", name}});
      if (i > 0) chain.parents.push_back(dir / name);
    }
    RecordingMessageSink messages;
    auto reader = VhdxReader::open(dir / "disk0.vhdx", chain, messages);
    if (parents == 16) {
      ASSERT_TRUE(reader) << allText(messages);
      EXPECT_EQ(reader->facts().parents.size(), 16u);
      EXPECT_TRUE(reader->missingParent().empty()) << reader->missingParent();
    } else {
      EXPECT_FALSE(reader);
      EXPECT_NE(allText(messages).find("more than 16 deep"), std::string::npos) << allText(messages);
    }
  }
}

// The generator lays a child out as: the metadata table at 2 MiB (the
// parent locator its sixth entry), the BAT at 3 MiB.
constexpr size_t kChildMetadata = 2 << 20;
constexpr size_t kChildBat = 3 << 20;

void setState(std::vector<uint8_t>& bytes, size_t entry, uint8_t state) {
  uint8_t& low = bytes.at(kChildBat + entry * 8);
  low = static_cast<uint8_t>((low & ~7) | state);
}

TEST(VhdxChain, BlockStatesOfAChild) {
  struct Case {
    const char* what;
    size_t entry;  // BAT entry: block 1 is not present; entry 4096 is chunk 0's sector bitmap
    uint8_t state;
    uint64_t sector;
    const char* who;
    const char* diagnostic;
  } cases[] = {
      {"a zeroed block reads as zeros, not the parent's", 1, 2, 2048, "zeros", ""},
      {"an unmapped block reads as zeros", 1, 3, 2048 + 100, "zeros", ""},
      {"a sector bitmap not present leaves partly present blocks to the parent", 4096, 0, 4096, "parent",
       "no sector bitmap present"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    place(dir, {{"vhdx-child-parent", "vhdx-child-parent.vhdx"}});
    auto bytes = test::readFile(fixturePath("vhdx-child"));
    setState(bytes, c.entry, c.state);
    test::writeFile(dir / "edited.vhdx", bytes);
    RecordingMessageSink messages;
    auto reader = VhdxReader::open(dir / "edited.vhdx", {}, messages);
    ASSERT_TRUE(reader) << allText(messages);
    EXPECT_EQ(whose(sectorAt(*reader, c.sector), c.sector), c.who);
    if (*c.diagnostic) {
      EXPECT_TRUE(says(reader->facts().diagnostics, c.diagnostic));
    }
  }
}

TEST(VhdxChain, DamagedLocatorIsSaid) {
  struct Case {
    const char* what;
    size_t field;  // in the locator item
    const char* problem;
    bool parentFound;  // the paths it names are still tried
  } cases[] = {
      {"an entry count far too large", 18, "more than its", false},
      {"a locator of another type", 0, "of a type other", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    place(dir, {{"vhdx-child-parent", "vhdx-child-parent.vhdx"}});
    auto bytes = test::readFile(fixturePath("vhdx-child"));
    const size_t entry = kChildMetadata + 32 + 5 * 32;  // its offset: a u32 16 bytes in
    const size_t item = kChildMetadata + (bytes.at(entry + 16) | bytes.at(entry + 17) << 8 |
                                          bytes.at(entry + 18) << 16 | size_t{bytes.at(entry + 19)} << 24);
    bytes.at(item + c.field) ^= 0xFF;
    bytes.at(item + c.field + 1) ^= 0xFF;
    test::writeFile(dir / "edited.vhdx", bytes);
    RecordingMessageSink messages;
    auto reader = VhdxReader::open(dir / "edited.vhdx", {}, messages);
    ASSERT_TRUE(reader) << allText(messages);
    EXPECT_TRUE(says(reader->facts().diagnostics, c.problem));
    EXPECT_EQ(reader->missingParent().empty(), c.parentFound) << reader->missingParent();
    if (c.parentFound) {
      EXPECT_EQ(diskSha(*reader), oracleText("vhdx-child", "raw.sha256"));
    }
  }
}

}  // namespace
}  // namespace brindle
