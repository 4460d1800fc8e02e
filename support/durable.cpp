/*
 * Flushes files to the disk and swaps a finished new file for an old one. A caller resolves links
 * with replacement_target, builds the file under replacement_name and flushes it, then gives both
 * names to place_file, which carries over owner and mode, renames, and flushes the folder. The
 * functions share no state; failures come back through the result and errno.
 */
#include "support/durable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace tally {

std::string replacement_name(const std::string& path) { return path + ".new"; }

bool copy_whole_file(int from, int to) {
  struct stat st {};
  if (::fstat(from, &st) != 0) return false;
  off_t in = 0;
  off_t out = 0;
  while (in < st.st_size) {
    // The kernel advances in and out itself, so a partial copy resumes where it stopped and the
    // descriptors' own positions play no part.
    ssize_t n = ::copy_file_range(from, &in, to, &out, static_cast<std::size_t>(st.st_size - in), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
      // No kernel copy here: by hand.
      char buffer[1 << 16];
      // Goes on from in and out as the kernel copy left them, and reads to the end of the file,
      // not to the measured size. The loop ends only by returning.
      while (true) {
        ssize_t got = ::pread(from, buffer, sizeof buffer, in);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        for (ssize_t done = 0; done < got;) {
          // A write may take less than asked: with got 65536 and put 40000, the next round writes
          // the remaining 25536.
          ssize_t put = ::pwrite(to, buffer + done, static_cast<std::size_t>(got - done), out);
          if (put < 0 && errno == EINTR) continue;
          if (put <= 0) {
            if (put == 0) errno = ENOSPC;
            return false;
          }
          done += put;
          out += put;
        }
        in += got;
      }
    }
    if (n <= 0) {
      if (n == 0) errno = EIO;  // The file is shorter than it was.
      return false;
    }
  }
  return true;
}


std::string replacement_target(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* resolved = ::realpath(path.c_str(), nullptr);
  // A link that leads nowhere cannot be resolved and is answered as path itself.
  if (resolved == nullptr) return path;
  std::string target(resolved);
  std::free(resolved);
  return target;
}

bool sync_descriptor(int fd) {
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

void start_writeback(int fd, std::uint64_t offset, std::uint64_t length) {
#ifdef SYNC_FILE_RANGE_WRITE
  ::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
  (void)offset;
  (void)length;
#endif
}

namespace {

bool sync_opened(const char* path, int flags) {
  const int fd = ::open(path, flags | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = sync_descriptor(fd);
  // close may change errno, and the caller needs the value fsync left.
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return ok;
}

}  // namespace

bool sync_path(const std::string& path) { return sync_opened(path.c_str(), O_RDONLY); }

bool sync_folder_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  // "a/b.dbf" gives "a", "/b.dbf" gives "/" and a bare "b.dbf" gives ".".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  return sync_opened(folder.c_str(), O_RDONLY | O_DIRECTORY);
}

Placed place_file(const std::string& from, const std::string& to) {
  struct stat old {};
  if (::stat(to.c_str(), &old) == 0) {
    // Owner and group as far as this user may give them (a user may give
    // a file any group of theirs, only root another owner); then the
    // permission bits, which a change of owner could clear.
    if (::chown(from.c_str(), old.st_uid, old.st_gid) != 0) {
      const int error = errno;
      if (::chown(from.c_str(), static_cast<uid_t>(-1), old.st_gid) != 0) errno = error;
    }
    if (::chmod(from.c_str(), old.st_mode & 07777) != 0) return Placed::kNotPlaced;
  }
  // The turning point: a failure up to here leaves the old file under its name, and one after it
  // can only be kUnflushed.
  if (std::rename(from.c_str(), to.c_str()) != 0) return Placed::kNotPlaced;
  return sync_folder_of(to) ? Placed::kPlaced : Placed::kUnflushed;
}

bool rename_into_place(const std::string& from, const std::string& to) {
  return place_file(from, to) == Placed::kPlaced;
}

}  // namespace tally
