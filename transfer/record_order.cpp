#include "transfer/record_order.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <numeric>

#include "support/error_sink.h"
#include "db/database.h"
#include "index/index_file.h"
#include "dbf/table.h"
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
    index_started_ = false;
    index_done_ = false;
    batch_.clear();
    served_ = 0;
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
  if (served_ == batch_.size()) {
    if (!index_done_ && !fill_batch()) return Step::kReadFailed;
    if (served_ == batch_.size()) {
      // Where the navigation stops at the end of an index: on no record.
      db_.table()->goto_record(0);
      return Step::kEnd;
    }
  }
  const std::size_t k = served_++;
  record_ = batch_[k];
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
  if (direct_) {
    constexpr std::size_t kFetchAhead = 16;
    if (k + kFetchAhead < batch_.size()) db_.table()->prefetch_record(batch_[k + kFetchAhead]);
    if (!db_.table()->read_record(buffer, record_)) return Step::kReadFailed;
  } else {
    if (!readable_[k]) return Step::kReadFailed;
    const std::size_t record_length = db_.table()->record_length();
    buffer.assign_stored(records_.get() + k * record_length, record_length);
  }
  if (buffer.is_deleted()) {
    db_.index_differs(*db_.current_index(), format("record %u is deleted", unsigned{record_}));
    return Step::kReadFailed;
  }
  return Step::kRecord;
}

bool RecordOrder::fill_batch() {
  Table& table = *db_.table();
  const std::size_t record_length = table.record_length();
  if (records_ == nullptr) {
    batch_capacity_ = std::max<std::size_t>(
        1, std::min<std::size_t>(limits_.batch_bytes / record_length, table.record_count()));
    direct_ = uint64_t{table.record_count()} * record_length > uint64_t{limits_.batch_bytes} * 4;
    records_ = try_make_array<char>(batch_capacity_ * record_length);
    window_ = try_make_array<char>(std::max(limits_.window_bytes, record_length));
    if (records_ == nullptr || window_ == nullptr) {
      records_.reset();
      return report_code(kOutOfMemory);
    }
    batch_.reserve(batch_capacity_);
  }
  batch_.clear();
  served_ = 0;
  // The index alone is stepped through: positioning the table on each
  // record as well would cost a seek (and a read) per record for nothing.
  IndexFile& index = *db_.current_index();
  while (!index_done_ && batch_.size() < batch_capacity_) {
    const uint32_t record = index_started_ ? index.get_next() : index.get_first();
    index_started_ = true;
    if (record == 0) {
      index_done_ = true;
      if (index.walk_failed()) return false;
      break;
    }
    batch_.push_back(record);
  }
  if (!direct_) read_batch();
  return true;
}

void RecordOrder::read_batch() {
  Table& table = *db_.table();
  const std::size_t record_length = table.record_length();
  const std::size_t n = batch_.size();
  readable_.assign(n, 0);
  // Entries by record number; equal numbers keep their index order.
  std::vector<uint32_t> by_record(n);
  std::iota(by_record.begin(), by_record.end(), 0u);
  std::stable_sort(by_record.begin(), by_record.end(),
                   [&](uint32_t a, uint32_t b) { return batch_[a] < batch_[b]; });

  const uint32_t window_records = static_cast<uint32_t>(std::max<std::size_t>(1, limits_.window_bytes / record_length));
  const uint32_t join_records = static_cast<uint32_t>(limits_.join_gap / record_length + 1);
  for (std::size_t i = 0; i < n;) {
    const uint32_t start = batch_[by_record[i]];
    uint32_t end = start;
    std::size_t j = i + 1;
    for (; j < n; ++j) {
      const uint32_t r = batch_[by_record[j]];
      if (r - end > join_records || r - start >= window_records) break;
      end = r;
    }
    const uint32_t got = start == 0 ? 0 : table.read_raw_records(start, end - start + 1, window_.get());
    for (std::size_t k = i; k < j; ++k) {
      const uint32_t entry = by_record[k];
      const uint32_t offset = batch_[entry] - start;
      if (offset >= got) continue;
      std::memcpy(records_.get() + entry * record_length, window_.get() + offset * record_length, record_length);
      readable_[entry] = 1;
    }
    i = j;
  }
}

}  // namespace tally
