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

// Finishes the commit left at commit_name(table_path), if any: writes the
// count into the table's header (when it holds that many records; else
// abandons it, see above), does the renames whose source is still there,
// flushes, removes the commit file. An incomplete one is removed. False when a step failed (the commit
// file then stays, for the next load to try again).
bool finish_commit(const std::string& table_path);

}  // namespace tally

#endif  // TALLY_DB_TABLE_COMMIT_H_
