/*
 * Exports a container's disk as a raw image file. exportDiskImage opens the container through the
 * application object, checks free space, creates the image exclusively, then hands ImageWriter one
 * kExportChunk piece at a time. ImageWriter copies mapped present stretches with copy_file_range,
 * falls back to pread and write, and reads through the reader itself when there is no container
 * descriptor. Stretches it skips become zeros when the final ftruncate sets the file's length. A
 * scoped Cleanup releases the reader on every return.
 */
#include "app/DiskImageExport.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fs/common/HostIo.h"

namespace brindle {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kProgressStep = 10485760;  // the bar moves every 10 MiB
constexpr const char* kImageSaved = "Image Saved, click next to continue recovery proess.";
constexpr const char* kNoSpace = "Insufficient Disk Space in saving Location";

// Writes the image: present stretches are copied inside the kernel where the
// reader can map them, absent stretches are left as holes. Stretches the
// container cannot supply (a block past the end of a truncated file, a disk
// larger than its block table) are left as zeros and counted, so one damaged
// block does not cost the rest of the disk.
class ImageWriter {
 public:
  ImageWriter(readWriteInterface& reader, int out) : reader_(reader), out_(out) {}

  // Writes [at, at + length) of the disk; false when the image cannot take more.
  bool chunk(uint64_t at, uint64_t length) {
    // A negative descriptor means there is no file to copy from, so the whole piece goes through
    // the reader's seek and read.
    if (reader_.containerDescriptor() < 0) return throughMemory(at, length);
    uint64_t done = 0;
    while (done < length) {
      Stretch s;
      // A failed or empty mapping ends the piece: the rest is counted unreadable and left
      // unwritten, and true keeps the export going past it.
      if (!reader_.mapStretch(static_cast<int64_t>(at + done), length - done, s) || s.length == 0) {
        unreadable_ += length - done;
        return true;
      }
      // Absent stretches only advance done, so they stay holes in the image.
      if (s.present && !copyPresent(s.fileOffset, at + done, s.length)) return false;
      done += s.length;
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
    // copy_file_range moves inAt and outAt itself, so only length is reduced here. EINTR retries.
    // Any other error turns kernelCopy_ off for the rest of this writer, and later stretches go
    // straight to pread.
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
    // pread offsets are advanced by hand. A read that fails or returns nothing counts the
    // remainder unreadable and still returns true.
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
    // The buffer is zero-filled beforehand and written even when the seek or read fails, so the
    // image still covers the whole piece.
    buffer_.assign(static_cast<size_t>(length), 0);
    if (!reader_.seek(static_cast<int64_t>(at)) || !reader_.read(buffer_.data(), length)) unreadable_ += length;
    return writeAll(buffer_.data(), buffer_.size(), at);
  }

  bool writeAll(const uint8_t* data, size_t length, uint64_t at) {
    // writeError_ keeps the error code, 0 on success, for the caller to report through
    // reportWriteError.
    writeError_ = hostio::writeAll(out_, {data, length}, at);
    return writeError_ == 0;
  }

  readWriteInterface& reader_;
  int out_;
  bool kernelCopy_ = true;
  uint64_t unreadable_ = 0;
  int writeError_ = 0;
  std::vector<uint8_t> buffer_;
};

// A full disk or an exhausted quota gets the no-space text; any other code is shown as a number.
void reportWriteError(int error, MessageSink& messages) {
  if (error == ENOSPC || error == EDQUOT)
    messages.message(kNoSpace);
  else
    messages.message("Error " + std::to_string(error) + " while writing in File");
}

}  // namespace

// For example, written 1572864000 of total 2147483648 gives "1500 MB of 2048 MB or 1.464844 GB of
// 2.000000 GB Saved".
std::string exportProgressText(uint64_t written, uint64_t total) {
  char text[160];
  std::snprintf(text, sizeof text, "%lld MB of %lld MB or %Lf GB of %Lf GB Saved",
                static_cast<long long>(written / 1048576), static_cast<long long>(total / 1048576),
                static_cast<long double>(written) / 1073741824.0L, static_cast<long double>(total) / 1073741824.0L);
  return text;
}

// The name is the part after the last '/' plus ".img", or "Recovered_diskimg.img" when there is no
// slash. Numbers are then prefixed until the name is free: "a.vhdx.img" becomes "1a.vhdx.img".
// is_symlink also catches a dangling link, which exists misses.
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

ExportResult exportDiskImage(CBrindleApp& app, const fs::path& containerPath, const fs::path& imagePath,
                             ProgressSink& progress, MessageSink& messages, StopFlag& stop) {
  ExportResult result;
  // The destructor runs on every return below, so the reader never outlives the export.
  struct Cleanup {
    CBrindleApp& app;
    ~Cleanup() { app.releaseReader(); }
  } cleanup{app};

  if (!app.openReader(containerPath, messages)) return result;
  readWriteInterface& reader = *app.currentReader;
  // When totalSectors is zero, the container file's size divided by 512, rounded down, stands for
  // the disk.
  const uint64_t sectors = app.totalSectors ? app.totalSectors : reader.containerFileSize / 512;
  const uint64_t size = sectors * 512;
  result.imageSize = size;

  // Room for the whole image before any file exists.
  struct statvfs vfs {};
  const fs::path folder = imagePath.has_parent_path() ? imagePath.parent_path() : fs::path(".");
  if (::statvfs(folder.c_str(), &vfs) != 0) {
    messages.message("File cannot be Created");
    result.outcome = ExportOutcome::CannotCreate;
    return result;
  }
  // The 128-bit product keeps free blocks times fragment size from overflowing.
  if (static_cast<unsigned __int128>(vfs.f_bavail) * vfs.f_frsize < size) {
    messages.message(kNoSpace);
    result.outcome = ExportOutcome::NoSpace;
    return result;
  }

  // Never through a link planted where the image goes, never over a file.
  const int out = ::open(imagePath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (out < 0) {
    messages.message("Disk Image file cannot be created");
    result.outcome = ExportOutcome::CannotCreate;
    return result;
  }

  // The range is in 512-byte sectors, matching setPosition's c / 512.
  progress.setRange(0, static_cast<int64_t>(sectors));
  progress.setPosition(0);
  ImageWriter writer(reader, out);
  result.outcome = ExportOutcome::Saved;
  uint64_t c = 0;
  while (c < size) {
    // Only the last piece can be shorter than kExportChunk.
    const uint64_t length = std::min(kExportChunk, size - c);
    if (!writer.chunk(c, length)) {
      reportWriteError(writer.writeError(), messages);
      result.outcome = ExportOutcome::WriteFailed;
      break;
    }
    c += length;
    result.bytesWritten = c;
    // exchange(false) consumes the stop request. A stop that arrives after the final piece still
    // leaves Saved.
    if (stop.exchange(false)) {
      if (c < size) result.outcome = ExportOutcome::Stopped;
      break;
    }
    // The bar moves only when c is a multiple of kProgressStep, but the status text changes after
    // every piece.
    if (c % kProgressStep == 0) progress.setPosition(static_cast<int64_t>(c / 512));
    progress.setStatus(exportProgressText(c, size));
  }
  // Holes were skipped: the file's length makes them read as zeros.
  if (::ftruncate(out, static_cast<off_t>(result.bytesWritten)) != 0 && result.outcome == ExportOutcome::Saved) {
    // A failure here changes the outcome only while it is still Saved, so an earlier failure keeps
    // its own message and outcome.
    reportWriteError(errno, messages);
    result.outcome = ExportOutcome::WriteFailed;
  }
  if (::close(out) != 0 && result.outcome == ExportOutcome::Saved) {
    reportWriteError(errno, messages);
    result.outcome = ExportOutcome::WriteFailed;
  }
  // Unreadable bytes are reported whatever the outcome, including after a stop or a write failure.
  result.unreadableBytes = writer.unreadable();
  if (result.unreadableBytes > 0)
    messages.message(std::to_string(result.unreadableBytes) +
                     " bytes of the disk could not be read from the container and were saved as zeros");
  progress.setStatus(kImageSaved);
  return result;
}

}  // namespace brindle
