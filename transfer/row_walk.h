// walk_rows: the "for each selected record in order" walk of an export
// whose rows are made on every core.
//
// What is visited, in which order, and what reaches the output are exactly
// what walk_selected (transfer/walk_selected.h) with the same visitor
// gives: the records in RecordOrder's order (the current index, or record
// order without the deleted records), each tested against the criterion,
// a row for each selected one. But the records are read and their rows
// made in ranges, each range by a core of its own into its own buffer, and
// the buffers are handed to the caller's thread in order:
//   - in index order the ranges are OrderedWalk's (index/ordered_walk.h);
//   - in record order they are runs of consecutive records (at most
//     kRangeRecords each), read through Table::read_shared.
// A worker never reports anything. A record whose row the maker leaves
// (RowMaker::make answers false: the row would say something, or be
// refused) or whose criterion reports or yields no value is visited again
// on the caller's thread, at its place in the order, by `visit` with the
// record in the database's buffer: the criterion tested there as
// walk_selected tests it, and the row made there with the messages due.
// Messages therefore come in the order one walk makes them, and the bytes
// handed out are the same whatever the number of workers (worker_count).
//
// A criterion that reads more than its record (a lookup into another
// table, a variable: Criterion::self_contained) belongs to the caller's
// thread: the whole walk is then walk_selected's, every row made by `visit`.
// So is a table whose file is shorter than its record count says (the
// records it cuts short are read as the table's scan reads them).
//
// Progress and Cancel as walk_selected: the progress task counts the
// records as each is handed out on the caller's thread, and a cancel heard
// there ends the walk (report_cancelled) before that record is handed out.
// At the end, the table's current record is where the navigation leaves it
// (RecordOrder) and the database's buffer holds the last record handed out.
//
// Memory: a batch plans RowWalkLimits::batch_bytes (16 MiB) of record
// numbers, records and rows (rows estimated from the maker's
// row_bytes_hint), whatever the table's size; a row longer than planned
// grows its range's buffer. Between batches the workers have ended.
#ifndef TALLY_TRANSFER_ROW_WALK_H_
#define TALLY_TRANSFER_ROW_WALK_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "db/criterion.h"
#include "transfer/walk_selected.h"

namespace tally {

class Database;

// Makes the rows of an export, on the workers of a walk_rows.
class RowMaker {
 public:
  virtual ~RowMaker() = default;
  // Called on the caller's thread before any make: the workers are
  // numbered 0 .. workers - 1, each may keep state of its own. False when
  // they cannot have it (no memory, no reader of a file): every row is then
  // made by the walk's `visit`.
  virtual bool begin(unsigned workers) = 0;
  // Appends the row of `record` (`data`: its `size` bytes after the
  // deletion flag) to `out` and answers true; or answers false with
  // nothing appended when the caller's thread must make it (it would
  // report, or refuse the record). Runs on the workers at once: it may
  // change only its worker's state.
  virtual bool make(unsigned worker, std::uint32_t record, const char* data, std::size_t size, std::string& out) = 0;
  // Bytes a row takes, about: for planning the batches' memory.
  virtual std::size_t row_bytes_hint() const { return 64; }
};

struct RowWalkLimits {
  // Bytes of record numbers, records and rows planned for one batch.
  std::size_t batch_bytes = std::size_t{1} << 24;
};

// Walks as described above. `progress` names the progress task (nullptr:
// none). `take(std::string_view rows)` gets the rows made on the workers,
// in order, several at a time, and answers false to stop the walk (a
// failed write, reported by it); `visit(std::uint32_t record)` makes the row
// of a selected record on the caller's thread (the record in the
// database's buffer) and answers false to stop, as walk_selected's visitor.
// `on_report` as walk_selected's (for the records visited by `visit`;
// workers never report).
WalkEnd walk_rows(Database& db, Criterion& selection, const char* progress, RowMaker& maker,
                  const std::function<bool(std::string_view)>& take, const std::function<bool(std::uint32_t)>& visit,
                  OnReport on_report = OnReport::kGoOn, const RowWalkLimits& limits = RowWalkLimits());

}  // namespace tally

#endif  // TALLY_TRANSFER_ROW_WALK_H_
