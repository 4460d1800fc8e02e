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
//     kRangeRecords each), read through Table::read_shared, on at most
//     six cores (more only slow the file's writing beside them).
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
// records as they are handed out on the caller's thread (a run of rows
// made on the workers at once), and a cancel heard there ends the walk
// (report_cancelled) before they are handed out.
// At the end, the table's current record is where the navigation leaves it
// (RecordOrder) and the database's buffer holds the last record handed out.
//
// Memory: a batch plans RowWalkLimits::batch_bytes (16 MiB) of record
// numbers, records and rows (rows estimated from the maker's
// row_bytes_hint), whatever the table's size, and two batches are held
// (the one fetched, the one whose rows the sink may still be writing); a
// row longer than planned grows its range's buffer. In record order the
// workers have ended between batches; in index order they run ahead
// (OrderedWalkLimits::run_ahead) over the next batch's ranges while this
// one's rows are handed out, so a third batch of slots is held (about
// 48 MiB planned in all), and a worker held up delays its own range, not
// a batch.
#ifndef TALLY_TRANSFER_ROW_WALK_H_
#define TALLY_TRANSFER_ROW_WALK_H_

#include <cstddef>
#include <cstdint>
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
  // Before the rows of a range of consecutive records (record order) are
  // made on `worker`: the range's `count` records as stored (flag and
  // data, `record_length` bytes each), so that the maker can plan its
  // reads (how far its memos reach).
  virtual void ahead(unsigned worker, const char* records, std::size_t count, std::size_t record_length) {
    (void)worker, (void)records, (void)count, (void)record_length;
  }
  // Bytes a row takes, about: for planning the batches' memory.
  virtual std::size_t row_bytes_hint() const { return 64; }
};

// Where the rows of a walk_rows go.
class RowSink {
 public:
  virtual ~RowSink() = default;
  // Rows made on the workers, in order, several at a time; false stops the
  // walk (the failure reported). The bytes stay as they are until the
  // second release() after this call, or settle(): a sink may keep a view
  // of them until then (the walk's batches use two sets of buffers by
  // turns, so that the rows of one can be written while the next is made).
  virtual bool take(std::string_view rows) = 0;
  // Makes the row of a selected record on the caller's thread, the record
  // in the database's buffer; false stops the walk, as walk_selected's
  // visitor.
  virtual bool visit(std::uint32_t record) = 0;
  // Called before each batch is fetched.
  virtual void release() {}
  // Called before the walk ends: no view of its rows may be used after.
  virtual void settle() {}
};

struct RowWalkLimits {
  // Bytes of record numbers, records and rows planned for one batch in
  // record order, and in index order (where the workers run ahead over
  // the next batch's ranges, so that no batch waits for its slowest one).
  std::size_t batch_bytes = std::size_t{1} << 24;
  std::size_t index_batch_bytes = std::size_t{1} << 24;
};

// Walks as described above. `progress` names the progress task (nullptr:
// none); the rows go to `sink`. `on_report` as walk_selected's (for the
// records visited by RowSink::visit; workers never report).
WalkEnd walk_rows(Database& db, Criterion& selection, const char* progress, RowMaker& maker, RowSink& sink,
                  OnReport on_report = OnReport::kGoOn, const RowWalkLimits& limits = RowWalkLimits());

}  // namespace tally

#endif  // TALLY_TRANSFER_ROW_WALK_H_
