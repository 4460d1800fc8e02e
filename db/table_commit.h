// The commit file of an import: what makes the imported table and its
// rebuilt index files final, written down before any of it is done, so
// that a program killed half-way through (after the table, before the last
// index) has its work finished by the next load instead of leaving a table
// and indices that do not match.
//
// Commit file: the table's name with ".commit" after it, in its folder.
// All integers little-endian and unsigned.
//
//   offset  size  field     meaning
//   0       4     magic     "TCMT" (54 43 4D 54)
//   4       4     count     the record count to write into the table's
//                           header; 0xFFFFFFFF for none
//   8       4     renames   number of renames that follow
//   12      ...   rename    each: 2-byte length and the bytes of the name
//                           renamed from, then the same for the name
//                           renamed to
//   end     4     checksum  FNV-1a (32-bit) of every byte before it
//
// A name with no '/' is in the table's folder (the commit file's own); the
// program writes the names of files in that folder so, and older commit
// files hold the paths as the program named them.
//
// Rules:
// - Every file it names as renamed from is complete and flushed before the
//   commit file is written; the commit file is flushed with its folder
//   before the first step is done.
// - Doing the steps again is harmless: a rename whose source is gone was
//   done, and the count is only ever written as the same number.
// - A table that does not hold the records the count would take in had its
//   import undone (before the commit file could go): then no step is done,
//   and the new files it names are removed with it.
// - A commit file that is short or fails its checksum was never complete:
//   no step was done, and it is removed.
// - It is removed once every step is done.
// - It is obeyed only as far as it names the table's own files: every
//   rename is NAME.new to NAME, where NAME is the table or one of the files
//   the caller names as its own (its index files, its memo file), and the
//   count is one the table file holds and not below the count already in
//   its header. A commit file that names anything else, though complete,
//   was not written by this program for this table: nothing of it is done,
//   and it stays for the user to look at.
// - Only a command that may write acts on it. One that only reads leaves it
//   as it is and reads the files as they are, which is as they were before
//   the change it would finish.
#ifndef TALLY_DB_TABLE_COMMIT_H_
#define TALLY_DB_TABLE_COMMIT_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tally {

inline constexpr uint32_t kNoCount = 0xFFFFFFFF;

struct TableCommit {
  uint32_t count = kNoCount;
  std::vector<std::pair<std::string, std::string>> renames;  // from, to
};

// The commit file's name for the table at `table_path`.
std::string commit_name(const std::string& table_path);

// Writes `commit` and flushes it and its folder. False when it could not.
bool write_commit(const std::string& path, const TableCommit& commit);

// Reads a complete commit file. False when there is none or it is not
// complete.
bool read_commit(const std::string& path, TableCommit& commit);

enum class CommitOutcome {
  kNone,      // There is no commit file (or an incomplete one, removed).
  kFinished,  // Every step was done and the commit file removed.
  kWaiting,   // There is one, left for a command that may write.
  kRefused,   // It names files that are not the table's own: left alone.
  kFailed,    // A step failed; it stays for the next command to try again.
};

// Settles the commit left at commit_name(table_path), if any. `own_files`:
// the paths of the table's other files (index files, memo file) as the
// program names them. With `may_write`: writes the count into the table's
// header (when it holds that many records; else abandons it, see above),
// does the renames whose source is still there, flushes, removes the
// commit file; an incomplete one is removed. Without it nothing is
// touched.
CommitOutcome finish_commit(const std::string& table_path, const std::vector<std::string>& own_files,
                            bool may_write);

}  // namespace tally

#endif  // TALLY_DB_TABLE_COMMIT_H_
