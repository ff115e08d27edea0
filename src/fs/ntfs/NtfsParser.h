// The NTFS parser: one volume's MFT turned into an entry table whose rows
// link parent, first child and next sibling, so a folder's children are
// walked without searching.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/HostFile.h"
#include "base/Job.h"
#include "base/SaveOutcome.h"
#include "browse/FileSystem.h"
#include "disk/VolumeView.h"
#include "fs/ntfs/MftRecord.h"

namespace brindle {

using ntfsrec::DataRun;

// One row per MFT record read; in modes 1 and 2 the row index is the record number.
struct NtfsEntry {
  std::array<char, 4> signature{};
  uint64_t recordOffset = 0;  // byte position on the volume
  std::string name;           // UTF-8; empty until a $FILE_NAME is parsed
  int64_t parent = 0;         // from the first $FILE_NAME; once linked, the row it hangs under
  uint16_t parentSequence = 0;  // the sequence number that $FILE_NAME's reference expects of the parent
  uint16_t sequence = 0;      // the record's own sequence number
  uint64_t size = 0;          // the $FILE_NAME's allocated size
  uint16_t recordFlags = 0;   // 0x1 in use, 0x2 directory
  char kind = 0;              // 'D' for a directory
  int64_t selfIndex = 0;
  uint8_t orphan = 0;
  int64_t firstChild = 0;     // 0 = none
  int64_t nextSibling = 0;    // 0 or -1 = end of chain

  bool isFileRecord() const { return signature == std::array<char, 4>{'F', 'I', 'L', 'E'}; }
  bool deleted() const { return (recordFlags & 1) == 0; }
};

// The $DATA descriptor of a record.
struct DataAttributeInfo {
  uint32_t contentOffset = 0;
  uint32_t contentLength = 0;
  uint16_t compressionUnitShift = 0;
  uint64_t startVcn = 0, lastVcn = 0;
  char residency = 0;  // 'R' or 'N'
  std::string kindLabel;  // "Compressed", "Encrypted", "Normal"
  uint64_t allocatedSize = 0, realSize = 0;
};

// A record read from the volume with its fixups applied.
struct MftRecordCopy {
  uint64_t offset = 0;
  std::vector<uint8_t> bytes;  // empty when the record could not be read
  bool valid() const { return !bytes.empty(); }
};

struct FileTimes {
  uint64_t created = 0, modified = 0, accessed = 0;  // Windows file times
  std::string attributes;                            // "-R-H-S-A-C-E" letters
};

// The unnamed $DATA stream of a record, wherever its pieces lie.
struct DataStream {
  bool found = false;
  bool resident = false;
  std::vector<uint8_t> residentValue;
  std::vector<DataRun> runs;  // in VCN order
  uint64_t realSize = 0, initializedSize = 0;
  uint16_t flags = 0;         // 0x0001 compressed, 0x4000 encrypted, 0x8000 sparse
  uint16_t compressionUnitShift = 0;
  // Why the data cannot be given in full (a piece's record cannot be used,
  // a resident value does not fit its attribute); empty when nothing is known amiss.
  std::string damage;
};

struct EntryTexts {
  std::string created, accessed, modified, attributes;
};

class NtfsParser {
 public:
  static constexpr const char* kOrphanName = "ORPHAN_ENTRY";

  explicit NtfsParser(VolumeView view);

  // Standard: the MFT where the boot sector (or its backup) says, else from
  // its mirror, else found by a sweep for its record. Advanced: the chosen
  // copy of the $MFT record among those a sweep finds. Deep: every MFT
  // record anywhere on the volume, linked by its own number.
  JobResult parse(const ParseSettings& settings, Job& job);
  // Copies of the $MFT record (known by $Boot seven records later), at most
  // `maximum`: what the advanced options page lists.
  CandidateLists candidates(int maximum, Job& job);

  // The rows: in the standard and advanced modes the row index is the
  // record number.
  const std::vector<NtfsEntry>& entries() const { return entries_; }
  bool usable(int64_t index) const;
  // Children of a row in chain order.
  std::vector<int64_t> childrenOf(int64_t index) const;
  // The top level: the root's chain, then ORPHAN_ENTRY when the chain lacks it.
  std::vector<int64_t> topLevel() const;
  // Record 5 when it holds a folder; else a row made for the root, past the
  // records, under which the entries that name record 5 as parent still hang.
  int64_t rootIndex() const { return rootIndex_; }
  bool rootMade() const { return rootMade_; }
  int64_t orphanIndex() const { return orphanIndex_; }

  // Writes the entry's unnamed data to the host and gives the file the
  // entry's access and modification times.
  SaveOutcome saveEntryToFile(int64_t index, const SaveTarget& target) const;
  uint64_t entryDataSize(int64_t index) const;  // what the size text describes, in bytes
  std::string sizeText(int64_t index) const;
  FileTimes entryTimes(const NtfsEntry& entry) const;
  static EntryTexts timeTexts(const FileTimes& times);

