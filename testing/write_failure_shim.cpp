// A failing disk for tests, loaded with LD_PRELOAD into a program under
// test: the Nth write to a regular file fails with ENOSPC, as a full disk
// makes it fail, and nothing of it reaches the file; or the Nth flush fails
// with EIO, or the Nth rename fails (with EIO, nothing renamed).
//
//   TALLY_FAIL_WRITE=N     the Nth write fails (counting from 1); 0 or unset:
//                          none fails, the writes are only counted
//   TALLY_FAIL_FOREVER=1   with TALLY_FAIL_WRITE: the Nth write and every
//                          write after it fail (a disk that stays full)
//   TALLY_FAIL_FSYNC=N     the Nth fsync or fdatasync (of any file or
//                          folder) fails with EIO, having flushed nothing
//   TALLY_FAIL_RENAME=N    the Nth rename fails with EIO
//   TALLY_WRITE_COUNT=FILE at exit, the number of writes counted is written
//                          to FILE (so a test learns how many failure points
//                          a command has)
//   TALLY_FSYNC_COUNT=FILE, TALLY_RENAME_COUNT=FILE: the same for the
//                          flushes and the renames
//   TALLY_NO_FSYNC=1       fsync and fdatasync do nothing (and succeed): for
//                          measuring what flushing to the disk costs
//   TALLY_KILL_AT_WRITE=N  the program is killed (SIGKILL) just before its
//                          Nth write, which never happens: a kill at an
//                          exact moment, as a power loss would stop it
//   TALLY_KILL_AT_UNLINK=S the program is killed just before its first
//                          unlink of a path that ends in S (".jnl": after a
//                          record change is written, before its index
//                          journals are removed); the count of writes so
//                          far is written to TALLY_WRITE_COUNT's file first
//
// A write is one call of write, pwrite, writev, pwritev, copy_file_range or
// fwrite whose file is a regular file other than stdin, stdout and stderr
// (so the standard streams and pipes are never counted or failed). Data that a stream buffers reaches the file later
// through the C library's own calls, which this shim cannot see: a stream's
// data counts as written at its fwrite.
// Both the 32- and the 64-bit-offset names are defined here, so the
// build's 64-bit-offset setting, which makes one the alias of the other,
// must not apply.
#undef _FILE_OFFSET_BITS
#include <atomic>

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

long g_fail_at = -1;  // -1: not read from the environment yet.
// Atomic: a rebuild writes its nodes from several threads at once.
std::atomic<long> g_count{0};
std::atomic<long> g_fsyncs{0};
std::atomic<long> g_renames{0};

long number_in(const char* name) {
  const char* text = getenv(name);
  const long n = text != nullptr ? strtol(text, nullptr, 10) : 0;
  return n < 0 ? 0 : n;
}

long fail_at() {
  if (g_fail_at < 0) g_fail_at = number_in("TALLY_FAIL_WRITE");
  return g_fail_at;
}

bool forever() {
  static const bool on = getenv("TALLY_FAIL_FOREVER") != nullptr;
  return on;
}

// Counts a flush; true when this one must fail.
bool fsync_fails() {
  static const long at = number_in("TALLY_FAIL_FSYNC");
  if (++g_fsyncs == at) {
    errno = EIO;
    return true;
  }
  return false;
}

// A file of the program's own, not its standard streams (which a test may
// send to files).
bool regular(int fd) {
  struct stat st;
  return fd > 2 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

long kill_at() {
  static const long at = [] {
    const char* text = getenv("TALLY_KILL_AT_WRITE");
    return text != nullptr ? strtol(text, nullptr, 10) : 0;
  }();
  return at;
}

// Counts a write to fd; true when this one must fail.
bool must_fail(int fd) {
  if (!regular(fd)) return false;
  const long n = ++g_count;
  if (n == kill_at()) raise(SIGKILL);
  if (n == fail_at() || (forever() && fail_at() > 0 && n > fail_at())) {
    errno = ENOSPC;
    return true;
  }
  return false;
}

template <typename F>
F real(F, const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Writes `count` to the file the environment variable names, if any.
void write_count(const char* variable, long count) {
  const char* path = getenv(variable);
  if (path == nullptr) return;
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  char text[32];
  int n = snprintf(text, sizeof text, "%ld\n", count);
  // Through the real write: this one is not the program's.
  static auto next = real(&write, "write");
  if (next(fd, text, static_cast<size_t>(n)) < 0) {
  }
  close(fd);
}

// Writes the counts so far to their files.
void write_count() {
  write_count("TALLY_WRITE_COUNT", g_count.load());
  write_count("TALLY_FSYNC_COUNT", g_fsyncs.load());
  write_count("TALLY_RENAME_COUNT", g_renames.load());
}

struct CountWriter {
  ~CountWriter() { write_count(); }
} count_writer;

}  // namespace

extern "C" {

ssize_t write(int fd, const void* buffer, size_t size) {
  static auto next = real(&write, "write");
  if (must_fail(fd)) return -1;
  return next(fd, buffer, size);
}

ssize_t pwrite(int fd, const void* buffer, size_t size, off_t offset) {
  static auto next = real(&pwrite, "pwrite");
  if (must_fail(fd)) return -1;
  return next(fd, buffer, size, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t size, off64_t offset) {
  static auto next = real(&pwrite64, "pwrite64");
  if (must_fail(fd)) return -1;
  return next(fd, buffer, size, offset);
}

ssize_t writev(int fd, const struct iovec* iov, int count) {
  static auto next = real(&writev, "writev");
  if (must_fail(fd)) return -1;
  return next(fd, iov, count);
}

ssize_t pwritev(int fd, const struct iovec* iov, int count, off_t offset) {
  static auto next = real(&pwritev, "pwritev");
  if (must_fail(fd)) return -1;
  return next(fd, iov, count, offset);
}

ssize_t copy_file_range(int in, off64_t* in_offset, int out, off64_t* out_offset, size_t size,
                        unsigned int flags) {
  static auto next = real(&copy_file_range, "copy_file_range");
  if (must_fail(out)) return -1;
  return next(in, in_offset, out, out_offset, size, flags);
}

int fsync(int fd) {
  static auto next = real(&fsync, "fsync");
  if (fsync_fails()) return -1;
  if (getenv("TALLY_NO_FSYNC") != nullptr) return 0;
  return next(fd);
}

int fdatasync(int fd) {
  static auto next = real(&fdatasync, "fdatasync");
  if (fsync_fails()) return -1;
  if (getenv("TALLY_NO_FSYNC") != nullptr) return 0;
  return next(fd);
}

int rename(const char* from, const char* to) {
  static auto next = real(&rename, "rename");
  static const long at = number_in("TALLY_FAIL_RENAME");
  if (++g_renames == at) {
    errno = EIO;
    return -1;
  }
  return next(from, to);
}

int unlink(const char* path) {
  static auto next = real(&unlink, "unlink");
  const char* suffix = getenv("TALLY_KILL_AT_UNLINK");
  if (suffix != nullptr && *suffix != '\0') {
    const size_t length = strlen(path), wanted = strlen(suffix);
    if (length >= wanted && strcmp(path + length - wanted, suffix) == 0) {
      write_count();
      raise(SIGKILL);
    }
  }
  return next(path);
}

size_t fwrite(const void* buffer, size_t size, size_t count, FILE* stream) {
  static auto next = real(&fwrite, "fwrite");
  if (size != 0 && count != 0 && must_fail(fileno(stream))) return 0;
  return next(buffer, size, count, stream);
}

}  // extern "C"
