#include "browse/EntryBytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>

#include "base/HostFile.h"

namespace brindle {

std::optional<std::vector<uint8_t>> readEntryHead(const BrowseModel& model, Entry file, size_t limit) {
  if (model.isFolder(file) || limit == 0) return std::nullopt;
  const int fd = ::memfd_create("brindle-entry", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return std::nullopt;
  // Sized a little past the limit and sealed there: a write past that fails
  // whole, which ends the save of a larger file early, and the slack lets
  // the first pieces in (saves write at most 1 MiB at a time).
  constexpr size_t kSlack = 2 << 20;
  if (::ftruncate(fd, static_cast<off_t>(limit + kSlack)) != 0 ||
      ::fcntl(fd, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  HostPlace place;
  place.descriptor = fd;
  const SaveOutcome outcome = model.saveTo(file, SaveTarget(place));
  const uint64_t fullSize = model.facts(file).sizeBytes;
  // A file past the limit ends in a failed write, with its head there all
  // the same; one within it that failed gave nothing.
  if (fullSize <= limit && outcome.written == 0 && !outcome.reason.empty()) {
    ::close(fd);
    return std::nullopt;
  }
  const uint64_t size = std::min<uint64_t>(fullSize, limit);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  return bytes;
}

}  // namespace brindle
