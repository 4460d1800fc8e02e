#include "shell/browse_rows.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "db/criterion.h"
#include "db/key_order_selection.h"
#include "db/database.h"
#include "dbf/memo_file.h"
#include "dbf/field_codec.h"
#include "dbf/table.h"
#include "dbf/table_scan.h"
#include "index/index_file.h"
#include "support/error_sink.h"
#include "support/write_generation.h"

namespace tally {

namespace {

// Rows learnt beyond the one asked for: a grid asks for a screenful after
// the first row, so the walk goes on a little instead of starting again.
constexpr std::size_t kWalkAhead = 256;

// Records read per block by the pass of select_rows in record order.
constexpr std::uint32_t kPassBlockRecords = 4096;

// Keeps the table's current record across the reads of the rows: the
// database's record-order navigation goes on from it.
class KeepCurrent {
 public:
  explicit KeepCurrent(Table& table) : table_(table), current_(table.current()) {}
  KeepCurrent(const KeepCurrent&) = delete;
  KeepCurrent& operator=(const KeepCurrent&) = delete;
  ~KeepCurrent() { table_.goto_record(current_); }

 private:
  Table& table_;
  std::uint32_t current_;
};

}  // namespace

BrowseRows::BrowseRows(Database& db) : db_(db) {}

BrowseRows::~BrowseRows() = default;

std::unique_ptr<IndexFile> BrowseRows::open_reader() {
  auto reader = std::make_unique<IndexFile>(index_name_, index_key_, index_path_);
  if (!reader->open_index_for_reading()) return nullptr;
  return reader;
}

bool BrowseRows::refresh() {
  codec_.reset();
  generation_ = file_write_generation();
  head_.clear();
  tail_.clear();
  selected_.clear();
  complete_ = false;
  selecting_ = false;
  forward_.reset();
  backward_.reset();
  probe_up_.reset();
  probe_down_.reset();
  bytes_record_ = 0;
  count_ = 0;
  indexed_ = false;
  index_name_.clear();
  index_path_.clear();
  index_key_.clear();
  Table* table = db_.table();
  if (table == nullptr || !db_.loaded()) {
    buffer_.reset();
    return false;
  }
  buffer_ = std::make_unique<RecordBuffer>(*table);
  bytes_.assign(table->record_length(), ' ');

  bool ok = true;
  IndexFile* index = db_.current_index();
  // An index another program's change left behind is refused (reported),
  // never shown as the order.
  if (index != nullptr && index->usable() && !db_.current_index_matches()) {
    buffer_.reset();
    return false;
  }
  if (index != nullptr && index->usable()) {
    index_name_ = index->file_name();
    index_path_ = index->path();
    index_key_ = index->key_text();
    forward_ = open_reader();
    backward_ = forward_ ? open_reader() : nullptr;
    probe_up_ = backward_ ? open_reader() : nullptr;
    probe_down_ = probe_up_ ? open_reader() : nullptr;
    // The key expression of the rows' own buffer, for key jumps; every
    // reader has it, since the readers trade places as the rows are
    // walked.
    ExprEnvironment& environment = db_.environment();
    if (probe_down_ && probe_down_->bind_key(*buffer_, environment) && probe_up_->bind_key(*buffer_, environment) &&
        backward_->bind_key(*buffer_, environment) && forward_->bind_key(*buffer_, environment)) {
      indexed_ = true;
      count_ = tree_live_count(*forward_->tree());
    } else {
      ok = false;
      forward_.reset();
      backward_.reset();
      probe_up_.reset();
      probe_down_.reset();
      index_name_.clear();
      index_key_.clear();
    }
  }
  if (!indexed_) {
    count_ = table->record_count();
    complete_ = true;
  }
  if (!filter_.empty() || (hide_deleted_ && !indexed_)) ok = select_rows() && ok;
  // Reading the files wrote nothing; the generation stays the refresh's.
  generation_ = file_write_generation();
  writes_ = file_write_count();
  fingerprint_ = fingerprint();
  record_count_ = table->record_count();
  return ok;
}

BrowseRows::Fingerprint BrowseRows::fingerprint() const {
  Fingerprint f;
  const auto take = [&f](const struct stat& s, int at) {
    f.values[at] = static_cast<std::uint64_t>(s.st_dev);
    f.values[at + 1] = static_cast<std::uint64_t>(s.st_ino);
    f.values[at + 2] = static_cast<std::uint64_t>(s.st_size);
    f.values[at + 3] = static_cast<std::uint64_t>(s.st_mtim.tv_sec) * 1000000000u +
                       static_cast<std::uint64_t>(s.st_mtim.tv_nsec);
  };
  struct stat s {};
  if (db_.table() != nullptr && db_.table_file().stream() != nullptr &&
      ::fstat(::fileno(db_.table_file().stream()), &s) == 0)
    take(s, 0);
  if (!index_path_.empty() && ::stat(index_path_.c_str(), &s) == 0) take(s, 4);
  return f;
}

bool BrowseRows::refresh_if_changed() {
  if (buffer_ != nullptr && db_.table() != nullptr) {
    if (generation_ == file_write_generation()) return false;
    // Nothing this program wrote since: another program's change shows in
    // the files' sizes and times. The index followed must still be the
    // current one.
    IndexFile* index = db_.current_index();
    const bool same_order = indexed_ ? index != nullptr && index->usable() && index->path() == index_path_
                                     : index == nullptr || !index->usable();
    if (same_order && writes_ == file_write_count() && db_.table()->record_count() == record_count_ &&
        fingerprint() == fingerprint_) {
      generation_ = file_write_generation();
      return false;
    }
  }
  refresh();
  return true;
}

// --- Index order: the head and the tail --------------------------------------

void BrowseRows::extend_head(std::size_t size) {
  while (!complete_ && head_.size() < size) {
    const std::uint32_t record = head_.empty() ? forward_->get_first() : forward_->get_next();
    if (record == 0) {
      // The index ended: what the walk found is every row.
      tail_.clear();
      complete_ = true;
      count_ = static_cast<std::uint32_t>(head_.size());
      return;
    }
    if (!tail_.empty() && record == tail_.back()) {
      join();
      return;
    }
    head_.push_back(record);
    if (head_.size() + tail_.size() >= count_) join();
  }
}

void BrowseRows::extend_tail(std::size_t size) {
  while (!complete_ && tail_.size() < size) {
    const std::uint32_t record = tail_.empty() ? backward_->get_last() : backward_->get_prev();
    if (record == 0) {
      // Walked back past the first key: the tail is every row.
      head_.assign(tail_.rbegin(), tail_.rend());
      tail_.clear();
      complete_ = true;
      count_ = static_cast<std::uint32_t>(head_.size());
      return;
    }
    if (!head_.empty() && record == head_.back()) {
      join();
      return;
    }
    tail_.push_back(record);
    if (head_.size() + tail_.size() >= count_) join();
  }
}

void BrowseRows::join() {
  // Rows head_.size() .. count_ - 1 are tail_[count_ - 1 - row]; where the
  // two overlap the head's entries stand.
  const std::size_t rows = std::max<std::size_t>(count_, head_.size());
  head_.reserve(rows);
  for (std::size_t row = head_.size(); row < rows; ++row) {
    const std::size_t k = rows - 1 - row;
    if (k < tail_.size()) head_.push_back(tail_[k]);
  }
  tail_.clear();
  tail_.shrink_to_fit();
  complete_ = true;
  count_ = static_cast<std::uint32_t>(head_.size());
}

bool BrowseRows::learn(std::uint32_t row) {
  for (int tries = 0; tries < 3 && row < count_; ++tries) {
    if (row < head_.size()) return true;
    if (complete_) return false;
    const std::size_t k = count_ - 1 - static_cast<std::size_t>(row);
    if (k < tail_.size()) return true;
    const std::size_t gap_before = row - head_.size();
    const std::size_t gap_after = k - tail_.size();
    if (gap_before <= gap_after)
      extend_head(row + 1 + kWalkAhead);
    else
      extend_tail(k + 1 + kWalkAhead);
  }
  return false;
}

long long BrowseRows::row_of_entry(std::uint32_t record, std::size_t budget) {
  // Both probes stand on the entry of `record`. `up` walks towards the
  // first key, `down` towards the last, one step each in turn, until one
  // reaches an end of the index or a row already known.
  std::vector<std::uint32_t> before;  // Entries before it, nearest first.
  std::vector<std::uint32_t> after;   // Entries after it, nearest first.
  const std::uint32_t head_last = head_.empty() ? 0 : head_.back();
  const std::uint32_t tail_first = tail_.empty() ? 0 : tail_.back();
  if (record == head_last) return static_cast<long long>(head_.size()) - 1;
  if (record == tail_first) return static_cast<long long>(count_ - tail_.size());
  bool up_open = true;
  bool down_open = true;
  while (up_open || down_open) {
    if (up_open) {
      const std::uint32_t r = probe_up_->get_prev();
      if (r == 0 || r == head_last) {
        // Its row follows `before` entries after the start or the head.
        const bool from_head = r != 0;
        const long long row = (from_head ? static_cast<long long>(head_.size()) : 0) +
                              static_cast<long long>(before.size());
        std::vector<std::uint32_t> run;
        run.reserve(before.size() + 1 + after.size());
        run.assign(before.rbegin(), before.rend());
        run.push_back(record);
        run.insert(run.end(), after.begin(), after.end());
        if (from_head) {
          head_.insert(head_.end(), run.begin(), run.end());
          std::swap(forward_, probe_down_);
        } else if (run.size() > head_.size()) {
          head_ = std::move(run);
          std::swap(forward_, probe_down_);
        }
        if (!complete_ && head_.size() + tail_.size() >= count_) join();
        return row;
      }
      before.push_back(r);
    }
    if (down_open) {
      const std::uint32_t r = probe_down_->get_next();
      if (r == 0 || r == tail_first) {
        const bool from_tail = r != 0;
        const long long row = static_cast<long long>(count_) - 1 -
                              (from_tail ? static_cast<long long>(tail_.size()) : 0) -
                              static_cast<long long>(after.size());
        std::vector<std::uint32_t> run;
        run.reserve(before.size() + 1 + after.size());
        run.assign(after.rbegin(), after.rend());
        run.push_back(record);
        run.insert(run.end(), before.begin(), before.end());
        if (from_tail) {
          tail_.insert(tail_.end(), run.begin(), run.end());
          std::swap(backward_, probe_up_);
        } else if (run.size() > tail_.size()) {
          tail_ = std::move(run);
          std::swap(backward_, probe_up_);
        }
        if (!complete_ && head_.size() + tail_.size() >= count_) join();
        return row < 0 ? -1 : row;
      }
      after.push_back(r);
    }
    // A damaged index could walk forever between two known rows.
    if (before.size() + after.size() > std::min<std::size_t>(count_, budget)) up_open = down_open = false;
  }
  return -1;
}

// --- Rows --------------------------------------------------------------------

std::uint32_t BrowseRows::record_at(std::uint32_t row) {
  if (row >= count_) return 0;
  if (selecting_) return selected_[row];
  if (!indexed_) return row + 1;
  if (!learn(row)) return 0;
  if (row < head_.size()) return head_[row];
  const std::size_t k = count_ - 1 - static_cast<std::size_t>(row);
  return k < tail_.size() ? tail_[k] : 0;
}

bool BrowseRows::read(std::uint32_t record) {
  if (record == 0) return false;
  if (record == bytes_record_) return true;
  Table* table = db_.table();
  if (table == nullptr || bytes_.size() != table->record_length()) return false;
  KeepCurrent keep(*table);
  if (table->read_raw_records(record, 1, bytes_.data()) != 1) {
    bytes_record_ = 0;
    return false;
  }
  bytes_record_ = record;
  return true;
}

const char* BrowseRows::record_bytes(std::uint32_t row) {
  return read(record_at(row)) ? bytes_.data() : nullptr;
}

bool BrowseRows::is_deleted(std::uint32_t row) {
  const char* bytes = record_bytes(row);
  return bytes != nullptr && bytes[0] == kDeletedFlag;
}

std::string_view BrowseRows::field_text(std::uint32_t row, int field) {
  Table* table = db_.table();
  if (table == nullptr || field < 0 || field >= table->field_count()) return {};
  const char* bytes = record_bytes(row);
  if (bytes == nullptr) return {};
  const FieldDesc& desc = table->field(field);
  // The pseudo-field ALL_FIELDS and any field the record cannot hold are
  // cut to the record's data.
  const std::size_t size = bytes_.size();
  const std::size_t start = std::min<std::size_t>(1 + desc.offset(), size);
  const std::size_t length = std::min<std::size_t>(desc.length(), size - start);
  return std::string_view(bytes + start, length);
}

std::string_view BrowseRows::memo_first_line(const Table& table, const FieldDesc& field, const char* pointer) {
  uint32_t block = 0;
  std::string problem;
  if (!memo_pointer(field, pointer, block)) return kMemoUnavailable;
  if (block == 0) return {};
  if (table.memo() == nullptr || !table.memo()->read(block, memo_line_, problem)) return kMemoUnavailable;
  if (memo_is_binary(memo_line_)) return kMemoBinary;
  memo_line_.resize(memo_without_padding(memo_line_).size());
  // The rest is in the record form.
  memo_line_.resize(std::min({memo_line_.find_first_of("\r\n"), memo_line_.size(), kMemoLineShown}));
  return memo_line_;
}

std::string BrowseRows::field_shown(std::uint32_t row, int field) {
  std::string out;
  Table* table = db_.table();
  if (table == nullptr || field < 0 || field >= table->field_count()) return out;
  if (shown_width(field) < 0) return out;
  const char* bytes = record_bytes(row);
  if (bytes == nullptr) return out;
  const FieldDesc& desc = table->field(field);
  if (is_memo_field(desc)) {
    const std::size_t start = std::min<std::size_t>(1 + (desc.offset() & 0xFFFFu), bytes_.size());
    if (bytes_.size() - start < desc.length()) return out;
    return std::string(memo_first_line(*table, desc, bytes + start));
  }
  codec_->append_shown(field, bytes + 1, bytes_.size() - 1, out);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

int BrowseRows::shown_width(int field) {
  Table* table = db_.table();
  if (table == nullptr || field < 0 || field >= table->field_count()) return -1;
  if (codec_ == nullptr || codec_table_ != table || codec_->field_count() != table->field_count()) {
    codec_ = std::make_unique<RecordCodec>(*table);
    codec_table_ = table;
  }
  // A memo's column is wide enough for the start of its first line.
  if (is_memo_field(table->field(field))) return std::max(codec_->shown_width(field), kMemoColumnWidth);
  return codec_->shown_width(field);
}

long long BrowseRows::row_of_record(std::uint32_t record, std::size_t budget) {
  if (record == 0 || db_.table() == nullptr) return -1;
  if (selecting_) {
    const auto at = std::find(selected_.begin(), selected_.end(), record);
    return at == selected_.end() ? -1 : at - selected_.begin();
  }
  if (!indexed_) return record <= count_ ? static_cast<long long>(record) - 1 : -1;
  for (std::size_t r = 0; r < head_.size(); ++r)
    if (head_[r] == record) return static_cast<long long>(r);
  for (std::size_t k = 0; k < tail_.size(); ++k)
    if (tail_[k] == record) return static_cast<long long>(count_ - 1 - k);
  if (complete_) return -1;
  // The record's key finds its entry; its row is then walked for.
  if (!read(record) || bytes_[0] == kDeletedFlag) return -1;
  buffer_->assign_stored(bytes_.data(), bytes_.size());
  std::string key;
  if (!probe_down_->evaluate_key(key)) return -1;
  if (!probe_down_->find_matching_node(key, record) || !probe_up_->find_matching_node(key, record))
    return -1;
  return row_of_entry(record, budget);
}

long long BrowseRows::jump(std::string_view text) {
  if (count_ == 0) return -1;
  if (!indexed_) {
    std::uint32_t record = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), record);
    if (error != std::errc() || end != text.data() + text.size() || record == 0) return -1;
    if (!selecting_) return std::min(record, count_) - 1;
    const auto at = std::lower_bound(selected_.begin(), selected_.end(), record);
    return at == selected_.end() ? static_cast<long long>(count_) - 1 : at - selected_.begin();
  }
  const std::string key = probe_down_->typed_key(text);
  if (selecting_) {
    // The selected rows are in key order: the first whose key is not below
    // `key`.
    std::size_t low = 0;
    std::size_t high = selected_.size();
    std::string row_key;
    while (low < high) {
      const std::size_t mid = low + (high - low) / 2;
      if (!read(selected_[mid])) return -1;
      buffer_->assign_stored(bytes_.data(), bytes_.size());
      if (!probe_down_->evaluate_key(row_key)) return -1;
      if (std::string_view(row_key) < key)
        low = mid + 1;
      else
        high = mid;
    }
    return static_cast<long long>(std::min<std::size_t>(low, selected_.size() - 1));
  }
  // The first entry whose key is not below `key`; past every key, the last.
  if (tree_failed(probe_down_->seek(key)) || probe_down_->position() == 0) return -1;
  const std::uint32_t record = probe_down_->entry_record();
  const std::string found(probe_down_->entry_key());
  if (!probe_up_->find_matching_node(found, record)) return -1;
  return row_of_entry(record);
}

