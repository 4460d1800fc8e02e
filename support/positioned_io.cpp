#include "support/positioned_io.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "support/write_generation.h"

namespace tally {

namespace {

// The live mappings, as the SIGBUS handler sees them. An entry is taken by
// setting `taken`; its range is published by storing `begin` last and
// withdrawn by clearing `begin` first, before the mapping goes away. The
// handler reads only atomics and so may run at any moment, on any thread.
struct MappedRange {
  std::atomic<bool> taken{false};
  std::atomic<std::uintptr_t> begin{0};  // 0 while no range is published.
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> lost{false};  // A page of it had nothing behind it.
};
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the SIGBUS handler reads these atomics");

MappedRange mapped_ranges[FileImage::kMaxImages];
struct sigaction previous_bus_action;  // The handler ours replaced.
std::uintptr_t page_size = 4096;

// The previous handler's part: what would have happened without ours.
void chain_bus(int signal, siginfo_t* info, void* context) {
  const struct sigaction& previous = previous_bus_action;
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(signal, info, context);
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal);
  } else {
    // The default action (ignoring a fault is no choice: the instruction
    // would fault again forever). The signal is blocked while this runs, so
    // it is taken as soon as the handler returns.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGBUS, &fallback, nullptr);
    ::raise(SIGBUS);
  }
}

// A fault on a page of a live mapping: every entry covering the address is
// marked lost (a range withdrawn and taken again by another thread meanwhile
// can at worst be marked needlessly: its image is then dropped and read
// afresh), and a page of zeros is put over the faulting page so that the
// interrupted copy completes. Anything else goes to the previous handler.
void on_bus_fault(int signal, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  bool ours = false;
  if (info->si_code > 0) {  // Raised by the hardware, not sent by a program.
    for (MappedRange& range : mapped_ranges) {
      const std::uintptr_t begin = range.begin.load(std::memory_order_acquire);
      if (begin != 0 && address >= begin && address < range.end.load(std::memory_order_relaxed)) {
        range.lost.store(true, std::memory_order_relaxed);
        ours = true;
      }
    }
  }
  if (ours) {
    void* page = reinterpret_cast<void*>(address & ~(page_size - 1));
    ours = ::mmap(page, page_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED;
  }
  if (!ours) chain_bus(signal, info, context);
  errno = saved_errno;
}

bool install_bus_handler() {
  const long size = ::sysconf(_SC_PAGESIZE);
  if (size <= 0 || (size & (size - 1)) != 0) return false;
  page_size = static_cast<std::uintptr_t>(size);
  struct sigaction action {};
  action.sa_sigaction = &on_bus_fault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
  sigemptyset(&action.sa_mask);
  return ::sigaction(SIGBUS, &action, &previous_bus_action) == 0;
}

// Takes a free entry for the `bytes` at `map`: its index, or -1 when all
// are taken or the handler could not be installed.
int publish_range(void* map, std::size_t bytes) {
  static const bool installed = install_bus_handler();
  if (!installed) return -1;
  for (int i = 0; i < FileImage::kMaxImages; ++i) {
    MappedRange& range = mapped_ranges[i];
    bool taken = false;
    if (!range.taken.compare_exchange_strong(taken, true, std::memory_order_acquire)) continue;
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(map);
    range.lost.store(false, std::memory_order_relaxed);
    range.end.store(begin + bytes, std::memory_order_relaxed);
    range.begin.store(begin, std::memory_order_release);
    return i;
  }
  return -1;
}

void withdraw_range(int slot) {
  MappedRange& range = mapped_ranges[slot];
  range.begin.store(0, std::memory_order_release);
  range.taken.store(false, std::memory_order_release);
}

}  // namespace

std::size_t pread_all(int fd, void* buffer, std::size_t size, std::uint64_t offset, bool* failed) {
  unsigned char* out = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && failed != nullptr) *failed = true;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

bool pwrite_all(int fd, const void* bytes, std::size_t size, std::uint64_t offset) {
  const unsigned char* in = static_cast<const unsigned char*>(bytes);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pwrite(fd, in + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void FileImage::miss(int fd, std::uint64_t begin, std::uint64_t length, std::size_t unit) {
  if (size_ > 0 || ++misses_ < kMissesBeforeImage) return;
  misses_ = 0;
  struct stat st;
  if (unit == 0 || ::fstat(fd, &st) < 0) return;
  const std::uint64_t file_size = static_cast<std::uint64_t>(st.st_size);
  if (begin >= file_size) return;
  if (length > file_size - begin) length = file_size - begin;
  length = length / unit * unit;
  if (length == 0 || begin + length > SIZE_MAX) return;
  const std::size_t bytes = static_cast<std::size_t>(begin + length);
  void* map = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return;
  const int slot = publish_range(map, bytes);
  if (slot < 0) {
    ::munmap(map, bytes);
    return;
  }
#ifdef MADV_HUGEPAGE
  // Where the file system keeps the file in large folios, large mappings of
  // them spare a walk in index order most of its TLB misses.
  ::madvise(map, bytes, MADV_HUGEPAGE);
#endif
  map_ = map;
  slot_ = slot;
  lost_ = &mapped_ranges[slot].lost;
  map_bytes_ = bytes;
  begin_ = begin;
  size_ = length;
  generation_ = file_write_generation();
}

bool FileImage::write(int fd, std::uint64_t position, const void* bytes, std::size_t size) {
  const bool current = size_ > 0 && generation_ == file_write_generation();
  note_file_write();
  if (!pwrite_all(fd, bytes, size, position)) {
    drop();  // What reached the file is unknown.
    return false;
  }
  if (current)
    generation_ = file_write_generation();
  else if (size_ > 0)
    drop();
  return true;
}

void FileImage::drop() {
  if (map_ != nullptr) {
    withdraw_range(slot_);
    ::munmap(map_, map_bytes_);
  }
  map_ = nullptr;
  slot_ = -1;
  lost_ = nullptr;
  map_bytes_ = 0;
  size_ = 0;
  misses_ = 0;
}

}  // namespace tally
