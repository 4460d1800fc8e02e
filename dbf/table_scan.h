// TableScan: a table's live records in record order, read a block at a time
// (Table::read_raw_records) into a record buffer.
//
// It visits exactly what the table's own navigation in record order with
// skip-deleted visits: records 1 .. record_count whose flag is not "*". A
// record cut short by the end of the file is skipped when its flag says
// deleted and is otherwise unreadable, as the deletion test of the table
// decides.
//
// The scan borrows the table and the buffer (made for a table of the same
// record length, or it gets only the bytes it has room for); both must
// outlive it. Records written back in place while the scan runs do not
// disturb it: a record is taken from the block before it can be changed.
#ifndef TALLY_TRANSFER_TABLE_SCAN_H_
#define TALLY_TRANSFER_TABLE_SCAN_H_

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tally {

class RecordBuffer;
class Table;

class TableScan {
 public:
  enum class Step {
    kRecord,      // A record is in the buffer.
    kEnd,         // No (further) live record.
    kReadFailed,  // The next record could not be read.
  };

  // Bytes of records read at a time.
  static constexpr std::size_t kBlockBytes = 1 << 18;

  TableScan(Table& table, RecordBuffer& buffer);
  TableScan(const TableScan&) = delete;
  TableScan& operator=(const TableScan&) = delete;
  ~TableScan();

  // Reads the next live record after the one in hand (the first live one
  // on the first call) into the buffer. Lack of memory for the block is
  // reported (code 12) as kReadFailed.
  Step next();
  // The number of the record in the buffer; 0 before the first.
  uint32_t record() const { return record_; }

 private:
  Table& table_;
  RecordBuffer& buffer_;
  uint32_t record_ = 0;
  // A block of whole records as stored: records first_ .. first_ + count_ - 1.
  std::unique_ptr<char[]> block_;
  uint32_t capacity_ = 0;
  uint32_t first_ = 0;
  uint32_t count_ = 0;
};

}  // namespace tally

#endif  // TALLY_TRANSFER_TABLE_SCAN_H_
