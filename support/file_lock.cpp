#include "support/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

namespace tally {

namespace {

// A file replaced again and again while we try is given up on after this
// many attempts rather than looping for ever.
constexpr int kReplacedAttempts = 20;

}  // namespace

FileLock::FileLock(FileLock&& other) noexcept { *this = std::move(other); }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this == &other) return *this;
  release();
  fd_ = std::exchange(other.fd_, -1);
  busy_ = std::exchange(other.busy_, false);
  mode_ = other.mode_;
  device_ = other.device_;
  inode_ = other.inode_;
  return *this;
}

void FileLock::release() {
  if (fd_ >= 0) ::close(fd_);  // Closing the last descriptor ends the lock.
  fd_ = -1;
}

bool FileLock::lock_fd(int fd, LockMode mode) {
  const int operation = (mode == LockMode::kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  int rc;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    busy_ = errno == EWOULDBLOCK;
    return false;
  }
  return true;
}

namespace {

double g_wait_seconds = 0;

}  // namespace

void FileLock::set_wait(double seconds) { g_wait_seconds = seconds; }
double FileLock::wait() { return g_wait_seconds; }

bool FileLock::acquire(const std::string& path, LockMode mode) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (try_acquire(path, mode) || !busy_) return held();
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (g_wait_seconds >= 0 && waited >= g_wait_seconds) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool FileLock::try_acquire(const std::string& path, LockMode mode) {
  release();
  busy_ = false;
  for (int attempt = 0; attempt < kReplacedAttempts; ++attempt) {
    // Read-only is enough for flock, and works for a table the user may
    // only read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    if (!lock_fd(fd, mode)) {
      const int saved = errno;
      ::close(fd);
      errno = saved;
      return false;
    }
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      fd_ = fd;
      mode_ = mode;
      device_ = held.st_dev;
      inode_ = held.st_ino;
      return true;
    }
    ::close(fd);  // Replaced meanwhile: lock what the name leads to now.
  }
  busy_ = true;
  return false;
}

}  // namespace tally
