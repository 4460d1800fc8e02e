// Positioned, unbuffered file I/O for the table and index files: whole
// transfers over pread/pwrite, which may move fewer bytes than asked or be
// interrupted by a signal, and FileImage, the mapping of a file (or of one
// region of it) that a long walk in index order reads from instead of
// making one system call per record or node.
#ifndef TALLY_SUPPORT_POSITIONED_IO_H_
#define TALLY_SUPPORT_POSITIONED_IO_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "support/prefetch.h"
#include "support/write_generation.h"

namespace tally {

// Reads up to `size` bytes at `offset` of `fd`, going on after interrupted
// and partial reads. Answers the bytes read: `size`, or fewer when the file
// ends first or a read fails (then *failed is set true, when given).
std::size_t pread_all(int fd, void* buffer, std::size_t size, std::uint64_t offset, bool* failed = nullptr);

// True when all `size` bytes at `offset` were read.
inline bool pread_exact(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
  return pread_all(fd, buffer, size, offset) == size;
}

// Writes all `size` bytes at `offset`, going on after interrupted and
// partial writes. False when a write fails or moves nothing; the file may
// then hold part of the bytes.
bool pwrite_all(int fd, const void* bytes, std::size_t size, std::uint64_t offset);

// One region of a file mapped into memory for reading, for a handle that
// reads it all over (a long walk in index order). Reads that no cheaper
// copy served count as misses; after kMissesBeforeImage of them the file is
// mapped (shared, read-only) and the region is served from the mapping from
// then on, with no system call per read. A shared mapping shows the file's
// page cache, so it stays true through this program's positioned writes and
// those of other programs without any copying back. What it cannot follow
// is the file's length: the mapping covers the region as long as it was
// when mapped, so it is dropped (and made again after as many misses)
// whenever anything in the program has written a table or index file
// through another handle (file_write_generation) and as each command
// starts.
//
// A file cut shorter by another program (one that ignores our locks) while
// a walk reads it leaves pages of the mapping with nothing behind them, and
// touching one raises SIGBUS. The image guards against it: every live
// mapping is listed where a process-wide SIGBUS handler (installed with the
// first mapping, chaining to the handler it replaced for any fault outside
// our mappings) finds it; for a fault inside one, the handler puts a page of
// zeros over the faulting page, so the copy in hand completes, and marks the
// mapping lost. copy() looks at the mark after each copy and answers false
// for a lost mapping, which it drops, so the caller reads the bytes with
// pread as it does without an image: the read then comes up short exactly as
// it would have with no mapping at all, and the caller reports it as such.
// Only whole pages past the new end fault: the rest of the page where the
// file now ends is shown as zeros, and copies from it are served as such.
// The mapping's bytes are only ever read through copy(); no pointer into it
// is handed out.
class FileImage {
 public:
  static constexpr std::uint32_t kMissesBeforeImage = 4096;
  // Live mappings the SIGBUS handler can tell apart: far more than the
  // table, its index files and the tables of lookups open at once; a handle
  // beyond them reads with pread.
  static constexpr int kMaxImages = 256;

  FileImage() = default;
  FileImage(const FileImage&) = delete;
  FileImage& operator=(const FileImage&) = delete;
  ~FileImage() { drop(); }

  // Copies the file's `size` bytes at position `position` from the mapping
  // into `out` and answers true; or answers false, leaving `out` with
  // meaningless bytes, when none is held, it is out of date (then it is
  // dropped), it does not cover them, or the file was cut shorter under
  // the mapping (then it is dropped too). The caller then reads the bytes
  // from the file itself.
  bool copy(std::uint64_t position, void* out, std::size_t size) {
    if (size_ == 0) return false;
    if (generation_ != file_write_generation()) {
      drop();
      return false;
    }
    if (position < begin_ || position + size > begin_ + size_) return false;
    std::memcpy(out, static_cast<const unsigned char*>(map_) + position, size);
    // A fault is handled on this thread, inside the copy: the mark must be
    // read after every byte was.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (lost_->load(std::memory_order_relaxed)) {
      drop();
      return false;
    }
    return true;
  }

  // copy() for readers on several threads at once: the same bytes, but an
  // image out of date or lost is only refused (false), never dropped, so
  // nothing of the image changes. REQUIRES: no other member runs meanwhile
  // (the owner's thread waits for the readers, then goes on as before).
  bool copy_shared(std::uint64_t position, void* out, std::size_t size) const {
    if (size_ == 0 || generation_ != file_write_generation()) return false;
    if (position < begin_ || position + size > begin_ + size_) return false;
    std::memcpy(out, static_cast<const unsigned char*>(map_) + position, size);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return !lost_->load(std::memory_order_relaxed);
  }

  // Maps the region at once, as the kMissesBeforeImage-th miss would, for a
  // walk known to read all of it (one on every core). Answers held().
  bool map_now(int fd, std::uint64_t begin, std::uint64_t length, std::size_t unit) {
    if (size_ > 0 && generation_ != file_write_generation()) drop();
    if (size_ == 0) {
      misses_ = kMissesBeforeImage - 1;
      miss(fd, begin, length, unit);
    }
    return held();
  }

  // Counts a read the image could not serve while none is held. The
  // kMissesBeforeImage-th maps the `length` bytes at `begin` of `fd`, cut
  // to the file's present size and to whole multiples of `unit` (at least
  // one is needed); when that fails (or kMaxImages mappings are already
  // live, or the SIGBUS handler cannot be installed) there is no image and
  // counting starts again.
  void miss(int fd, std::uint64_t begin, std::uint64_t length, std::size_t unit);

  // The handle's own write: counts it (note_file_write) and writes all
  // bytes with pwrite_all; the mapping shows them. An image out of date
  // before the write, or a write that failed, is dropped. Answers
  // pwrite_all's result.
  bool write(int fd, std::uint64_t position, const void* bytes, std::size_t size);

  // Starts bringing the line at file position `position` into the
  // processor's cache when the mapping covers it; a hint, nothing more.
  void prefetch(std::uint64_t position) const {
    if (position >= begin_ && position < begin_ + size_) prefetch_line(static_cast<const char*>(map_) + position);
  }

  void drop();
  bool held() const { return size_ > 0; }

 private:
  void* map_ = nullptr;           // The mapping, from file position 0.
  int slot_ = -1;                 // Its entry in the SIGBUS handler's list.
  const std::atomic<bool>* lost_ = nullptr;  // That entry's mark of a lost page.
  std::size_t map_bytes_ = 0;     // Its length.
  std::uint64_t begin_ = 0;       // File position where the region starts.
  std::uint64_t size_ = 0;        // Bytes of the region; 0 when none is held.
  std::uint64_t generation_ = 0;  // file_write_generation() it matches.
  std::uint32_t misses_ = 0;      // Misses since it was dropped.
};

}  // namespace tally

#endif  // TALLY_SUPPORT_POSITIONED_IO_H_
