// RecordAppender: appends many records to a table in blocks, for the
// imports and the DBF export.
//
// The file ends up byte for byte as if each record had been appended on its
// own (write_record at record_count + 1, then write_record_count), but the
// records reach the file one block at a time: one positioned write and one
// header update per block instead of two system calls per record.
//
// A write that fails is never passed over: the block that failed is written
// again record by record, so that the header counts exactly the records that
// reached the file, and the failure is reported once as "Problem saving
// record" (code 1). After a failure nothing more is appended.
//
// The appender borrows the table, which must outlive it; the table's
// record_count in memory always equals the count last written to its header.
#ifndef TALLY_TRANSFER_RECORD_APPENDER_H_
#define TALLY_TRANSFER_RECORD_APPENDER_H_

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tally {

class RecordBuffer;
class Table;

// The message of every record or record count that could not be written.
inline constexpr const char* kSaveRecordError = "Problem saving record";

class RecordAppender {
 public:
  // Bytes of records gathered before they are written.
  static constexpr std::size_t kBlockBytes = 1 << 20;

  explicit RecordAppender(Table& table);
  RecordAppender(const RecordAppender&) = delete;
  RecordAppender& operator=(const RecordAppender&) = delete;
  ~RecordAppender();

  // Queues the buffer's flag and data as the next record; writes the block
  // when it is full. REQUIRES: `buffer` was made for this table. False once
  // a write has failed (reported), or when memory for the block is lacking
  // (code 12).
  bool append(const RecordBuffer& buffer);
  // Writes the queued records and the record count. False when anything
  // failed (reported once).
  bool finish();

  // Records that reached the file and the header.
  uint32_t appended() const { return appended_; }
  bool failed() const { return failed_; }

 private:
  bool write_block();
  // Writes the queued records one by one after a block write failed; the
  // header then counts those that were written.
  void write_one_by_one();
  bool fail();

  Table& table_;
  std::size_t record_length_;  // Flag and data.
  std::size_t capacity_ = 0;   // Records per block.
  std::size_t queued_ = 0;     // Records in block_ not yet written.
  std::unique_ptr<char[]> block_;
  uint32_t appended_ = 0;
  bool failed_ = false;
};

}  // namespace tally

#endif  // TALLY_TRANSFER_RECORD_APPENDER_H_
