#include "app/ImageExport.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/HostIo.h"
#include "disk/ChunkedSweep.h"

namespace brindle {

namespace fs = std::filesystem;

namespace {

constexpr const char* kImageSaved = "Image Saved, click next to continue recovery proess.";
constexpr const char* kNoSpace = "Insufficient Disk Space in saving Location";

// Writes the image: present stretches are copied inside the kernel where the
// reader can map them, absent stretches are left as holes. Stretches the
// container cannot supply (a block past the end of a truncated file, a disk
// larger than its block table) are left as zeros and counted, so one damaged
// block does not cost the rest of the disk.
class ImageWriter {
 public:
  ImageWriter(const DiskReader& reader, int out) : reader_(reader), out_(out) {}

  // Writes [at, at + length) of the disk; false when the image cannot take more.
  bool chunk(uint64_t at, uint64_t length) {
    if (reader_.containerDescriptor() < 0) return throughMemory(at, length);
    uint64_t done = 0;
    while (done < length) {
      const std::optional<Stretch> s = reader_.locate(at + done, length - done);
      if (!s || s->length == 0) {
        // Not mapped (a block beyond the table or past the file's end): read
        // what can be read, zeros for the rest.
        return throughMemory(at + done, length - done);
      }
      if (s->present && !copyPresent(s->fileOffset, at + done, s->length)) return false;
      done += s->length;
    }
    return true;
  }

  uint64_t unreadable() const { return unreadable_; }
  int writeError() const { return writeError_; }

 private:
  bool copyPresent(uint64_t from, uint64_t to, uint64_t length) {
    const int in = reader_.containerDescriptor();
    auto inAt = static_cast<off_t>(from);
    auto outAt = static_cast<off_t>(to);
    while (length > 0 && kernelCopy_) {
      const ssize_t n = ::copy_file_range(in, &inAt, out_, &outAt, length, 0);
      if (n > 0) {
        length -= static_cast<uint64_t>(n);
      } else if (n == 0) {  // the container ends here
        unreadable_ += length;
        return true;
      } else if (errno != EINTR) {
        kernelCopy_ = false;  // let plain reads and writes tell what went wrong
      }
    }
    while (length > 0) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(length, kExportChunk));
      buffer_.resize(n);
      const ssize_t got = ::pread(in, buffer_.data(), n, inAt);
      if (got <= 0) {
        unreadable_ += length;
        return true;
      }
      if (!writeAll(buffer_.data(), static_cast<size_t>(got), static_cast<uint64_t>(outAt))) return false;
      inAt += got;
      outAt += got;
      length -= static_cast<uint64_t>(got);
    }
    return true;
  }

  bool throughMemory(uint64_t at, uint64_t length) {
    buffer_.assign(static_cast<size_t>(length), 0);
    if (!reader_.read(at, buffer_)) unreadable_ += length;
    return writeAll(buffer_.data(), buffer_.size(), at);
  }

  bool writeAll(const uint8_t* data, size_t length, uint64_t at) {
    writeError_ = hostio::writeAll(out_, {data, length}, at);
    return writeError_ == 0;
  }

  const DiskReader& reader_;
  int out_;
  bool kernelCopy_ = true;
  uint64_t unreadable_ = 0;
  int writeError_ = 0;
  std::vector<uint8_t> buffer_;
};

void reportWriteError(int error, MessageSink& messages) {
  if (error == ENOSPC || error == EDQUOT)
    messages.error(kNoSpace);
  else
    messages.error("Error " + std::to_string(error) + " while writing in File");
}

}  // namespace

std::string exportProgressText(uint64_t written, uint64_t total) {
  char text[160];
  std::snprintf(text, sizeof text, "%lld MB of %lld MB or %Lf GB of %Lf GB Saved",
                static_cast<long long>(written / 1048576), static_cast<long long>(total / 1048576),
                static_cast<long double>(written) / 1073741824.0L, static_cast<long double>(total) / 1073741824.0L);
  return text;
}

