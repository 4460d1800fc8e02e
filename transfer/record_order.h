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
//   - in index order a batch at a time (OrderedWalk): the index's key order
//     is walked in ranges on every core, each range's records read by the
//     core that walked it, and the batch handed out in key order.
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
#include "index/ordered_walk.h"

namespace tally {

class Database;

// The size of a RecordOrder's batches in index order.
struct RecordOrderLimits {
  // Bytes of record numbers and records planned for one batch
  // (OrderedWalkLimits::batch_bytes).
  std::size_t batch_bytes = std::size_t{1} << 24;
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

  Database& db_;
  const RecordOrderLimits limits_;
  const char* progress_name_ = nullptr;
  std::unique_ptr<ProgressTask> progress_;  // From first() while named.
  std::uint64_t visited_ = 0;               // Records handed out.
  std::unique_ptr<TableScan> scan_;  // Record order only.
  uint32_t record_ = 0;

  // Index order.
  bool indexed_ = false;
  std::unique_ptr<OrderedWalk> walk_;
  std::size_t slot_ = 0;   // The slot of the batch being handed out.
  std::size_t entry_ = 0;  // Its next entry.
};

}  // namespace tally

#endif  // TALLY_TRANSFER_RECORD_ORDER_H_
