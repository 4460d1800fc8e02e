/*
 * Gathers records in one memory block and writes each full block behind the table's last record,
 * then the header's count. append queues and finish writes the remainder; without finish that
 * remainder is lost, since the destructor writes nothing. Once failed_ is set, both refuse further
 * work.
 */
#include "transfer/record_appender.h"

#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "support/error_sink.h"
#include "dbf/table.h"
#include "support/try_make.h"

namespace tally {

RecordAppender::RecordAppender(Table& table) : table_(table), record_length_(table.record_length()) {}

RecordAppender::~RecordAppender() = default;

bool RecordAppender::fail() {
  if (!failed_) report(1, "%s", kSaveRecordError);
  failed_ = true;
  return false;
}

bool RecordAppender::append(const RecordBuffer& buffer) {
  if (failed_) return false;
  if (buffer.size() + 1 != record_length_) return fail();
  if (block_ == nullptr) {
    // At least one slot, even for a record longer than kBlockBytes; records of 1000 bytes give
    // 1048576 / 1000 = 1048 slots.
    capacity_ = std::max<std::size_t>(1, kBlockBytes / record_length_);
    block_ = try_make_array<char>(capacity_ * record_length_);
    if (block_ == nullptr) {
      failed_ = true;
      return report_code(kOutOfMemory);
    }
  }
  char* slot = block_.get() + queued_ * record_length_;
  slot[0] = buffer.deleted_flag();
  std::memcpy(slot + 1, buffer.data(), buffer.size());
  ++queued_;
  return queued_ < capacity_ || write_block();
}

bool RecordAppender::finish() {
  if (failed_) return false;
  return write_block();
}

bool RecordAppender::write_block() {
  if (queued_ == 0) return true;
  const uint32_t before = table_.record_count();
  // Record numbers have 32 bits: after 4294967290 records, 5 more fit and 6 do not.
  if (queued_ > UINT32_MAX - before) {
    queued_ = 0;
    return fail();
  }
  bool ok = table_.write_raw_records(before + 1, static_cast<uint32_t>(queued_), block_.get());
  if (ok) {
    table_.set_record_count(before + static_cast<uint32_t>(queued_));
    ok = table_.write_record_count();
    if (ok) {
      appended_ += static_cast<uint32_t>(queued_);
      queued_ = 0;
      return true;
    }
    // Back to the old count, so that the retry starts at the same record number and overwrites
    // this block's records.
    table_.set_record_count(before);
  }
  write_one_by_one();
  return fail();
}

void RecordAppender::write_one_by_one() {
  const uint32_t before = table_.record_count();
  RecordBuffer one(table_);
  if (one.size() + 1 != record_length_) return;  // No memory: reported by the buffer.
  uint32_t written = 0;
  for (std::size_t i = 0; i < queued_; ++i) {
    const char* slot = block_.get() + i * record_length_;
    one.set_deleted_flag(slot[0]);
    std::memcpy(one.data(), slot + 1, one.size());
    // Stopping at the first failure leaves no gap among the records the count will cover.
    if (!table_.write_record(one, before + written + 1)) break;
    ++written;
  }
  queued_ = 0;
  if (written == 0) return;
  table_.set_record_count(before + written);
  if (table_.write_record_count()) {
    appended_ += written;
  } else {
    table_.set_record_count(before);
  }
}

}  // namespace tally
