#include "transfer/record_order.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "support/error_sink.h"
#include "db/database.h"
#include "index/index_file.h"
#include "dbf/table.h"
#include "support/prefetch.h"
#include "support/try_make.h"

namespace tally {

RecordOrder::RecordOrder(Database& db, const RecordOrderLimits& limits) : db_(db), limits_(limits) {}

RecordOrder::~RecordOrder() = default;

RecordOrder::Step RecordOrder::first() {
  record_ = 0;
  scan_.reset();
  indexed_ = db_.current_index() != nullptr;
  visited_ = 0;
  progress_.reset();
  if (progress_name_ != nullptr)
    progress_ = try_make<ProgressTask>(progress_name_, indexed_ ? tree_live_count(*db_.current_index()->tree())
                                                                : db_.table()->record_count());
  // An index another program's change left behind is checked before it
  // leads (reported when it does not match).
  if (indexed_ && !db_.current_index_matches()) return Step::kReadFailed;
  if (indexed_) {
    OrderedWalkLimits limits;
    limits.batch_bytes = limits_.batch_bytes;
    walk_ = try_make<OrderedWalk>(*db_.current_index()->tree(), db_.table(), false, nullptr, limits);
    if (walk_ == nullptr) {
      report_code(kOutOfMemory);
      return Step::kReadFailed;
    }
    slot_ = 0;
    entry_ = 0;
    return serve();
  }
  scan_ = try_make<TableScan>(*db_.table());
  if (scan_ == nullptr) {
    report_code(kOutOfMemory);
    return Step::kReadFailed;
  }
  return scan();
}

RecordOrder::Step RecordOrder::next() {
  if (record_ == 0) return Step::kEnd;
  if (indexed_) return serve();
  return scan_ != nullptr ? scan() : Step::kEnd;
}

RecordOrder::Step RecordOrder::scan() {
  Step step = scan_->next_into(*db_.record_buffer());
  if (step == Step::kRecord) {
    record_ = scan_->record();
    if (progress_) progress_->step(record_);
  } else if (step == Step::kEnd) {
    // Where the navigation stops: on the last live record, or nowhere.
    db_.table()->goto_record(record_);
  }
  return step;
}

RecordOrder::Step RecordOrder::serve() {
  IndexFile& index = *db_.current_index();
  while (slot_ >= walk_->slot_count() || entry_ >= walk_->slot(slot_).size()) {
    if (slot_ < walk_->slot_count()) {
      ++slot_;
      entry_ = 0;
      continue;
    }
    const OrderedWalk::Fill fill = walk_->next_batch();
    slot_ = 0;
    entry_ = 0;
    if (fill == OrderedWalk::Fill::kEnd) {
      index.note_walk_end(TreeResult::kEnd, false);
      // Where the navigation stops at the end of an index: on no record.
      db_.table()->goto_record(0);
      return Step::kEnd;
    }
    if (fill == OrderedWalk::Fill::kFailed) {
      index.note_walk_end(walk_->failure(), walk_->failed_at_first(), walk_->failure_reported());
      return Step::kReadFailed;
    }
  }
  const OrderedWalk::Slot& slot = walk_->slot(slot_);
  const std::size_t k = entry_++;
  record_ = slot.records[k];
  if (progress_) progress_->step(++visited_);
  RecordBuffer& buffer = *db_.record_buffer();
  // The walk reads every record it hands out anyway, so an entry of a
  // record the table no longer holds, or holds deleted, costs one test to
  // notice: the index no longer matches, whatever its file's time says.
  if (record_ == 0 || record_ > db_.table()->record_count()) {
    db_.index_differs(*db_.current_index(), format("an entry for record %u, of %u records", unsigned{record_},
                                                   unsigned{db_.table()->record_count()}));
    return Step::kReadFailed;
  }
  if (!slot.readable[k]) return Step::kReadFailed;
  const std::size_t record_length = db_.table()->record_length();
  // The records were read into the slot on another core: fetching the
  // next ones now spares waiting for each as it is handed out.
  constexpr std::size_t kFetchAhead = 4;
  if (k + kFetchAhead < slot.size()) {
    const char* ahead = slot.bytes.data() + (k + kFetchAhead) * record_length;
    prefetch_line(ahead);
    prefetch_line(ahead + record_length - 1);
  }
  buffer.assign_stored(slot.bytes.data() + k * record_length, record_length);
  if (buffer.is_deleted()) {
    db_.index_differs(*db_.current_index(), format("record %u is deleted", unsigned{record_}));
    return Step::kReadFailed;
  }
  return Step::kRecord;
}

}  // namespace tally
