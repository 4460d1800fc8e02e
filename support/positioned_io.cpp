#include "support/positioned_io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "support/write_generation.h"
#include "support/try_make.h"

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
  return bytes_.get() + (position - begin_);
}

void FileImage::miss(int fd, std::uint64_t begin, std::uint64_t length, std::size_t unit) {
  if (size_ > 0 || ++misses_ < kMissesBeforeImage) return;
  if (length == 0 || length > kImageLimitBytes || unit == 0) {
    misses_ = 0;
    return;
  }
  bytes_ = try_make_array<unsigned char>(length);
  bool failed = false;
  const std::size_t got = bytes_ ? pread_all(fd, bytes_.get(), length, begin, &failed) : 0;
  if (!bytes_ || failed || got < unit) {
    drop();
    return;
  }
  begin_ = begin;
  size_ = got / unit * unit;
  generation_ = file_write_generation();
}

bool FileImage::write(int fd, std::uint64_t position, const void* bytes, std::size_t size) {
  const bool current = size_ > 0 && generation_ == file_write_generation();
  note_file_write();
  if (!pwrite_all(fd, bytes, size, position)) {
    drop();  // What reached the file is unknown.
    return false;
  }
  if (!current) {
    if (size_ > 0) drop();
    return true;
  }
  const std::uint64_t from = std::max(position, begin_), to = std::min(position + size, begin_ + size_);
  if (from < to)
    std::memcpy(bytes_.get() + (from - begin_), static_cast<const unsigned char*>(bytes) + (from - position), to - from);
  generation_ = file_write_generation();
  return true;
}

void FileImage::drop() {
  bytes_.reset();
  size_ = 0;
  misses_ = 0;
}

}  // namespace tally
