#include "transfer/table_scan.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "support/error_sink.h"
#include "dbf/table.h"
#include "support/try_make.h"

namespace tally {

TableScan::TableScan(Table& table, RecordBuffer& buffer) : table_(table), buffer_(buffer) {}

TableScan::~TableScan() = default;

TableScan::Step TableScan::next() {
  const std::size_t record_length = table_.record_length();
  if (block_ == nullptr) {
    capacity_ = static_cast<uint32_t>(std::max<std::size_t>(1, kBlockBytes / record_length));
    block_ = try_make_array<char>(capacity_ * record_length);
    if (block_ == nullptr) {
      report_code(kOutOfMemory);
      return Step::kReadFailed;
    }
  }
  for (uint32_t n = record_ + 1; n >= 1 && n <= table_.record_count(); ++n) {
    if (n < first_ || n - first_ >= count_) {
      first_ = n;
      count_ = table_.read_raw_records(n, std::min(capacity_, table_.record_count() - n + 1), block_.get());
      if (count_ == 0) {
        if (table_.is_deleted(n)) continue;
        return Step::kReadFailed;
      }
    }
    const char* slot = block_.get() + static_cast<std::size_t>(n - first_) * record_length;
    if (slot[0] == kDeletedFlag) continue;
    buffer_.set_deleted_flag(slot[0]);
    std::memcpy(buffer_.data(), slot + 1, std::min(buffer_.size(), record_length - 1));
    record_ = n;
    return Step::kRecord;
  }
  return Step::kEnd;
}

}  // namespace tally
