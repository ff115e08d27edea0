#include "disk/MappedFile.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <mutex>

namespace brindle {

namespace {

// The live mappings, for the SIGBUS handler: where each lies and how many
// of its pages the host failed to serve. A fixed table of atomics, which a
// signal handler may read.
struct Slot {
  std::atomic<uintptr_t> begin{0}, end{0};
  std::atomic<uint64_t> faults{0};
};
std::array<Slot, 64> slots;
struct sigaction previousBusAction;
std::atomic<bool> handlerInstalled{false};
uint64_t pageSize = 4096;
std::mutex slotsMutex;  // taking and giving back slots, installing the handler

// A page of a mapping that the host cannot serve (the file was cut short,
// its disk gave an I/O error) becomes a page of zeros, and the mapping
// counts the fault; the access then runs again and reads the zeros. Any
// other SIGBUS goes where it went before this handler came.
void onBusError(int signal, siginfo_t* info, void* context) {
  const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
  if (info->si_code > 0)  // a fault, not a signal someone sent
    for (Slot& slot : slots) {
      if (at < slot.begin.load() || at >= slot.end.load()) continue;
      const uintptr_t page = at - at % pageSize;
      if (mmap(reinterpret_cast<void*>(page), pageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
               0) == MAP_FAILED)
        break;
      slot.faults.fetch_add(1);
      return;
    }
  if ((previousBusAction.sa_flags & SA_SIGINFO) != 0) {
    previousBusAction.sa_sigaction(signal, info, context);
    return;
  }
  if (previousBusAction.sa_handler != SIG_DFL && previousBusAction.sa_handler != SIG_IGN) {
    previousBusAction.sa_handler(signal);
    return;
  }
  // The default (or ignoring): put it back, and let the next mapping put
  // this handler in place again. A fault runs again and meets it; a sent
  // signal is sent again (it waits until this handler returns).
  sigaction(SIGBUS, &previousBusAction, nullptr);
  handlerInstalled = false;
  if (info->si_code <= 0) raise(SIGBUS);
}

// Called with slotsMutex held.
void installHandler() {
  if (handlerInstalled) return;
  pageSize = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  struct sigaction action{};
  action.sa_sigaction = onBusError;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGBUS, &action, &previousBusAction) == 0) handlerInstalled = true;
}

}  // namespace

std::unique_ptr<MappedFile> MappedFile::map(int fd) {
  if (sizeof(void*) < 8 || fd < 0) return nullptr;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return nullptr;
  const auto size = static_cast<uint64_t>(st.st_size);
  std::lock_guard lock(slotsMutex);
  installHandler();
  if (!handlerInstalled) return nullptr;  // without it a lost page would end the process
  Slot* free = nullptr;
  for (Slot& slot : slots)
    if (slot.end.load() == 0) {
      free = &slot;
      break;
    }
  if (!free) return nullptr;  // too many at once: the caller reads
  void* base = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) return nullptr;
  // Sweeps read front to back: the host reads well ahead of them.
  madvise(base, size, MADV_SEQUENTIAL);
  // The range is claimed start first: until its end is set, it claims nothing.
  free->faults = 0;
  free->begin = reinterpret_cast<uintptr_t>(base);
  free->end = reinterpret_cast<uintptr_t>(base) + size;
  const auto slot = static_cast<size_t>(free - slots.data());
  return std::unique_ptr<MappedFile>(new MappedFile(static_cast<const uint8_t*>(base), size, slot, fd));
}

MappedFile::~MappedFile() {
  std::lock_guard lock(slotsMutex);
  // Given back end first, so the range never claims more than it had, and
  // before the unmapping, so it never claims what the host maps there next.
  slots[slot_].end = 0;
  slots[slot_].begin = 0;
  munmap(const_cast<uint8_t*>(base_), size_);
}

uint64_t MappedFile::faults() const { return slots[slot_].faults.load(); }

bool MappedFile::intact(uint64_t offset, uint64_t length) const {
  if (faults() != 0) return false;
  // A file cut inside a page leaves the rest of that page reading as zeros
  // without a fault: the file's size now says whether the bytes are still there.
  struct stat st {};
  return fstat(fd_, &st) == 0 && st.st_size >= 0 && offset + length <= static_cast<uint64_t>(st.st_size);
}

std::optional<std::span<const uint8_t>> MappedFile::bytes(uint64_t offset, uint64_t length) const {
  if (length == 0 || offset > size_ || length > size_ - offset || faults() != 0) return std::nullopt;
  // One byte of each page: each is then in the page tables, or a page of
  // zeros that the fault count gives away.
  const volatile uint8_t* p = base_ + offset;
  (void)p[0];
  const uint64_t intoFirst = reinterpret_cast<uintptr_t>(p) % pageSize;
  for (uint64_t i = pageSize - intoFirst; i < length; i += pageSize) (void)p[i];
  if (!intact(offset, length)) return std::nullopt;
  return std::span<const uint8_t>(base_ + offset, static_cast<size_t>(length));
}

}  // namespace brindle
