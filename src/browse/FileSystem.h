// What every file system offers the rest of the program: a parse of a volume
// in one of three modes, handing out a BrowseModel, and the lists the
// advanced mode chooses from. Each file system implements FileSystemDriver
// in its own folder; the registry (app/FileSystems) names them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Job.h"
#include "browse/BrowseModel.h"
#include "disk/VolumeView.h"
#include "fs/common/AllocationMap.h"
#include "volumes/Volume.h"

namespace brindle {

enum class ParseMode { Standard = 1, Advanced = 2, Deep = 3 };

struct ParseSettings {
  ParseMode mode = ParseMode::Standard;
  std::string rootFolderName = "ROOT";
  // The advanced mode's choices, as the advanced options page lists them.
  int candidate = 0;        // 0-based position in the structure candidates
  int heap = 0;             // 0-based position in the exFAT heap candidates
  int clusterSectors = 0;   // sectors per cluster to assume (exFAT: the shift); 0 = the volume's own
  int maxCandidates = 3;
  bool driveFormatted = false;  // FAT, exFAT: every file's clusters count as consecutive
};

// What the advanced options page lists for a volume.
struct CandidateLists {
  std::vector<std::string> entries;         // "MFT_ENTRY:%d", "FAT_ENTRY:%d", ...
  std::vector<std::string> clusterSectors;  // the sectors-per-cluster choices
  std::vector<std::string> heap;            // "HEAP_OFFSET_ENTRY:%d" (exFAT)
};

// A parsed volume: its parser and the adapter that browses it, owned together.
class ParsedVolume {
 public:
  virtual ~ParsedVolume() = default;
  virtual const BrowseModel& model() const = 0;
  // What the file system says is in use, from its bitmap or table; nullopt
  // when it keeps none or it cannot be read.
  virtual std::optional<AllocationMap> allocation(Job&) const { return std::nullopt; }
};

template <class Parser, class Adapter>
class ParserVolume final : public ParsedVolume {
 public:
  ParserVolume(VolumeView view, std::string rootName) : parser(std::move(view)), adapter(parser, std::move(rootName)) {}
  const BrowseModel& model() const override { return adapter; }
  std::optional<AllocationMap> allocation(Job& job) const override {
    if constexpr (requires(const Parser& p) { p.allocationMap(job); })
      return parser.allocationMap(job);
    else
      return std::nullopt;
  }
  Parser parser;
  Adapter adapter;
};

// A parse's result: Completed or Stopped with the volume as far as it was
// read (a stopped parse keeps what it found), Failed without one.
struct ParseOutput {
  JobResult result;
  std::unique_ptr<ParsedVolume> volume;
};

struct CandidateOutput {
  JobResult result;
  CandidateLists lists;
};

class FileSystemDriver {
 public:
  virtual ~FileSystemDriver() = default;
  virtual bool parses(FileSystemKind kind) const = 0;
  virtual ParseOutput parse(const VolumeView& view, const Volume& volume, const ParseSettings& settings,
                            Job& job) const = 0;
  // A file system without an advanced mode fails with the reason.
  virtual CandidateOutput candidates(const VolumeView& view, const Volume& volume, int maximum, Job& job) const;
};

// A parse output from a parser's own result: the volume goes with it unless
// the parse failed.
template <class Owner>
ParseOutput parseOutput(JobResult result, std::unique_ptr<Owner> volume) {
  ParseOutput out;
  out.result = std::move(result);
  if (!out.result.failed()) out.volume = std::move(volume);
  return out;
}

// The driver of a file system whose parser is built from a view and parses
// with parse(settings, job); one with candidates(maximum, job) has an
// advanced mode to list for.
template <class Parser, class Adapter>
class ParserDriver final : public FileSystemDriver {
 public:
  explicit ParserDriver(FileSystemKind kind) : kind_(kind) {}
  bool parses(FileSystemKind kind) const override { return kind == kind_; }

  ParseOutput parse(const VolumeView& view, const Volume&, const ParseSettings& settings, Job& job) const override {
    auto v = std::make_unique<ParserVolume<Parser, Adapter>>(view, settings.rootFolderName);
    JobResult result = v->parser.parse(settings, job);
    return parseOutput(std::move(result), std::move(v));
  }

  CandidateOutput candidates(const VolumeView& view, const Volume& volume, int maximum, Job& job) const override {
    if constexpr (requires(Parser& p) { p.candidates(maximum, job); }) {
      Parser parser(view);
      CandidateLists lists = parser.candidates(maximum, job);
      return {job.finish(), std::move(lists)};
    } else {
      return FileSystemDriver::candidates(view, volume, maximum, job);
    }
  }

 private:
  FileSystemKind kind_;
};

}  // namespace brindle
