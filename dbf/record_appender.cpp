#include "dbf/record_appender.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "support/error_sink.h"
#include "dbf/memo_file.h"
#include "dbf/table.h"
#include "support/try_make.h"

namespace tally {

RecordAppender::RecordAppender(Table& table, bool count_later)
    : table_(table),
      record_length_(table.record_length()),
      max_capacity_(std::max<std::size_t>(1, kBlockBytes / record_length_)),
      count_later_(count_later) {
  if (table.memo() != nullptr) memo_start_ = table.memo()->extent_now();
}

RecordAppender::~RecordAppender() = default;

bool RecordAppender::fail(bool reported) {
  if (!failed_ && !reported) report(1, "%s", kSaveRecordError);
  if (!failed_ && started_) {
    table_.set_record_count(start_count_);
    table_.cut_back_to(start_size_);
  }
  // The memos written for the records that go: no record points at them.
  if (!failed_ && table_.memo() != nullptr) table_.memo()->cut_back(memo_start_);
  failed_ = true;
  queued_ = 0;
  appended_ = 0;
  return false;
}

bool RecordAppender::start() {
  if (started_) return true;
  uint64_t size = 0;
  if (!table_.check_appendable(size)) return fail(true);
  started_ = true;
  start_count_ = table_.record_count();
  start_size_ = table_.counted_end();
  return true;
}

bool RecordAppender::append(const RecordBuffer& buffer) {
  if (failed_) return false;
  if (!start()) return false;
  if (buffer.size() + 1 != record_length_) return fail();
  if (queued_ == capacity_ && !grow_block()) {
    if (block_ == nullptr) {
      report_code(kOutOfMemory);
      return fail(true);
    }
    if (!write_block()) return false;  // No room for more: the small block it is.
  }
  std::memcpy(block_.get() + queued_ * record_length_, buffer.stored(), record_length_);
  ++queued_;
  return queued_ < capacity_ || capacity_ < max_capacity_ || write_block();
}

bool RecordAppender::grow_block() {
  // A first block of a few records, so that appending one record costs no
  // large allocation; the full block once more records come.
  const std::size_t capacity =
      block_ == nullptr ? std::min(max_capacity_, std::max<std::size_t>(1, kFirstBlockBytes / record_length_))
                        : max_capacity_;
  if (capacity <= capacity_) return block_ != nullptr;
  std::unique_ptr<char[]> grown = try_make_array<char>(capacity * record_length_);
  if (grown == nullptr) return false;
  if (queued_ > 0) std::memcpy(grown.get(), block_.get(), queued_ * record_length_);
  block_ = std::move(grown);
  capacity_ = capacity;
  return true;
}

bool RecordAppender::finish() {
  if (failed_) return false;
  if (!started_) return true;
  if (!write_block()) return false;
  // The memos the new records point at are on the disk before any count
  // makes the records part of the table.
  if (table_.memo() != nullptr && !table_.memo()->flush()) return fail();
  if (count_later_) return true;
  if (!table_.write_record_count()) return fail();
  // Bytes that followed the counted records before (an append that was
  // killed) follow no longer.
  uint64_t size = 0;
  if (table_.check_appendable(size) && size > table_.counted_end() && !table_.cut_back_to(table_.counted_end()))
    return fail();
  return true;
}

bool RecordAppender::write_block() {
  if (queued_ == 0) return true;
  const uint32_t before = table_.record_count();
  if (queued_ > UINT32_MAX - before) return fail();
  if (!table_.write_raw_records(before + 1, static_cast<uint32_t>(queued_), block_.get())) return fail();
  table_.set_record_count(before + static_cast<uint32_t>(queued_));
  appended_ += static_cast<uint32_t>(queued_);
  queued_ = 0;
  return true;
}

bool append_record(Table& table, const RecordBuffer& buffer) {
  RecordAppender appender(table);
  if (!appender.append(buffer) || !appender.finish()) return false;
  table.goto_record(table.record_count());
  return true;
}

}  // namespace tally
