// RecordOrder: the walk of exports and recalculation over the loaded table.
//
// Records are visited in the order of the database's current index or, when
// there is none, in record order without the records marked deleted (an
// index holds only live records, so both walks visit live records only).
// Each visited record is read into the database's record buffer; record()
// tells its number.
//
// What is visited, in which order, and what the buffer holds are exactly
// what the table's navigation (Database::first / next) and read_record
// give, but the records are read with far fewer system calls:
//   - in record order a block at a time (TableScan);
//   - in index order a batch at a time: the index alone is stepped through
//     for up to a batch of record numbers, whose records are then read in
//     record order, neighbours together, and handed out in index order;
//     in a table much larger than a batch, where the windows of one batch
//     would cover the file, each record is read as it is handed out
//     instead, through the table's mapping of the file (FileImage), with
//     the next ones fetched ahead.
// The table's current record is therefore not the one in hand while the
// walk runs; at its end it is where the navigation leaves it (on the last
// live record in record order, on none in index order).
//
// The walk borrows the database, which must outlive it and whose table and
// indices must not be replaced while it runs. Records written back in place
// (as recalculation does) do not disturb it: each record is read before the
// caller can change it, and the indices are not changed by such writes.
#ifndef TALLY_TRANSFER_RECORD_ORDER_H_
#define TALLY_TRANSFER_RECORD_ORDER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "support/progress.h"
#include "dbf/table_scan.h"

namespace tally {

class Database;

// The sizes of a RecordOrder's batches in index order.
struct RecordOrderLimits {
  // Bytes of records held for one batch.
  std::size_t batch_bytes = 1 << 23;
  // Bytes read at a time for a batch; records closer together than join_gap
  // bytes are read in one piece, the bytes between them with them, which
  // costs less than another system call.
  std::size_t window_bytes = 1 << 20;
  std::size_t join_gap = 1 << 13;
};

class RecordOrder {
 public:
  using Step = TableScan::Step;

  explicit RecordOrder(Database& db, const RecordOrderLimits& limits = RecordOrderLimits());
  RecordOrder(const RecordOrder&) = delete;
  RecordOrder& operator=(const RecordOrder&) = delete;
  ~RecordOrder();

  // Names the walk for a progress display (ProgressTask), from first() on:
  // "Exporting records". Without it the walk shows no progress.
  void show_progress(const char* what) { progress_name_ = what; }
  // Moves to the first record to visit and reads it.
  Step first();
  // Moves to the record after the one in hand and reads it.
  Step next();
  // Whether the user asked to cancel the walk's progress task.
  bool cancelled() const { return progress_ != nullptr && progress_->cancelled(); }
  // The number of the record in the buffer; 0 before the first.
  uint32_t record() const { return record_; }

 private:
  Step scan();
  // Index order: hands out the next record of the batch, fetching the next
  // batch when this one is used up.
  Step serve();
  // Steps through the index for the next batch of record numbers and reads
  // their records. False on lack of memory (reported).
  bool fill_batch();
  void read_batch();

  Database& db_;
  const RecordOrderLimits limits_;
  const char* progress_name_ = nullptr;
  std::unique_ptr<ProgressTask> progress_;  // From first() while named.
  std::uint64_t visited_ = 0;               // Records handed out.
  std::unique_ptr<TableScan> scan_;  // Record order only.
  uint32_t record_ = 0;

  // Index order.
  bool indexed_ = false;
  bool index_started_ = false;  // Has the index been positioned on its first entry?
  bool index_done_ = false;     // Has a step found no further entry?
  std::size_t batch_capacity_ = 0;
  bool direct_ = false;  // Read each record as it is handed out.
  std::vector<uint32_t> batch_;    // Record numbers, in index order.
  std::vector<char> readable_;     // Per batch entry: was its record read whole?
  std::unique_ptr<char[]> records_;  // Per batch entry: its record as stored.
  std::unique_ptr<char[]> window_;
  std::size_t served_ = 0;         // Entries of the batch handed out.
};

}  // namespace tally

#endif  // TALLY_TRANSFER_RECORD_ORDER_H_
