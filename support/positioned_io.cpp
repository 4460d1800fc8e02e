#include "support/positioned_io.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cerrno>
#include <cstring>
#include <new>

#include "support/write_generation.h"

namespace tally {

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

const unsigned char* FileImage::find(std::uint64_t position, std::size_t size) {
  if (size_ == 0) return nullptr;
  if (generation_ != file_write_generation()) {
    drop();
    return nullptr;
  }
  if (position < begin_ || position + size > begin_ + size_) return nullptr;
  return static_cast<const unsigned char*>(map_) + position;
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
#ifdef MADV_HUGEPAGE
  // Where the file system keeps the file in large folios, large mappings of
  // them spare a walk in index order most of its TLB misses.
  ::madvise(map, bytes, MADV_HUGEPAGE);
#endif
  map_ = map;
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
  if (map_ != nullptr) ::munmap(map_, map_bytes_);
  map_ = nullptr;
  map_bytes_ = 0;
  size_ = 0;
  misses_ = 0;
}

}  // namespace tally
