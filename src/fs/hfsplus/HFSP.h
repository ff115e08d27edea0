// The HFS+ parser: the catalog's folder and file records, keyed by catalog
// node ID and linked into a folder tree (first child, next sibling), found
// either through the catalog B-tree (the standard way) or by sweeping the
// volume for catalog leaf nodes (advanced and deep modes).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "disk/readWriteInterface.h"
#include "fs/common/SaveOutcome.h"
#include "fs/common/Sinks.h"
#include "fs/common/Times.h"
#include "fs/hfsplus/HfsDecode.h"
#include "volumes/VolumeRecord.h"

namespace brindle {

struct HfsCatalogEntry {
  uint16_t recordType = 0;  // 1 folder, 2 file
  uint32_t id = 0;
  uint32_t parentId = 0;
  std::string name;         // UTF-8, as stored (HFS+ keeps names decomposed)
  uint32_t createDate = 0, contentModDate = 0, attributeModDate = 0, accessDate = 0, backupDate = 0;
  uint32_t ownerId = 0, groupId = 0;
  uint16_t fileMode = 0;
  uint32_t textEncoding = 0;
  hfs::Fork dataFork;
  int64_t firstChild = -1, nextSibling = -1;
  int64_t node = 0;         // the node number (standard way) or block (sweep) it was found in
  bool isFolder() const { return recordType == 1; }
};

struct HfsTexts {
  std::string created, accessed, modified, permissions;
};

// A B-tree leaf node to parse: where it lies on the volume and its records.
struct HfsLeafNode {
  int64_t number = 0;        // node number, or the block the sweep found it at
  uint64_t volumeOffset = 0; // byte position of the node on the volume
  hfs::NodeDescriptor descriptor;
  std::vector<uint16_t> offsets;
  // The file and folder records, decoded while the node was in hand, so
  // parseLeafRecords need not read the node again.
  std::vector<hfs::CatalogRecord> records;
};

class HFSP {
 public:
  HFSP(ProgressSink& progress, TreeSink& tree, StopFlag& stop);

  // Set by the caller before attachReader.
  VolumeRecord volume;
  std::string rootFolderName = "ROOT";
  int32_t scanMode = 1;  // 1 standard; 2 advanced and 3 deep sweep

  bool attachReader(readWriteInterface& reader);
  bool readVolumeHeader();
  bool readCatalogIndex();
  bool readExtentsOverflowIndex();
  bool sweepForCatalogNodes();
  void parseLeafRecords();
  void linkEntries();
  void fillTree();

  HfsTexts describeTimes(uint32_t id) const;
  std::string describeSize(uint32_t id) const;
  SaveOutcome saveFile(const std::filesystem::path& hostPath, uint32_t id);

  // Children of a folder in link order, cycle-safe.
  std::vector<uint32_t> childrenOf(uint32_t id) const;
  const HfsCatalogEntry* entry(int64_t id) const;
  // The data fork's extents, completed from the extents overflow file.
  std::vector<hfs::Extent> dataExtents(const HfsCatalogEntry& e) const;

  static std::optional<Timestamp> hfsTime(uint32_t seconds);
  static std::string permissionText(uint16_t fileMode);

  static constexpr const char* kOrphanName = "ORPHAN_ENTRY";

  hfs::VolumeHeader header;
  uint32_t nodeSize = 0;                        // of the catalog
  std::vector<HfsLeafNode> leafNodes;           // catalog leaf nodes to parse
  std::map<uint32_t, HfsCatalogEntry> catalogEntries;
  // Extents-overflow records by (file ID, fork type, first file block).
  std::map<std::tuple<uint32_t, uint8_t, uint32_t>, hfs::ExtentRecord> overflowExtents;
  int64_t orphanId = -1;
  std::string statusText;

 private:
  struct BTreeFile {
    std::vector<hfs::Extent> extents;  // in file order
    hfs::HeaderRecord headerRecord;
  };
  bool readBytes(uint64_t offset, std::span<uint8_t> out);
  // Maps a byte of a fork's file to its volume byte; nullopt past its
  // extents or in a damaged one. `contiguous` receives how many bytes from
  // there on lie in one piece on the volume.
  std::optional<uint64_t> mapFileByte(const std::vector<hfs::Extent>& extents, uint64_t fileByte,
                                      uint64_t* contiguous = nullptr) const;
  void decodeRecords(std::span<const uint8_t> node, HfsLeafNode& leaf);
  bool readNode(const BTreeFile& file, uint32_t number, std::span<uint8_t> out);
  std::optional<BTreeFile> openBTree(const hfs::Fork& fork, uint32_t fileId);
  template <class F>
  void walkLeafChain(const BTreeFile& file, F&& onLeaf);
  std::vector<hfs::Extent> forkExtents(const hfs::Fork& fork, uint32_t fileId) const;
  void status(const std::string& text);
  bool inExtentsFile(uint64_t volumeByte) const;
  void addEntry(const hfs::CatalogRecord& r, int64_t node);
  void pushChild(HfsCatalogEntry& parent, HfsCatalogEntry& child);

  ProgressSink& progress_;
  TreeSink& tree_;
  StopFlag& stop_;
  readWriteInterface* reader_ = nullptr;
  ItemId rootItem_ = kNoItem;
  bool swept_ = false;
  bool headerRead_ = false;
  bool overflowRead_ = false;
};

}  // namespace brindle
