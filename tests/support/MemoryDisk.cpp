/*
 * Writes the fields of boot sectors, superblocks and partition table entries into the in-memory
 * disk, at byte offsets taken from a 512-byte sector number. Most fields are little-endian; the
 * HFS+ header uses big-endian writes. Each writer sets only the fields it names, plus a signature
 * where the format has one, and leaves every other byte as it was. Tests can therefore stack
 * several structures on one disk or patch a field afterwards. All writes go through bytes.at, so a
 * structure placed past the disk's size throws instead of growing the disk.
 */
#include "support/MemoryDisk.h"

namespace brindle::test {

void MemoryDisk::ntfsBoot(uint64_t sector, uint64_t totalSectors) {
  const uint64_t at = sector * 512;
  put8(at, 0xEB);
  put8(at + 1, 0x52);
  put8(at + 2, 0x90);
  putText(at + 3, "NTFS    ");
  put16(at + 11, 512);
  put8(at + 13, 8);
  put64(at + 40, totalSectors);
  put16(at + 510, 0xAA55);
}

void MemoryDisk::fatBoot(uint64_t sector, const char* oem, uint16_t fatSize16, uint32_t totalSectors, uint8_t spc,
                         uint32_t fatSize32) {
  const uint64_t at = sector * 512;
  put8(at, 0xEB);
  // The second byte differs between the FAT16 form (fatSize16 non-zero) and the FAT32 form.
  put8(at + 1, fatSize16 ? 0x3C : 0x58);
  put8(at + 2, 0x90);
  putText(at + 3, oem);
  put16(at + 11, 512);
  put8(at + 13, spc);
  // The FAT16 form gets 4 at offset 14 and the FAT32 form gets 32.
  put16(at + 14, fatSize16 ? 4 : 32);
  put8(at + 16, 2);
  // Only the FAT16 form gets root directory entries here; FAT32 leaves the count at 0.
  put16(at + 17, fatSize16 ? 512 : 0);
  // The 16-bit count holds only values below 65536, and FAT32 always uses the 32-bit field. For
  // example, totalSectors 70000 with fatSize16 set goes to offset 32.
  if (totalSectors < 65536 && fatSize16)
    put16(at + 19, static_cast<uint16_t>(totalSectors));
  else
    put32(at + 32, totalSectors);
  put8(at + 21, 0xF8);
  put16(at + 22, fatSize16);
  if (!fatSize16) put32(at + 36, fatSize32);
  put16(at + 510, 0xAA55);
}

void MemoryDisk::exfatBoot(uint64_t sector, uint64_t volumeLength) {
  const uint64_t at = sector * 512;
  put8(at, 0xEB);
  put8(at + 1, 0x76);
  put8(at + 2, 0x90);
  putText(at + 3, "EXFAT   ");
  put64(at + 72, volumeLength);
  put8(at + 108, 9);
  put16(at + 510, 0xAA55);
}

void MemoryDisk::extSuperblock(uint64_t volumeSector, uint32_t blocks, uint32_t logBlockSize, uint16_t group) {
  // The superblock sits 1024 bytes into the volume, whatever the block size.
  const uint64_t at = volumeSector * 512 + 1024;
  // For example, logBlockSize 2 gives 4096-byte blocks.
  const uint32_t blockSize = 1024u << logBlockSize;
  put32(at + 0, 1024);                             // inodes
  put32(at + 4, blocks);
  // With 1024-byte blocks the superblock at byte 1024 is block 1, so data starts there; with
  // larger blocks it falls inside block 0.
  put32(at + 0x14, logBlockSize == 0 ? 1 : 0);     // first data block
  put32(at + 24, logBlockSize);
  put32(at + 0x20, 8 * blockSize);                 // blocks per group: as many as a bitmap block maps
  put32(at + 0x28, 1024);                          // inodes per group
  put16(at + 56, 0xEF53);
  put32(at + 0x4C, 1);                             // dynamic revision
  put16(at + 0x58, 256);                           // inode size
  put16(at + 90, group);
}

void MemoryDisk::hfsPlusHeader(uint64_t volumeSector, uint32_t blockSize, uint32_t blocks) {
  const uint64_t at = volumeSector * 512 + 1024;
  putText(at, "H+");
  put8(at + 2, 0);
  put8(at + 3, 4);
  putBe32(at + 40, blockSize);
  putBe32(at + 44, blocks);
}

void MemoryDisk::tableEntry(uint64_t tableSector, int slot, uint8_t type, uint32_t start, uint32_t count) {
  // Entries are 16 bytes each, starting at byte 446 of the table sector; for example, slot 1
  // starts at byte 462.
  const uint64_t at = tableSector * 512 + 446 + static_cast<uint64_t>(slot) * 16;
  put8(at + 4, type);
  put32(at + 8, start);
  put32(at + 12, count);
  // The signature is rewritten on every call, so a table with a single entry is already complete.
  put16(tableSector * 512 + 510, 0xAA55);
}

}  // namespace brindle::test
