// FileLock: an advisory lock (flock) on one file for the length of one
// command, so that two programs never change a table at once and a reader
// never sees a half-made change.
//
// A command that only reads takes the lock shared; one that writes takes it
// exclusive. The lock is never waited for: when another program holds it,
// acquire answers false at once and says so through busy(), and the caller
// changes nothing. The lock lives on a descriptor of its own, so that a
// command may close and reopen its other handles on the file (an import
// that replaces the table) without letting the lock go.
//
// A file replaced by a rename while a program waited for it would leave
// that program holding a lock on a file nobody uses any more: after taking
// the lock, acquire checks that the name still leads to the locked file,
// and otherwise takes it again on the file the name leads to now.
//
// Releasing (or destroying the lock) ends it; so does the end of the
// process, whatever way it ends.
#ifndef TALLY_SUPPORT_FILE_LOCK_H_
#define TALLY_SUPPORT_FILE_LOCK_H_

#include <sys/types.h>

#include <string>

namespace tally {

enum class LockMode { kShared, kExclusive };

class FileLock {
 public:
  FileLock() = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  ~FileLock() { release(); }

  // Releases any lock held, then locks the file at `path` (which must
  // exist) in `mode`. False when the file cannot be opened (errno kept) or
  // another program holds a conflicting lock (busy() is then true). Reports
  // nothing: the caller knows what the file is to the user.
  //
  // While another program holds the lock, acquire waits for it as long as
  // set_wait allows (none by default), trying again every 50 ms.
  bool acquire(const std::string& path, LockMode mode);
  void release();

  // How long every acquire of the process waits for a lock held elsewhere:
  // 0 not at all (the default), a negative number as long as it takes.
  static void set_wait(double seconds);
  static double wait();

  bool held() const { return fd_ >= 0; }
  bool busy() const { return busy_; }
  LockMode mode() const { return mode_; }
  // The locked file, as device and inode, valid while held.
  dev_t device() const { return device_; }
  ino_t inode() const { return inode_; }

 private:
  bool try_acquire(const std::string& path, LockMode mode);
  bool lock_fd(int fd, LockMode mode);

  int fd_ = -1;
  bool busy_ = false;
  LockMode mode_ = LockMode::kShared;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace tally

#endif  // TALLY_SUPPORT_FILE_LOCK_H_
