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

#include "base/HostFile.h"
#include "base/Job.h"
#include "base/SaveOutcome.h"
#include "browse/FileSystem.h"
#include "disk/VolumeView.h"
#include "base/Times.h"
#include "fs/hfsplus/HfsDecode.h"

namespace brindle {

// What a file record stands for besides a file of its own.
enum class HfsLink : uint8_t { None, File, Folder };

struct HfsCatalogEntry {
  uint16_t recordType = 0;  // 1 folder, 2 file
  uint32_t id = 0;
  uint32_t parentId = 0;
  std::string name;         // UTF-8, as stored (HFS+ keeps names decomposed)
  uint32_t createDate = 0, contentModDate = 0, attributeModDate = 0, accessDate = 0, backupDate = 0;
  uint32_t ownerId = 0, groupId = 0;
  uint8_t ownerFlags = 0;
  uint16_t fileMode = 0;
  uint32_t special = 0;     // for a link, the number of the file or folder it names
  uint32_t textEncoding = 0;
  hfs::Fork dataFork;
  hfs::Fork resourceFork;
  HfsLink link = HfsLink::None;
  uint32_t linkTarget = 0;  // the catalog ID a link names, 0 while it was not found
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

class HfsPlusParser {
 public:
  static constexpr const char* kOrphanName = "ORPHAN_ENTRY";

  explicit HfsPlusParser(VolumeView view);

  // The standard way reads the catalog B-tree's leaf chain; the advanced and
  // deep modes sweep the volume for catalog leaf nodes and place what they
  // find by parent ID, the lost under ORPHAN_ENTRY.
  JobResult parse(const ParseSettings& settings, Job& job);

  HfsTexts describeTimes(uint32_t id) const;
  std::string describeSize(uint32_t id) const;
  // The size a file shows: its iNode's for a link, the uncompressed size
  // for a compressed file.
  uint64_t fileSize(uint32_t id) const;
  SaveOutcome saveFile(uint32_t id, const SaveTarget& target) const;

  // The entry whose data and times a file shows: the iNode file of a file
  // link (null, with the reason, when it was not found), else the file itself.
  const HfsCatalogEntry* dataSource(const HfsCatalogEntry& e, std::string* why = nullptr) const;
  // The folder a folder link names, 0 for other entries and for a link
  // whose folder was not found.
  uint32_t linkedFolder(uint32_t id) const;
  // The two folders of the root that keep the targets of hard links.
  bool isLinkStore(uint32_t id) const;

  // Children of a folder in link order.
  std::vector<uint32_t> children(uint32_t id) const;
  const HfsCatalogEntry* entry(int64_t id) const;
  // The data fork's extents, completed from the extents overflow file.
  std::vector<hfs::Extent> dataExtents(const HfsCatalogEntry& e) const;
  // The com.apple.decmpfs attribute of a file, null when it has none.
  const std::vector<uint8_t>* compressionAttribute(uint32_t id) const;

  static std::optional<Timestamp> hfsTime(uint32_t seconds);
  static std::string permissionText(uint16_t fileMode);

  // Which allocation blocks the allocation file says are in use, block 0
  // at byte 0 (the file keeps the most significant bit of a byte first).
  // What the file does not cover or what cannot be read counts as in use;
  // nullopt without a volume header or an allocation file.
  std::optional<AllocationMap> allocationMap(Job& job) const;

  const hfs::VolumeHeader& header() const { return header_; }
  uint32_t nodeSize() const { return nodeSize_; }
  const std::vector<HfsLeafNode>& leafNodes() const { return leafNodes_; }
  const std::map<uint32_t, HfsCatalogEntry>& catalogEntries() const { return catalogEntries_; }
  int64_t orphanId() const { return orphanId_; }

 private:
  struct BTreeFile {
    std::vector<hfs::Extent> extents;  // in file order
    hfs::HeaderRecord headerRecord;
  };
  bool stopping() const { return job_ && job_->stopRequested(); }
  bool readVolumeHeader();
  bool readCatalogIndex();
  bool readExtentsOverflowIndex();
  void readAttributes();
  void resolveLinks();
  bool sweepForCatalogNodes();
  void parseLeafRecords();
  void linkEntries();
  bool readBytes(uint64_t offset, std::span<uint8_t> out) const;
  // Reads bytes of a fork's file through its extents; false when a part is
  // past them, in a damaged extent or unreadable.
  bool readForkBytes(const std::vector<hfs::Extent>& extents, uint64_t fileByte, std::span<uint8_t> out) const;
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
  std::vector<hfs::Extent> forkExtents(const hfs::Fork& fork, uint32_t fileId, uint8_t forkType = 0) const;
  void status(const std::string& text);
  bool inExtentsFile(uint64_t volumeByte) const;
  // The data fork of `source` (or what is left of it) into `out`.
  void copyDataFork(const HfsCatalogEntry& source, HostFile& out, SaveOutcome& outcome,
                    const SaveTarget& target) const;
  // A compressed file's data, uncompressed, into `out`.
  void copyCompressed(const HfsCatalogEntry& source, uint32_t type, uint64_t size, std::span<const uint8_t> payload,
                      HostFile& out, SaveOutcome& outcome, const SaveTarget& target) const;
  void copyResourceChunks(const HfsCatalogEntry& source, uint64_t size, HostFile& out, SaveOutcome& outcome,
                          const SaveTarget& target) const;
  void addEntry(const hfs::CatalogRecord& r, int64_t node);
  void pushChild(HfsCatalogEntry& parent, HfsCatalogEntry& child);

  VolumeView view_;
  Job* job_ = nullptr;  // the parse's, while it runs
  hfs::VolumeHeader header_;
  uint32_t nodeSize_ = 0;                        // of the catalog
  std::vector<HfsLeafNode> leafNodes_;           // catalog leaf nodes to parse
  std::map<uint32_t, HfsCatalogEntry> catalogEntries_;
  // Extents-overflow records by (file ID, fork type, first file block).
  std::map<std::tuple<uint32_t, uint8_t, uint32_t>, hfs::ExtentRecord> overflowExtents_;
  // com.apple.decmpfs attributes by file ID, read from the attributes B-tree.
  std::map<uint32_t, std::vector<uint8_t>> compression_;
  uint32_t fileLinkStore_ = 0, folderLinkStore_ = 0;  // 0 while not found
  int64_t orphanId_ = -1;
  std::string lastStatus_;
  bool swept_ = false;
  bool headerRead_ = false;
  bool overflowRead_ = false;
};

}  // namespace brindle