  // A record read from the volume with its fixups applied.
  MftRecordCopy readEntryRecord(int64_t index) const;
  // Runs of the first non-resident unnamed attribute of `type` in the record at `recordOffset`.
  std::vector<DataRun> attributeRuns(uint64_t recordOffset, uint32_t type) const;
  // The unnamed $DATA's descriptor in one record; nullopt when it has none.
  std::optional<DataAttributeInfo> dataAttributeInfo(const MftRecordCopy& record) const;
  DataStream dataStreamOf(int64_t index, const MftRecordCopy& record) const;

  // Which clusters $Bitmap (record 6) says are in use, one bit per cluster
  // from cluster 0 to the volume's last. What the bitmap does not cover or
  // what cannot be read counts as in use; nullopt without the record or its
  // data (and after a deep parse, whose rows are not record numbers).
  std::optional<AllocationMap> allocationMap(Job& job) const;

  // Where the geometry came from: the boot sector, its backup at the
  // volume's end, or neither.
  enum class GeometrySource { Boot, Backup, None };
  GeometrySource geometrySource() const { return geometrySource_; }
  uint64_t bytesPerCluster() const { return bytesPerCluster_; }
  uint32_t recordSize() const { return recordSize_; }
  bool mftLocated() const { return mftLocated_; }

 private:
  // What the MFT read decodes of each record, so the tree is built without
  // reading the MFT a second time.
  struct Summary {
    std::vector<ntfsrec::FileName> names;  // resident $FILE_NAMEs in order
    uint64_t baseRecord = 0;               // non-zero in an extension record
    uint16_t flags = 0;                    // the record header's flags
    uint16_t sequence = 0;                 // the record header's sequence number
    bool attributeList = false;
  };
  // What the list shows of each record, kept for the describers.
  struct Described {
    bool known = false;
    uint64_t created = 0, modified = 0, accessed = 0;
    uint32_t nameFlags = 0;       // file attribute flags of the last $FILE_NAME
    std::optional<uint64_t> dataSize;  // unknown when the data lies in extension records
  };
  bool stopping() const { return job_ && job_->stopRequested(); }
  bool readBootSector();
  bool findBackupBootSector();
  bool locateMft();
  bool mftSweep();
  void readMft();
  bool sweepAllRecords();
  int findMftCopies(int maximum);
  bool useMftCopy(int index);
  void buildTree();
  void clearRows();
  void parseRecord(int64_t index);
  void chooseRoot(size_t linked);
  int64_t parentRow(size_t index, size_t linked) const;
  void linkRows(size_t linked);
  void linkLooseRows();
  bool readRecordAt(uint64_t offset, std::vector<uint8_t>& out) const;
  bool readBytes(uint64_t offset, std::span<uint8_t> out) const;
  void summarize(std::span<const uint8_t> record, Summary& summary, Described& described) const;
  // `whole`, when given, is cleared when part of a non-resident list could not be read.
  std::vector<ntfsrec::ListEntry> attributeListOf(std::span<const uint8_t> record, bool* whole = nullptr) const;
  std::optional<uint64_t> recordOffsetOf(uint64_t recordNumber) const;
  std::vector<DataRun> mftRunList(uint64_t recordOffset) const;
  FileTimes readRecordTimes(uint64_t recordOffset) const;
  void appendRecord(std::span<const uint8_t> bytes, uint64_t offset);
  // The sweep over the volume's first `end` bytes: calls `found` for each
  // record start that `accept` takes, with the record's bytes; `found`
  // returns false to end the sweep.
  void sweep(uint64_t end, bool plausibleOnly,
             const std::function<bool(uint64_t at, std::span<const uint8_t> record)>& found);
  std::string displayName(const Summary& s) const;
  void deriveClusterSize(uint64_t mftRecordAt, const std::vector<DataRun>& runs);
  void placeUnnumbered();
  void sweepGeometry();
  std::vector<ntfsrec::FileName> namesOf(int64_t index);
  class DataWriter;

  VolumeView view_;
  Job* job_ = nullptr;  // the parse's, while it runs
  ParseMode mode_ = ParseMode::Standard;
  std::vector<NtfsEntry> entries_;
  std::vector<NtfsEntry> mftCopies_;
  int64_t orphanIndex_ = -1;
  int64_t rootIndex_ = 5;
  bool rootMade_ = false;
  uint64_t volumeSize_ = 0;
  uint64_t bytesPerCluster_ = 0;
  uint32_t recordSize_ = 1024;
  uint64_t mftPosition_ = 0;
  bool mftLocated_ = false;
  std::vector<DataRun> mftRuns_;
  std::vector<uint8_t> boot_;
  bool bootIsNtfs_ = false;
  GeometrySource geometrySource_ = GeometrySource::None;
  int64_t unnumberedFrom_ = -1;  // deep mode: rows from here on carry no record number
  ntfsrec::BootParameters params_;
  std::vector<Summary> summaries_;     // decoded while the MFT is read, dropped after the tree is built
  std::vector<Described> described_;
  std::vector<uint8_t> fixedRecord_;   // appendRecord's copy of a record, fixed up
};

}  // namespace brindle