// --- Filter ------------------------------------------------------------------

bool BrowseRows::set_filter(std::string_view criterion) {
  const std::string previous = filter_;
  filter_.assign(criterion);
  if (buffer_ == nullptr) return true;
  const bool had_selection = selecting_;
  std::vector<std::uint32_t> kept = std::move(selected_);
  selected_.clear();
  selecting_ = false;
  if (indexed_) {
    // The selection is made from the whole index: start the walk again.
    count_ = 0;
    refresh();
    if (!filter_.empty() && !selecting_) {
      filter_ = previous;
      refresh();
      return false;
    }
    return true;
  }
  count_ = db_.table()->record_count();
  if (filter_.empty() && !hide_deleted_) return true;
  if (select_rows()) return true;
  // Back to what was shown.
  filter_ = previous;
  selected_ = std::move(kept);
  selecting_ = had_selection;
  count_ = selecting_ ? static_cast<std::uint32_t>(selected_.size()) : db_.table()->record_count();
  return false;
}

void BrowseRows::set_hide_deleted(bool hide) {
  if (hide == hide_deleted_) return;
  hide_deleted_ = hide;
  if (!indexed_) refresh();
}

bool BrowseRows::select_rows() {
  Table* table = db_.table();
  Criterion criterion(*buffer_, db_.environment());
  if (!criterion.set(filter_)) return false;
  std::vector<std::uint32_t> rows;
  bool failed = false;
  const auto consider = [&](std::uint32_t record, const char* bytes) {
    if (bytes[0] == kDeletedFlag && (hide_deleted_ || indexed_)) return;
    if (criterion.active()) {
      buffer_->assign_stored(bytes, db_.table()->record_length());
      bool selected = false;
      if (!criterion.test(selected)) {
        failed = true;
        return;
      }
      if (!selected) return;
    }
    rows.push_back(record);
  };
  {
    KeepCurrent keep(*table);
    if (indexed_) {
      if (select_in_key_order(*forward_, *table, criterion, rows) != SelectionEnd::kDone) return false;
    } else {
      // A record that cannot be read ends the pass: the rows before it
      // are what is shown.
      TableScan scan(*table, TableScan::Which::kAll, std::size_t{kPassBlockRecords} * table->record_length());
      while (!failed && scan.next() == TableScan::Step::kRecord) consider(scan.record(), scan.stored());
    }
  }
  bytes_record_ = 0;
  if (failed) return false;
  selected_ = std::move(rows);
  selecting_ = true;
  count_ = static_cast<std::uint32_t>(selected_.size());
  // The walk moved the forward reader: the head is learnt again if the
  // filter goes.
  head_.clear();
  tail_.clear();
  return true;
}

std::size_t BrowseRows::memory_held() const {
  return (head_.capacity() + tail_.capacity() + selected_.capacity()) * sizeof(std::uint32_t) +
         bytes_.capacity() + (buffer_ ? buffer_->size() : 0);
}

}  // namespace tally
