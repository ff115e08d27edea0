// A file written on the host: created without following links, filled in
// order (stretches of zeros may become holes), hashed as it is written, and
// given the times the volume recorded. During a save that has a HostWriter,
// a small file is finished in memory and handed to the writer.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/HostWriter.h"
#include "base/OutputFolder.h"
#include "base/SaveOutcome.h"
#include "base/Times.h"

namespace brindle {

class Job;

// Where one entry of a save goes: its place on the host, the save's writer
// thread (small files are handed to it), and the save's job, whose stop flag
// ends the copy of a long file early.
struct SaveTarget {
  SaveTarget() = default;
  // A plain path is a target of its own: no writer thread, no stop flag.
  SaveTarget(std::filesystem::path p) : place(std::move(p)) {}  // NOLINT: a plain path is a target
  SaveTarget(HostPlace p, HostWriter* w = nullptr, Job* j = nullptr) : place(std::move(p)), writer(w), job(j) {}
  HostPlace place;
  HostWriter* writer = nullptr;
  Job* job = nullptr;
  bool stopRequested() const;
};

class HostFile {
 public:
  // Creates a regular file at its place (never through a symbolic link).
  static std::unique_ptr<HostFile> create(const HostPlace& place, int& error);
  // The same for a parser's save: a failure is written into the outcome's
  // reason, a success marks the outcome created. With a writer in the
  // target, the file is created only once it outgrows the writer's stage
  // limit; a smaller one goes to the writer at close(), which stores the
  // pending result in the outcome (the outcome must outlive the close).
  static std::unique_ptr<HostFile> createFor(const SaveTarget& target, SaveOutcome& outcome);
  ~HostFile();
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;

  bool write(std::span<const uint8_t> data);
  // Writes a buffer and hands it to the hashing, which may finish it on
  // another thread; takeBuffer() gives finished buffers back for reuse.
  bool write(std::vector<uint8_t>&& buffer);
  std::vector<uint8_t> takeBuffer();
  // Appends `count` zero bytes, as a hole where the host allows.
  bool writeZeros(uint64_t count);
  uint64_t written() const { return written_; }
  int error() const { return error_; }

  // Access and modification times, applied when the file is closed; the host
  // keeps no settable creation time.
  bool setTimes(const std::optional<Timestamp>& accessed, const std::optional<Timestamp>& modified);
  // Makes the length right (holes at the end) and closes; false on a failure.
  bool close();
  // sha256 of everything written, zeros included, in lower-case hex. Empty
  // when a save's writer takes it on the side (it then arrives with the
  // pending result that close() stores in the outcome), and when it was not
  // taken: holes of more than 1 GiB, or a stop.
  std::string sha256();
  // "cannot write: " and the reason of the last failure.
  std::string failureText() const;

  // How every parser's save of one file ends: the times, what was written,
  // the hash and the close. A failure to write or close becomes the reason,
  // unless the save already gave one, and the file, which could not be
  // written whole, is removed rather than left under its name.
  void finishSave(SaveOutcome& outcome, const std::optional<Timestamp>& accessed,
                  const std::optional<Timestamp>& modified);

 private:
  HostFile(int fd, HostPlace place);
  bool put(std::span<const uint8_t> data);
  // Leaves the in-memory stage: creates the file and writes what was staged.
  bool materialize();
  bool sideHashing(uint64_t next);
  void hashHole(uint64_t count);
  void giveUpHash(std::string why);
  static constexpr uint64_t kMaxHashedHoles = uint64_t{1} << 30;
  // Closes and removes the file (it is of no use); true when there was one.
  bool discard();
  static constexpr uint64_t kSideHashFrom = 4 << 20;
  std::optional<Timestamp> accessed_, modified_;
  bool timesSet_ = false;
  bool holeAtEnd_ = false;
  int fd_;
  uint64_t written_ = 0;
  int error_ = 0;
  bool closed_ = false;
  struct Hash;
  std::unique_ptr<Hash> hash_;
  const std::atomic<bool>* stop_ = nullptr;  // the save's stop flag
  uint64_t holeBytes_ = 0;
  std::string hashGone_;  // why the file will have no sha256
  // Staged in memory for the writer (writer_ set) until close or the limit.
  HostWriter* writer_ = nullptr;
  SaveOutcome* outcome_ = nullptr;
  HostPlace place_;
  std::vector<uint8_t> staged_;
  // The side hashing of a large file.
  ReadBackHasher* hasher_ = nullptr;
  std::shared_ptr<ReadBackHasher::Job> job_;
  std::shared_ptr<PendingWrite> sideResult_;
};

}  // namespace brindle
