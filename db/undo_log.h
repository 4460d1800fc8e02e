// The undo log of one loaded session: what the Database needs to put the
// table, its memo file and its index files back as they were before the
// last changes this program made to them.
//
// Two kinds of change are kept:
// - Record changes (modify, add, delete, undelete through write_record,
//   append_record and set_deleted), up to kUndoDepth of them, last first.
//   Each keeps the record's stored bytes before and after the change; an
//   add keeps the bytes that followed the counted records (an end-of-file
//   mark); one that wrote memos keeps the memo file's length and header
//   before it. Memo blocks are only ever appended, so the old record's
//   pointers still lead to its old texts, and cutting the memo file back
//   to its old length removes exactly what the change (and the changes
//   undone after it) appended.
// - One table change (an import, a pack, a recalculation: the changes held
//   by Database::hold_table_change), kept as a TableBackup: every file of
//   the table gets a second name (a hard link) before the change, so that
//   a file the change replaces by a rename keeps its old contents under
//   that name; a file the change only appended to in place (the table of
//   an appending import, the memo file) is put back by cutting it to its
//   old length and writing back its old head and tail.
//
// The log lives in memory: nothing of it survives the process but the
// backup names, which the next load of the same table removes (a crash
// leaves nothing else). Backup names are hidden and say whose they are:
// ".NAME.tally-undo" beside NAME.
//
// Any change made by another program since the last change of this one
// makes undo refuse: the table's and memo file's identity, length and
// time of last change are noted after each change of this program
// (FileState) and compared before an undo.
#ifndef TALLY_DB_UNDO_LOG_H_
#define TALLY_DB_UNDO_LOG_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tally {

// How many record changes can be undone, last first. Each keeps about two
// records' bytes, so the depth costs little; more than this many steps
// back is rather the job of a backup.
inline constexpr std::size_t kUndoDepth = 32;

// The hidden second name of `path`'s file while a table change can be
// undone: ".NAME.tally-undo" in NAME's folder.
std::string undo_backup_name(const std::string& path);

// What a write to a file changes: its identity, length and time of last
// change. `exists` false for a file that is not there.
struct FileState {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  uint64_t size = 0;
  int64_t mtime_ns = 0;
  bool operator==(const FileState&) const = default;
  bool same_file(const FileState& other) const {
    return exists && other.exists && device == other.device && inode == other.inode;
  }
};
FileState file_state(const std::string& path);

// The bytes of a file that an append in place may change: its first bytes
// (a header) and those from `tail_at` to its end (an end-of-file mark).
struct FileSnapshot {
  std::string path;
  FileState before;
  std::string head;
  uint64_t tail_at = 0;
  std::string tail;
};
// Reads `head_bytes` from the start and everything from `tail_at` of the
// file at `path` (each cut to the file). False when it cannot be read.
bool take_snapshot(const std::string& path, std::size_t head_bytes, uint64_t tail_at, FileSnapshot& out);
// Cuts the file back to its length in `snapshot` and writes its head and
// tail again, then flushes it; with `restore_time` the time of last change
// goes back too. False, errno set, when a step failed.
bool restore_snapshot(const FileSnapshot& snapshot, bool restore_time);

enum class UndoKind { kModify, kAdd, kDelete, kUndelete };

struct RecordUndo {
  UndoKind kind = UndoKind::kModify;
  uint32_t record = 0;
  std::string before;  // The stored record (flag, data) before; empty for an add.
  std::string after;   // As the change stored it.
  // For an add: what followed the counted records before (at most
  // kTailLimit bytes are kept; more are left cut off).
  std::string table_tail;
  std::optional<FileSnapshot> memo;  // The memo file before, when the change wrote memos.
};

// The files of one table change, each with its backup name. Owning: the
// destructor removes every backup name still there, so a backup lives
// exactly as long as the change can be undone.
class TableBackup {
 public:
  struct File {
    FileSnapshot snapshot;  // The file before the change.
    std::string backup;     // Its second name; empty when none was made.
    FileState after;        // The file once the change was made.
    bool in_place = false;  // An append-only file (table, memo): restored in place when not replaced.
    bool is_table = false;
    bool is_memo = false;
  };
  explicit TableBackup(std::string what) : what_(std::move(what)) {}
  TableBackup(const TableBackup&) = delete;
  TableBackup& operator=(const TableBackup&) = delete;
  ~TableBackup();

  const std::string& what() const { return what_; }
  std::vector<File>& files() { return files_; }
  const std::vector<File>& files() const { return files_; }
  uint32_t count_before = 0;  // The table's record count before.
  // Keeps the backup names when the program drops the change (an undo that
  // failed half-way leaves them for the user).
  void keep_backups() { keep_ = true; }

 private:
  std::string what_;
  std::vector<File> files_;
  bool keep_ = false;
};

class UndoLog {
 public:
  // The bytes kept after the counted records of an add, and from the
  // start of a memo file (its header).
  static constexpr std::size_t kTailLimit = 1 << 16;
  static constexpr std::size_t kMemoHead = 512;

  bool empty() const { return records_.empty() && table_ == nullptr; }
  // Forgets everything: the record changes and the table change, whose
  // backups go.
  void clear() {
    records_.clear();
    table_.reset();
  }
  // Adds a record change; the oldest goes once there are kUndoDepth.
  void push(RecordUndo change);
  const std::deque<RecordUndo>& records() const { return records_; }
  RecordUndo& last() { return records_.back(); }
  void pop() { records_.pop_back(); }

  // The table change that can be undone, when there is one; record changes
  // are then none.
  TableBackup* table() const { return table_.get(); }
  void offer_table(std::unique_ptr<TableBackup> backup) {
    records_.clear();
    table_ = std::move(backup);
  }
  std::unique_ptr<TableBackup> take_table() { return std::move(table_); }
  // A table change being made (between hold_table_change and the end of
  // its command).
  std::unique_ptr<TableBackup> pending;

  // What undo would undo: "modify record 17", "add record 31", "delete
  // record 4", "undelete record 4", or the table change's name ("import",
  // "pack"); empty when nothing can be undone.
  std::string description() const;

  // The table's and memo file's state after this program's last change.
  bool noted = false;
  FileState table_after;
  FileState memo_after;

 private:
  std::deque<RecordUndo> records_;
  std::unique_ptr<TableBackup> table_;
};

}  // namespace tally

#endif  // TALLY_DB_UNDO_LOG_H_
