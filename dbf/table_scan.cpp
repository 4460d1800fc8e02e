/*
 * Walks records in ascending number through one block buffer, allocated on the first step and
 * reused by each refill. next() yields single records and can leave out deleted ones; next_block()
 * yields a block as stored, deleted records included. The record length is taken at construction,
 * so the table's header must be read before.
 */
#include "dbf/table_scan.h"

#include <algorithm>

#include "dbf/table.h"
#include "support/error_sink.h"
#include "support/try_make.h"

namespace tally {

TableScan::TableScan(Table& table, Which which, std::size_t block_bytes)
    : table_(table), which_(which), block_bytes_(block_bytes), record_length_(table.record_length()) {}

TableScan::~TableScan() = default;

bool TableScan::make_block() {
  if (block_ != nullptr) return true;
  capacity_ = static_cast<uint32_t>(std::max<std::size_t>(1, block_bytes_ / record_length_));
  block_ = try_make_array<char>(capacity_ * record_length_);
  if (block_ == nullptr && capacity_ > 1) {
    // Slower, but the records still come.
    capacity_ = 1;
    block_ = try_make_array<char>(record_length_);
  }
  if (block_ == nullptr) {
    capacity_ = 0;
    report_code(kOutOfMemory);
    return false;
  }
  return true;
}

TableScan::Step TableScan::next() {
  if (!make_block()) return Step::kReadFailed;
  for (uint32_t n = record_ + 1; n >= 1 && n <= table_.record_count(); ++n) {
    // With first_ 1 and count_ 100, record 101 gives 100 >= 100 and refills the block. Testing n <
    // first_ beforehand keeps the unsigned difference from wrapping.
    if (n < first_ || n - first_ >= count_) {
      first_ = n;
      count_ = table_.read_raw_records(n, std::min(capacity_, table_.record_count() - n + 1), block_.get());
      if (count_ == 0) {
        // An unreadable record that is flagged deleted does not end a live walk; count_ is 0, so
        // the next number refills.
        if (which_ == Which::kLive && table_.is_deleted(n)) continue;
        return Step::kReadFailed;
      }
    }
    const char* slot = block_.get() + static_cast<std::size_t>(n - first_) * record_length_;
    if (which_ == Which::kLive && slot[0] == kDeletedFlag) continue;
    slot_ = slot;
    record_ = n;
    return Step::kRecord;
  }
  return Step::kEnd;
}

TableScan::Step TableScan::next_block() {
  if (!make_block()) return Step::kReadFailed;
  const uint32_t n = first_ + count_ == 0 ? 1 : first_ + count_;
  if (n > table_.record_count()) return Step::kEnd;
  first_ = n;
  count_ = table_.read_raw_records(n, std::min(capacity_, table_.record_count() - n + 1), block_.get());
  if (count_ == 0) return Step::kReadFailed;
  // Lets next() go on after this block: n 101 with 100 read gives 200.
  record_ = n + count_ - 1;
  return Step::kRecord;
}

}  // namespace tally
