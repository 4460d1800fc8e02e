// Positioned, unbuffered file I/O for the table and index files: whole
// transfers over pread/pwrite, which may move fewer bytes than asked or be
// interrupted by a signal, and FileImage, the copy of a whole file (or of
// one region of it) that a long walk in index order reads from instead of
// making one system call per record or node.
#ifndef TALLY_SUPPORT_POSITIONED_IO_H_
#define TALLY_SUPPORT_POSITIONED_IO_H_

#include <cstddef>
#include <cstdint>
#include <memory>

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

// The bytes of one region of a file as one handle last read and wrote them.
// Reads that no cheaper copy served count as misses; after
// kMissesBeforeImage of them (a long walk all over the file) the region is
// read whole, once, if it is at most kImageLimitBytes, and served from
// memory from then on. The handle's own writes go through write(), which
// keeps the copy true; any other write of the program (another handle on
// the same file, counted by file_write_generation) makes find() drop it, so
// the image never serves bytes the file no longer holds.
class FileImage {
 public:
  static constexpr std::uint32_t kMissesBeforeImage = 4096;
  static constexpr std::uint64_t kImageLimitBytes = std::uint64_t{256} << 20;

  FileImage() = default;
  FileImage(const FileImage&) = delete;
  FileImage& operator=(const FileImage&) = delete;

  // The image's copy of the `size` bytes at file position `position`, or
  // nullptr when no image is held, it is out of date (then it is dropped),
  // or it does not cover them. Valid until the next call on the image.
  const unsigned char* find(std::uint64_t position, std::size_t size);

  // Counts a read the image could not serve while none is held. The
  // kMissesBeforeImage-th reads the `length` bytes at `begin` of `fd`
  // whole, when 0 < length <= kImageLimitBytes; a short read keeps what
  // came in whole multiples of `unit` (at least one), a failed one or a
  // lack of memory leaves no image and starts counting again.
  void miss(int fd, std::uint64_t begin, std::uint64_t length, std::size_t unit);

  // The handle's own write: counts it (note_file_write), writes all bytes
  // with pwrite_all and copies them into the image where it covers them.
  // An image out of date before the write, or a write that failed, is
  // dropped. Answers pwrite_all's result.
  bool write(int fd, std::uint64_t position, const void* bytes, std::size_t size);

  void drop();
  bool held() const { return size_ > 0; }

 private:
  std::unique_ptr<unsigned char[]> bytes_;
  std::uint64_t begin_ = 0;       // File position of bytes_[0].
  std::uint64_t size_ = 0;        // Valid bytes; 0 when none is held.
  std::uint64_t generation_ = 0;  // file_write_generation() it matches.
  std::uint32_t misses_ = 0;      // Misses since it was dropped.
};

}  // namespace tally

#endif  // TALLY_SUPPORT_POSITIONED_IO_H_
