// One volume found on the virtual disk, as the volume list shows it.
#pragma once

#include <cstdint>
#include <string>

namespace brindle {

struct VolumeRecord {
  std::string fileSystem;  // "NTFS", "FAT32", "FAT64" (exFAT), "extX", "HFS+", "Unknown", a GPT name, ...
  std::string reserved;    // empty in every record a scan makes
  std::string volumeName;  // the volume's number as decimal text
  std::string sizeText;    // megabytes, with a unit suffix whose form depends on the scan
  uint64_t startSector = 0;
};

// The leading decimal digits of a size text, in megabytes (0 when none).
uint64_t sizeTextMegabytes(const std::string& sizeText);

}  // namespace brindle
