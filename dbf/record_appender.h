// RecordAppender: the one way records are appended to a table, one or many:
// the imports and the DBF export queue many, a new record of the form is
// one (append_record below).
//
// The file ends up byte for byte as if each record had been appended on its
// own (write_record at record_count + 1, then write_record_count), but the
// records reach the file one block at a time: one positioned write and one
// header update per block instead of two system calls per record.
//
// All or nothing: the records queued reach the file a block at a time, but
// the header's record count is written only by finish(), after the records
// it counts. When anything fails (a write, the lack of memory, a table
// whose file is shorter than its header says) the file is cut back to the
// records it held before the first append, its memo file (when it has one)
// back to what it held when the appender was made (the memos of the new
// records are written before they are appended), and the failure is reported once
// as "Problem saving record" (code 1, unless a more precise message was
// given); nothing more is appended. A program killed meanwhile leaves the
// header's count as it was: the bytes after the counted records are cut off
// by the next append.
//
// The appender borrows the table, which must outlive it. Between the first
// append and finish() the table's record_count in memory counts the records
// written so far, not yet the header's. An appender that is neither
// finished nor abandoned leaves what it wrote past the header's count, as a
// killed program would: the caller finishes or abandons it.
#ifndef TALLY_DBF_RECORD_APPENDER_H_
#define TALLY_DBF_RECORD_APPENDER_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "dbf/memo_file.h"

namespace tally {

class RecordBuffer;
class Table;

// The message of every record or record count that could not be written.
inline constexpr const char* kSaveRecordError = "Problem saving record";

class RecordAppender {
 public:
  // Bytes of records gathered before they are written.
  static constexpr std::size_t kBlockBytes = 1 << 20;
  // The first block's bytes, before a second record asks for the full one.
  static constexpr std::size_t kFirstBlockBytes = 1 << 12;

  // With `count_later`, finish() writes the records but leaves the header's
  // count to the caller (an import held for the rebuild that follows,
  // Database::hold_table_change): the table's count in memory then counts
  // the new records, the header's does not yet.
  explicit RecordAppender(Table& table, bool count_later = false);
  RecordAppender(const RecordAppender&) = delete;
  RecordAppender& operator=(const RecordAppender&) = delete;
  ~RecordAppender();

  // Queues the buffer's flag and data as the next record; writes the block
  // when it is full. REQUIRES: `buffer` was made for this table. False once
  // a write has failed (reported), or when memory for the block is lacking
  // (code 12).
  bool append(const RecordBuffer& buffer);
  // Writes the queued records past the header's count, leaving the count
  // as it was: for a caller with work to do between the record and its
  // count (the journaled index change of a new record). False when the
  // write failed (reported once); the table is then as it was before.
  bool flush() { return !failed_ && (!started_ || write_block()); }
  // Writes the queued records and then the record count. False when
  // anything failed (reported once); the table is then as it was before the
  // first append.
  bool finish();

  // For a transfer that failed elsewhere (a criterion, a source it could
  // not read, already reported): cuts the table back to where it started,
  // reporting nothing. Answers false.
  bool abandon() { return fail(true); }

  // Records appended so far (all of them once finish() succeeded).
  uint32_t appended() const { return appended_; }
  bool failed() const { return failed_; }

 private:
  bool start();
  // Makes the first block, or replaces the first by a full one, keeping
  // the queued records. False without memory; the block is then unchanged.
  bool grow_block();
  bool write_block();
  // Reports (unless `reported`), cuts the table back to where it started
  // and refuses every later append.
  bool fail(bool reported = false);

  Table& table_;
  std::size_t record_length_;  // Flag and data.
  std::size_t max_capacity_;   // Records in a full block.
  std::size_t capacity_ = 0;   // Records per block.
  std::size_t queued_ = 0;     // Records in block_ not yet written.
  std::unique_ptr<char[]> block_;
  bool count_later_ = false;
  bool started_ = false;
  uint32_t start_count_ = 0;   // The header's count before the first append.
  uint64_t start_size_ = 0;    // The file's length then.
  uint32_t appended_ = 0;
  bool failed_ = false;
  MemoFile::Extent memo_start_;  // The memo file when the appender was made.
};

// Appends `buffer` as record record_count + 1 with its count, and makes it
// the current record: a RecordAppender of one record. On failure (reported
// as RecordAppender reports) the table is as it was.
bool append_record(Table& table, const RecordBuffer& buffer);

}  // namespace tally

#endif  // TALLY_DBF_RECORD_APPENDER_H_
