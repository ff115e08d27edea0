// Finds the volumes on the virtual disk: from the partition tables (MBR with
// its extended chain, GPT) or by sweeping the disk for boot records. Every
// sector number here (table entries, sweep bounds, custom volume starts)
// counts the disk's logical sectors, 512 or 4096 bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/Job.h"
#include "disk/VolumeView.h"
#include "volumes/Volume.h"

namespace brindle {

struct ScanSettings {
  bool advanced = false;  // the boot-record sweep instead of the partition tables
  bool gpt = false;       // read the GPT (a protective MBR before a signed GPT header is read as GPT anyway)
  bool noSkip = false;    // the sweep does not jump over the volumes it finds
  uint64_t sweepFrom = 0; // sectors of the disk's own size; 0 = from the disk's start
  uint64_t sweepTo = 0;   // sectors of the disk's own size; 0 = to the disk's end
};

class VolumeScanner {
 public:
  using FoundCallback = std::function<void(const Volume&)>;

  // `disk` is the whole virtual disk; each volume is also handed to onFound
  // as it is found.
  VolumeScanner(VolumeView disk, Job& job, FoundCallback onFound = {});

  // The partition tables, or a disk that is one volume from sector 0. The
  // MBR sits in the first 512 bytes of sector 0, the GPT header in sector 1.
  void scanTables(bool gpt);
  // The boot-record sweep over [fromSector, toSector] (0: the disk's ends),
  // a piece at a time, one logical sector after another; pieces that start
  // after toSector are not read.
  void sweep(bool skip, uint64_t fromSector, uint64_t toSector);

  std::vector<Volume> volumes;

 private:
  struct Found;
  void add(FileSystemKind kind, uint64_t startSector, uint64_t sizeBytes, SizeStyle style, std::string label = {});
  void mbrScan(std::span<const uint8_t> sector0);
  void extendedChain(uint64_t extendedBase);
  void mbrEntry(uint8_t type, uint64_t start, uint64_t sectors, bool primary);
  void gptScan(std::span<const uint8_t> sector1);
  bool bareVolume(std::span<const uint8_t> head);
  // What a volume's first sectors (boot sector and the two after it) hold,
  // as the GPT scan names it; nullopt when none of the recognised kinds.
  std::optional<Found> classifyVolumeHead(std::span<const uint8_t> head);
  bool isExfatAt(uint64_t sector);
  // Examines sector s of a piece starting at pieceSector; true when it held
  // a volume structure. With skipping on, s moves to the volume's last sector.
  bool sweepSector(std::span<const uint8_t> piece, uint64_t pieceSector, bool skip, uint64_t& s);
  // Reads from the start of a sector (in the disk's own sector unit).
  bool readSectors(uint64_t sector, std::span<uint8_t> out) const;

  VolumeView disk_;
  uint64_t unit_ = 512;  // the disk's logical sector in bytes
  Job& job_;
  FoundCallback onFound_;
  int ntfsCount_ = 0;
};

// Runs the chosen scan and returns the volumes in order, numbered by their
// row (as the volume list numbers them).
std::vector<Volume> scanVolumes(const VolumeView& disk, const ScanSettings& settings, Job& job,
                                VolumeScanner::FoundCallback onFound = {});

// The size in bytes a volume's own boot sector or superblock gives, if any.
std::optional<uint64_t> measureVolume(const VolumeView& disk, uint64_t startSector);

// A custom volume as "Add Custom Volume" makes one: measured from its boot
// sector or superblock when no size is given, and where that cannot be read,
// running to the disk's end (never beyond).
Volume customVolume(const VolumeView& disk, uint64_t startSector, FileSystemKind kind,
                    std::optional<uint64_t> sizeBytes);

}  // namespace brindle
