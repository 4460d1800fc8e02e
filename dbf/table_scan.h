// TableScan: a table's records in record order, read a block at a time
// (Table::read_raw_records): one read call per block instead of a
// positioning and a read per record. Every reader that walks a whole table
// in record order (transfers, reports, the rebuild, the browse filter, the
// dump, the summary of a load) takes its records from here.
//
// With Which::kLive it visits exactly what the table's own navigation in
// record order with skip-deleted visits: records 1 .. record_count whose
// flag is not "*". A record cut short by the end of the file is skipped
// when its flag says deleted and is otherwise unreadable, as the deletion
// test of the table decides. With Which::kAll it visits every counted
// record, deleted ones too, and the first that cannot be read ends the
// scan with kReadFailed.
//
// The scan borrows the table, which must outlive it; the record in hand
// stays valid until the next call. Records written back in place while the
// scan runs do not disturb it: a record is taken from the block before it
// can be changed.
#ifndef TALLY_DBF_TABLE_SCAN_H_
#define TALLY_DBF_TABLE_SCAN_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "dbf/table.h"

namespace tally {

class RecordBuffer;
class Table;

class TableScan {
 public:
  enum class Which {
    kLive,  // Records whose flag is not "*".
    kAll,   // Every counted record.
  };
  enum class Step {
    kRecord,      // A record (or, from next_block, a block) is in hand.
    kEnd,         // No (further) record.
    kReadFailed,  // The next record could not be read.
  };

  // Bytes of records read at a time, unless the scan is given its own.
  static constexpr std::size_t kBlockBytes = 1 << 18;

  explicit TableScan(Table& table, Which which = Which::kLive, std::size_t block_bytes = kBlockBytes);
  TableScan(const TableScan&) = delete;
  TableScan& operator=(const TableScan&) = delete;
  ~TableScan();

  // Moves to the next record after the one in hand (the first on the first
  // call). Without memory for a block the records are read one at a time;
  // without memory even for one, that is reported (code 12) as kReadFailed.
  Step next();
  // next(), then the record in hand copied into `buffer` (made for a table
  // of the same record length, or it gets only the bytes it has room for).
  Step next_into(RecordBuffer& buffer) {
    const Step step = next();
    if (step == Step::kRecord) buffer.assign_stored(slot_, record_length_);
    return step;
  }
  // The record in hand as stored: the flag, then the data (record_length
  // bytes). REQUIRES: the last step was kRecord.
  const char* stored() const { return slot_; }
  // The number of the record in hand; 0 before the first.
  uint32_t record() const { return record_; }

  // For bulk readers (a dump) that take whole blocks: the records after
  // those already visited, as many as one block holds, every one of them
  // whatever its flag, whichever Which the scan was made with. On kRecord,
  // block() holds block_count() records as stored from block_first() on;
  // a block shorter than asked for is followed by kReadFailed when records
  // remain. Not to be mixed with next() on one scan.
  Step next_block();
  const char* block() const { return block_.get(); }
  uint32_t block_first() const { return first_; }
  uint32_t block_count() const { return count_; }

 private:
  bool make_block();

  Table& table_;
  const Which which_;
  const std::size_t block_bytes_;
  const std::size_t record_length_;
  uint32_t record_ = 0;
  const char* slot_ = nullptr;
  // A block of whole records as stored: records first_ .. first_ + count_ - 1.
  std::unique_ptr<char[]> block_;
  uint32_t capacity_ = 0;
  uint32_t first_ = 0;
  uint32_t count_ = 0;
};

}  // namespace tally

#endif  // TALLY_DBF_TABLE_SCAN_H_
