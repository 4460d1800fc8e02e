#include "transfer/record_order.h"

#include <new>

#include "shell/error_sink.h"
#include "table/database.h"
#include "table/table.h"

namespace tally {

RecordOrder::RecordOrder(Database& db) : db_(db) {}

RecordOrder::~RecordOrder() = default;

RecordOrder::Step RecordOrder::first() {
  record_ = 0;
  scan_.reset();
  if (db_.current_index() != nullptr) {
    if (!db_.first(true, true)) return Step::kEnd;
    return read_current();
  }
  scan_.reset(new (std::nothrow) TableScan(*db_.table(), *db_.record_buffer()));
  if (scan_ == nullptr) {
    report_code(12);
    return Step::kReadFailed;
  }
  return scan();
}

RecordOrder::Step RecordOrder::next() {
  if (scan_ != nullptr) return record_ == 0 ? Step::kEnd : scan();
  if (record_ == 0 || !db_.next(true, true)) return Step::kEnd;
  return read_current();
}

RecordOrder::Step RecordOrder::read_current() {
  Table& table = *db_.table();
  record_ = table.current();
  return table.read_record(*db_.record_buffer(), record_) ? Step::kRecord : Step::kReadFailed;
}

RecordOrder::Step RecordOrder::scan() {
  Step step = scan_->next();
  if (step == Step::kRecord) {
    record_ = scan_->record();
  } else if (step == Step::kEnd) {
    // Where the navigation stops: on the last live record, or nowhere.
    db_.table()->goto_record(record_);
  }
  return step;
}

}  // namespace tally
