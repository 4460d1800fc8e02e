/*
 * Saves and puts back the parts of a file that a change may overwrite, and keeps the list of
 * changes undo can take back. take_snapshot notes a file's state, head and tail; restore_snapshot
 * cuts the file to the noted size and writes both again. The log offers either record changes or
 * one table change, and dropping a TableBackup removes its second names from disk.
 */
#include "db/undo_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

#include "support/durable.h"

namespace tally {

// The folder part keeps its slash: "/data/T.DBF" gives "/data/.T.DBF.tally-undo", and a bare
// "T.DBF" gives ".T.DBF.tally-undo". Staying in the same folder matters because a hard link cannot
// cross file systems.
std::string undo_backup_name(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return folder + "." + name + ".tally-undo";
}

// Any failure of stat, not just a missing file, comes back as `exists` false.
FileState file_state(const std::string& path) {
  FileState state;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return state;
  state.exists = true;
  state.device = st.st_dev;
  state.inode = st.st_ino;
  state.size = static_cast<uint64_t>(st.st_size);
  state.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return state;
}

namespace {

// pread may return less than asked, hence the loop. Reaching the end of the file early is a
// failure, so a file that shrank is not taken as one padded with NULs.
bool read_range(int fd, uint64_t at, std::size_t length, std::string& out) {
  out.assign(length, '\0');
  std::size_t got = 0;
  while (got < length) {
    const ssize_t n = ::pread(fd, out.data() + got, length - got, static_cast<off_t>(at + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

bool write_range(int fd, uint64_t at, const std::string& bytes) {
  std::size_t put = 0;
  while (put < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + put, bytes.size() - put, static_cast<off_t>(at + put));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno, so one is supplied for the caller to report.
      if (n == 0) errno = ENOSPC;
      return false;
    }
    put += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool take_snapshot(const std::string& path, std::size_t head_bytes, uint64_t tail_at, FileSnapshot& out) {
  out.path = path;
  out.before = file_state(path);
  if (!out.before.exists) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const uint64_t size = out.before.size;
  // Both parts are clamped to the file: with 100 bytes, head_bytes 512 and tail_at 90, the head is
  // all 100 bytes and the tail the last 10.
  const std::size_t head = static_cast<std::size_t>(std::min<uint64_t>(head_bytes, size));
  out.tail_at = std::min(tail_at, size);
  const bool ok = read_range(fd, 0, head, out.head) &&
                  read_range(fd, out.tail_at, static_cast<std::size_t>(size - out.tail_at), out.tail);
  ::close(fd);
  return ok;
}

bool restore_snapshot(const FileSnapshot& snapshot, bool restore_time) {
  const int fd = ::open(snapshot.path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::ftruncate(fd, static_cast<off_t>(snapshot.before.size)) == 0 &&
            write_range(fd, snapshot.tail_at, snapshot.tail) && write_range(fd, 0, snapshot.head) &&
            sync_descriptor(fd);
  // Comes after the writes, since each of them moves the time of last change. UTIME_OMIT leaves
  // the access time alone.
  if (ok && restore_time) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(snapshot.before.mtime_ns / 1000000000);
    times[1].tv_nsec = static_cast<long>(snapshot.before.mtime_ns % 1000000000);
    ok = ::futimens(fd, times) == 0;
  }
  // close may overwrite errno, which callers read after a failure.
  const int error = errno;
  ::close(fd);
  errno = error;
  return ok;
}

TableBackup::~TableBackup() {
  if (keep_) return;
  for (const File& file : files_) {
    if (file.backup.empty()) continue;
    // A hard link shares its file's inode, so the number noted before the change still identifies
    // the backup after the original name was replaced. lstat judges a symbolic link itself, and
    // such a link is left in place.
    struct stat st {};
    // Only a name this program made: the same file it linked.
    if (::lstat(file.backup.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_ino == file.snapshot.before.inode)
      ::unlink(file.backup.c_str());
  }
}

void UndoLog::push(RecordUndo change) {
  // A newer record change ends the chance to undo the table change; its destructor takes the
  // backup names away unless keep_backups was called.
  table_.reset();
  records_.push_back(std::move(change));
  while (records_.size() > kUndoDepth) records_.pop_front();
}

std::string UndoLog::description() const {
  if (table_ != nullptr) return table_->what();
  if (records_.empty()) return {};
  const RecordUndo& change = records_.back();
  const char* verb = "modify";
  switch (change.kind) {
    case UndoKind::kModify: verb = "modify"; break;
    case UndoKind::kAdd: verb = "add"; break;
    case UndoKind::kDelete: verb = "delete"; break;
    case UndoKind::kUndelete: verb = "undelete"; break;
  }
  return std::string(verb) + " record " + std::to_string(change.record);
}

}  // namespace tally