fs::path chooseImagePath(const fs::path& folder, const std::string& containerPath) {
  const auto slash = containerPath.rfind('/');
  const bool named = slash != std::string::npos;
  const std::string name = named ? containerPath.substr(slash + 1) + ".img" : "Recovered_diskimg.img";
  fs::path candidate = folder / name;
  std::error_code ec;
  for (unsigned n = 1; fs::exists(candidate, ec) || fs::is_symlink(candidate, ec); ++n)
    candidate = folder / (std::to_string(n) + name);
  return candidate;
}

const char* exportOutcomeName(ExportOutcome o) {
  switch (o) {
    case ExportOutcome::Saved: return "saved";
    case ExportOutcome::Stopped: return "stopped";
    case ExportOutcome::WriteFailed: return "write-failed";
    case ExportOutcome::NoSpace: return "no-space";
    case ExportOutcome::CannotCreate: return "cannot-create";
    case ExportOutcome::OpenFailed: return "open-failed";
  }
  return "unknown";
}

ExportResult exportDiskImage(const DiskReader& disk, const fs::path& imagePath, Job& job) {
  ExportResult result;
  const uint64_t size = disk.size();
  result.imageSize = size;

  // The folder is made when missing; the image never goes through a link
  // planted where it goes, nor over a file.
  const fs::path folder = imagePath.has_parent_path() ? imagePath.parent_path() : fs::path(".");
  std::error_code made;
  fs::create_directories(folder, made);
  const int out = ::open(imagePath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (out < 0) {
    const int why = made ? made.value() : errno;
    job.error(made ? "File cannot be Created: " + folder.string() + ": " + std::strerror(why)
                   : "Disk Image file cannot be created: " + imagePath.string() + ": " + std::strerror(why));
    result.outcome = ExportOutcome::CannotCreate;
    return result;
  }
  // Room for the whole image before anything is written.
  struct statvfs vfs {};
  if (::fstatvfs(out, &vfs) == 0 && static_cast<unsigned __int128>(vfs.f_bavail) * vfs.f_frsize < size) {
    ::close(out);
    ::unlink(imagePath.c_str());
    job.error(std::string(kNoSpace) + ": " + folder.string() + " has " +
              std::to_string(static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize) + " bytes free, the image needs " +
              std::to_string(size));
    result.outcome = ExportOutcome::NoSpace;
    return result;
  }

  ImageWriter writer(disk, out);
  result.outcome = ExportOutcome::Saved;
  job.setRange(0, static_cast<int64_t>(size), ProgressUnit::Bytes);
  SweepPlan plan;
  plan.end = size;
  plan.chunk = kExportChunk;
  plan.progress = false;  // the steps move it, with their text
  const Outcome walked = forEachStep(plan, job, [&](uint64_t at, uint64_t length) -> uint64_t {
    if (!writer.chunk(at, length)) {
      reportWriteError(writer.writeError(), job.messages());
      result.outcome = ExportOutcome::WriteFailed;
      return kEndSweep;
    }
    result.bytesWritten = at + length;
    job.advance(static_cast<int64_t>(result.bytesWritten), [&] { return exportProgressText(result.bytesWritten, size); });
    return at + length;
  });
  if (walked == Outcome::Stopped && result.outcome == ExportOutcome::Saved && result.bytesWritten < size)
    result.outcome = ExportOutcome::Stopped;
  // Holes were skipped: the file's length makes them read as zeros.
  if (::ftruncate(out, static_cast<off_t>(result.bytesWritten)) != 0 && result.outcome == ExportOutcome::Saved) {
    reportWriteError(errno, job.messages());
    result.outcome = ExportOutcome::WriteFailed;
  }
  if (::close(out) != 0 && result.outcome == ExportOutcome::Saved) {
    reportWriteError(errno, job.messages());
    result.outcome = ExportOutcome::WriteFailed;
  }
  result.unreadableBytes = writer.unreadable();
  if (result.unreadableBytes > 0)
    job.diagnose(std::to_string(result.unreadableBytes) +
                 " bytes of the disk could not be read from the container and were saved as zeros");
  job.setStatus(kImageSaved);
  return result;
}

}  // namespace brindle
