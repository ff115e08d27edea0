// Test helpers: the unpacked fixture disks, their oracles, hashing and
// scratch folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace brindle::test {

std::filesystem::path fixturePath(const std::string& name);  // "<name>.vhdx", unpacked
std::filesystem::path oracleDir(const std::string& name);    // "<name>.oracle/"
std::string oracleText(const std::string& name, const std::string& file);  // trimmed
std::filesystem::path cliPath();

std::string sha256Hex(std::span<const uint8_t> data);
std::string sha256OfFile(const std::filesystem::path& path);

// Incremental hashing for data that does not fit in memory at once.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::span<const uint8_t> data);
  std::string hex();

 private:
  void* ctx_;
};

std::vector<uint8_t> readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, std::span<const uint8_t> data);

// A fresh folder under the temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Names parameterised tests after a fixture: "ntfs-mbr-dyn1m" -> "ntfs_mbr_dyn1m".
struct FixtureParamName {
  template <class Info>
  std::string operator()(const Info& i) const {
    std::string n = i.param;
    for (char& c : n)
      if (c == '-') c = '_';
    return n;
  }
};

// Runs a command line; returns its exit status and captures stdout.
struct RunResult {
  int status = -1;
  std::string out;
};
RunResult run(const std::string& commandLine);

// A partition row of The Sleuth Kit's mmls listing: first and last sector.
struct MmlsSlot {
  uint64_t start, end;
};
// The partitions of a fixture's mmls.txt (no Meta or unallocated rows), in
// its order.
std::vector<MmlsSlot> mmlsPartitions(const std::string& fixture);

}  // namespace brindle::test
