// RecordOrder: the walk of exports and recalculation over the loaded table.
//
// Records are visited in the order of the database's current index or, when
// there is none, in record order without the records marked deleted (an
// index holds only live records, so both walks visit live records only).
// Each visited record is read into the database's record buffer. With an
// index the table's current record is the one in hand; in record order the
// records are read in blocks (TableScan), and at the end of the walk the
// last one visited is current, as the table's own navigation leaves it.
//
// The walk borrows the database, which must outlive it and whose table must
// not be replaced while it runs. Records written back in place (as
// recalculation does) do not disturb it.
#ifndef TALLY_TRANSFER_RECORD_ORDER_H_
#define TALLY_TRANSFER_RECORD_ORDER_H_

#include <cstdint>
#include <memory>

#include "transfer/table_scan.h"

namespace tally {

class Database;

class RecordOrder {
 public:
  using Step = TableScan::Step;

  explicit RecordOrder(Database& db);
  RecordOrder(const RecordOrder&) = delete;
  RecordOrder& operator=(const RecordOrder&) = delete;
  ~RecordOrder();

  // Moves to the first record to visit and reads it.
  Step first();
  // Moves to the record after the one in hand and reads it.
  Step next();
  // The number of the record in the buffer; 0 before the first.
  uint32_t record() const { return record_; }

 private:
  Step read_current();
  Step scan();

  Database& db_;
  std::unique_ptr<TableScan> scan_;  // Record order only.
  uint32_t record_ = 0;
};

}  // namespace tally

#endif  // TALLY_TRANSFER_RECORD_ORDER_H_
