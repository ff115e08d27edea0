// The input page: which files it takes, the geometry it shows, and the
// checks of its Next.
#include <fstream>

#include "disk/VhdxLayout.h"
#include "pages/PageTexts.h"
#include "pages/WizardHarness.h"

namespace brindle::pages::test {
namespace {

using brindle::test::fixturePath;
using brindle::test::oracleText;
using brindle::test::TempDir;

// Sets the differencing flag (HasParent) in a copy of a container's file
// parameters, found through its metadata table.
void markDifferencing(const std::filesystem::path& path) {
  std::vector<uint8_t> bytes = brindle::test::readFile(path);
  const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const size_t table = all.find("metadata");
  ASSERT_NE(table, std::string_view::npos);
  const vhdx::Guid fileParameters = vhdx::guidFromText("CAA16737-FA36-4D43-B3B6-33F0AA44E76B");
  const size_t entry =
      all.find(std::string_view(reinterpret_cast<const char*>(fileParameters.data()), fileParameters.size()), table);
  ASSERT_NE(entry, std::string_view::npos);
  const uint32_t offset = bytes[entry + 16] | bytes[entry + 17] << 8 | bytes[entry + 18] << 16 |
                          static_cast<uint32_t>(bytes[entry + 19]) << 24;
  bytes.at(table + offset + 4) |= 0x02;  // HasParent
  brindle::test::writeFile(path, bytes);
}

// The fields show what qemu-img says of each container.
TEST(InputPage, ShowsTheContainersGeometry) {
  for (const std::string name : {"ntfs-mbr-dyn1m", "ntfs-mbr-dyn32m", "ntfs-mbr-fixed"}) {
    Harness h;
    InputPage& input = h.page<InputPage>();
    input.useFile(fixturePath(name));
    EXPECT_TRUE(input.infoVisible) << name;
    EXPECT_TRUE(input.bar().nextEnabled) << name;
    EXPECT_EQ(input.versionText, "1") << name;
    EXPECT_EQ(input.diskSizeMbText, std::to_string(std::stoull(oracleText(name, "virtual_size")) / 1048576)) << name;
    EXPECT_EQ(input.blockSizeText, oracleText(name, "block_size")) << name;
    EXPECT_EQ(input.sectorSizeText, "512") << name;
    EXPECT_TRUE(h.host.messages.empty()) << name;
  }
}

// A checkpoint's name in any letter case, a file carrying the signature
// under another name, and a .vhdx whose signature is damaged are taken;
// a file with neither is refused.
TEST(InputPage, TakesAVhdxByItsNameOrItsSignature) {
  TempDir dir;
  const auto copyAs = [&](const std::string& name) {
    std::filesystem::copy_file(fixturePath("ntfs-mbr-dyn1m"), dir / name);
    return dir / name;
  };
  copyAs("checkpoint.AVHDX");
  copyAs("disk.bin");
  {
    std::fstream damaged(copyAs("damaged.vhdx"), std::ios::in | std::ios::out | std::ios::binary);
    damaged.write("VHDX", 4);
  }
  std::ofstream(dir / "notes.vhd") << "not a disk";
  std::filesystem::create_directory(dir / "folder.vhdx");  // named as a disk, but cannot be read as one
  struct Case {
    const char* name;
    bool taken;
    const char* message;  // the one box shown, or none
  } cases[] = {
      {"checkpoint.AVHDX", true, nullptr},
      {"disk.bin", true, nullptr},
      {"damaged.vhdx", true, texts::kNoSignature},
      {"notes.vhd", false, texts::kNotVhdx},
      {"folder.vhdx", false, "invalid handle ..."},
  };
  for (const Case& c : cases) {
    Harness h;
    InputPage& input = h.page<InputPage>();
    input.useFile(dir / c.name);
    EXPECT_EQ(input.bar().nextEnabled, c.taken) << c.name;
    EXPECT_EQ(input.infoVisible, c.taken) << c.name;
    if (c.message) {
      EXPECT_EQ(h.host.texts(), std::vector<std::string>{c.message}) << c.name;
    } else {
      EXPECT_TRUE(h.host.messages.empty()) << c.name;
    }
  }
}

TEST(InputPage, ADifferencingDiskSaysSoAndShowsItsOwnGeometry) {
  TempDir dir;
  std::filesystem::copy_file(fixturePath("ntfs-mbr-dyn1m"), dir / "child.avhdx");
  markDifferencing(dir / "child.avhdx");
  Harness h;
  InputPage& input = h.page<InputPage>();
  input.useFile(dir / "child.avhdx");
  EXPECT_EQ(h.host.texts(), std::vector<std::string>{texts::kDifferencing});
  EXPECT_TRUE(input.bar().nextEnabled);
  EXPECT_EQ(input.blockSizeText, "1048576");
}

// A child whose parent is not where its locator says: the page says which
// file is missing and refuses Next until the user picks the parent; a file
// that is not the parent is refused and changes nothing.
TEST(InputPage, AMissingParentIsChosenByHand) {
  TempDir dir;
  std::filesystem::copy_file(fixturePath("vhdx-child"), dir / "child.avhdx");
  Harness h;
  InputPage& input = h.page<InputPage>();
  input.useFile(dir / "child.avhdx");
  EXPECT_TRUE(input.parentMissing);
  EXPECT_NE(input.chainText.find("Parent: not found (looked for "), std::string::npos) << input.chainText;
  EXPECT_NE(input.chainText.find("vhdx-child-parent.vhdx"), std::string::npos) << input.chainText;
  h.host.messages.clear();
  input.next();
  EXPECT_EQ(h.host.texts(), std::vector<std::string>{texts::kParentNotFound});
  EXPECT_EQ(&h.wizard.current(), static_cast<Page*>(&input));

  // Not its parent: a disk of another size.
  h.host.messages.clear();
  h.host.files.push_back(fixturePath("ntfs-mbr-dyn1m"));
  input.chooseParent();
  ASSERT_EQ(h.host.messages.size(), 1u);
  EXPECT_EQ(h.host.messages[0].severity, Severity::Error);
  EXPECT_TRUE(input.parentMissing);
  EXPECT_TRUE(input.parents.empty());

  // The parent, under a name its locator does not give.
  std::filesystem::copy_file(fixturePath("vhdx-child-parent"), dir / "renamed.vhdx");
  h.host.files.push_back(dir / "renamed.vhdx");
  input.chooseParent();
  EXPECT_FALSE(input.parentMissing);
  EXPECT_EQ(input.chainText, "Parent: " + (dir / "renamed.vhdx").string());
  input.next();
  h.page<ScanModePage>();
  EXPECT_EQ(h.wizard.state().overrides.parents, std::vector<std::filesystem::path>{dir / "renamed.vhdx"});
}

// Next checks the path, then each of the three fields in order, then that
// the values are ones a VHDX can have.
// A container left with a log says so: its writes are replayed in memory,
// or, with "Ignore the log" ticked, the disk is read as the file holds it.
TEST(InputPage, ADirtyContainerOffersToIgnoreItsLog) {
  {
    Harness h;
    InputPage& clean = h.page<InputPage>();
    clean.useFile(fixturePath("ntfs-mbr-dyn1m"));
    EXPECT_EQ(clean.containerStateText, "Closed cleanly.");
    EXPECT_FALSE(clean.logOffered);
  }
  for (const bool ignore : {false, true}) {
    Harness h;
    InputPage& page = h.page<InputPage>();
    page.useFile(fixturePath("vhdx-dirty"));
    EXPECT_TRUE(page.logOffered);
    EXPECT_NE(page.containerStateText.find("replayed in memory; the file is not changed"), std::string::npos)
        << page.containerStateText;
    page.ignoreLog = ignore;
    page.next();
    EXPECT_EQ(h.wizard.state().overrides.ignoreLog, ignore);
  }
}

TEST(InputPage, NextChecksThePathAndTheFieldsInOrder) {
  struct Case {
    const char* what;
    std::function<void(InputPage&)> change;
    std::string message;
  } cases[] = {
      {"size cleared", [](InputPage& p) { p.setDiskSizeMb(""); }, texts::kEnterDiskSize},
      {"block cleared", [](InputPage& p) { p.setBlockSize(""); }, texts::kEnterBlockSize},
      {"sector cleared", [](InputPage& p) { p.setSectorSize(""); }, texts::kEnterSectorSize},
      {"all cleared",
       [](InputPage& p) {
         p.setDiskSizeMb("");
         p.setBlockSize("");
       },
       texts::kEnterDiskSize},
      {"block of 1000 bytes", [](InputPage& p) { p.setBlockSize("1000"); },
       "A block size of 1000 bytes is not one a VHDX can have (a power of two from 1 MiB to 256 MiB)"},
      {"sector of 1024 bytes", [](InputPage& p) { p.setSectorSize("1024"); },
       "A logical sector size of 1024 bytes is not one a VHDX can have (512 or 4096)"},
      {"size beyond 64 bits", [](InputPage& p) { p.setDiskSizeMb("99999999999999999999999"); },
       "A disk size of 18446744073709551615 bytes is more than the 64 TiB a VHDX can hold"},
      {"path gone", [](InputPage& p) { p.pathText = "/nonexistent/disk.vhdx"; }, texts::kInvalidPath},
  };
  for (const Case& c : cases) {
    Harness h;
    InputPage& input = h.page<InputPage>();
    input.useFile(fixturePath("ntfs-mbr-dyn1m"));
    c.change(input);
    input.next();
    EXPECT_EQ(h.host.lastText(), c.message) << c.what;
    EXPECT_EQ(&h.wizard.current(), &input) << c.what;
  }
}

TEST(InputPage, CancellingThePickerEnablesNextWhichAsksForAPath) {
  Harness h;
  InputPage& input = h.page<InputPage>();
  EXPECT_FALSE(input.bar().nextEnabled);
  h.host.files.push_back(std::nullopt);
  input.chooseFile();
  EXPECT_TRUE(input.bar().nextEnabled);
  ASSERT_FALSE(h.host.filters.empty());
  EXPECT_EQ(h.host.filters[0].patterns[0], "*.vhdx");
  input.next();
  EXPECT_EQ(h.host.texts(), std::vector<std::string>{texts::kInvalidPath});
}

// What stands in the fields on Next is the geometry the reader uses; the
// fields take digits only.
TEST(InputPage, NextHandsTheFieldsOnAsTheGeometry) {
  Harness h;
  InputPage& input = h.page<InputPage>();
  h.host.files.push_back(fixturePath("ntfs-mbr-dyn1m"));
  input.chooseFile();
  input.setDiskSizeMb("1x0");
  EXPECT_EQ(input.diskSizeMbText, "10");
  input.setSectorSize("4096");
  input.next();
  h.page<ScanModePage>();
  EXPECT_EQ(h.wizard.state().overrides.diskSize, 10u * 1048576);
  EXPECT_EQ(h.wizard.state().overrides.blockSize, 1048576u);
  EXPECT_EQ(h.wizard.state().overrides.logicalSectorSize, 4096u);
  EXPECT_EQ(h.wizard.state().containerPath, fixturePath("ntfs-mbr-dyn1m"));
}

TEST(InputPage, AFileGivenAtStartIsChosen) {
  ScriptedHost host;
  Wizard wizard(host);
  wizard.start(fixturePath("fat16-rich"));
  auto& input = dynamic_cast<InputPage&>(wizard.current());
  EXPECT_EQ(input.pathText, fixturePath("fat16-rich").string());
  EXPECT_TRUE(input.infoVisible);
}

}  // namespace
}  // namespace brindle::pages::test
