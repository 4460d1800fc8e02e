#include "shell/browse_rows.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "db/criterion.h"
#include "db/key_order_selection.h"
#include "db/database.h"
#include "dbf/memo_file.h"
#include "dbf/field_codec.h"
#include "dbf/table.h"
#include "dbf/table_scan.h"
#include "index/index_file.h"
#include "shell/column_order.h"
#include "support/error_sink.h"
#include "support/progress.h"
#include "support/write_generation.h"

namespace tally {

namespace {

// Rows learnt beyond the one asked for: a grid asks for a screenful after
// the first row, so the walk goes on a little instead of starting again.
constexpr std::size_t kWalkAhead = 256;

// Records read per block by the passes over the table.
constexpr std::uint32_t kPassBlockRecords = 4096;

// In the background mode, the most entries a call may walk to learn a row
// (a few milliseconds); rows further from every known one wait for
// learn_step.
constexpr std::size_t kInstantWalk = 20000;
// The entries walked around a typed key's entry for a landing (a few
// screens each way; a millisecond or two).
constexpr std::size_t kLandingWalk = 2048;

// Units of a job done between two looks at the clock.
constexpr std::size_t kJobSlice = 8192;

// An index key that is one field alone: "[NAME]", any case, blanks around.
bool key_is_field(std::string_view key, std::string_view name) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!key.empty() && blank(key.front())) key.remove_prefix(1);
  while (!key.empty() && blank(key.back())) key.remove_suffix(1);
  if (key.size() != name.size() + 2 || key.front() != '[' || key.back() != ']') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(key[i + 1]) != lower(name[i])) return false;
  }
  return true;
}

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

// Work on a thread of its own (or here and now): its stop flag, its count
// of units done, and whether it has ended. Destroying it stops the work and
// waits for the thread.
class BrowseRows::Worker {
 public:
  Worker() = default;
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker() {
    stop.store(true);
    if (thread_.joinable()) thread_.join();
  }

  // Runs `work` on a thread of its own; here and now when `here` or when
  // no thread can be started.
  void start(std::function<void(Worker&)> work, bool here) {
    work_ = std::move(work);
    if (!here) {
      try {
        thread_ = std::thread([this] {
          work_(*this);
          end();
        });
        return;
      } catch (...) {  // std::system_error, std::bad_alloc: run it here.
      }
    }
    work_(*this);
    end();
  }
  // Whether the work has ended, waiting for it at most `wait`; the thread
  // is joined once it has.
  bool finished(std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!ended_ && wait.count() > 0) ended_changed_.wait_for(lock, wait, [this] { return ended_; });
      if (!ended_) return false;
    }
    if (thread_.joinable()) thread_.join();
    return true;
  }
  void wait() {
    while (!finished(std::chrono::milliseconds(100))) {
    }
  }

  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> done{0};

 private:
  void end() {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    ended_changed_.notify_all();
  }
  std::function<void(Worker&)> work_;
  std::mutex mutex_;
  std::condition_variable ended_changed_;
  bool ended_ = false;
  std::thread thread_;
};

// The whole index order learnt on a thread, through a reader of its own.
struct BrowseRows::Learner {
  std::unique_ptr<IndexFile> reader;
  std::vector<std::uint32_t> order;
  SelectionEnd end = SelectionEnd::kFailed;
  Worker worker;  // Last: stopped and joined before the rest goes.
};

BrowseRows::BrowseRows(Database& db) : db_(db) { add_background_reader(this); }

BrowseRows::~BrowseRows() {
  remove_background_reader(this);
  job_.reset();
  learner_.reset();
  close_read_fd();
}

void BrowseRows::open_read_fd() {
  close_read_fd();
  std::FILE* stream = db_.table() != nullptr ? db_.table_file().stream() : nullptr;
  if (stream == nullptr) return;
  // What the stream still holds goes to the file first, so that the
  // threads' reads see every byte the program wrote.
  if (std::fflush(stream) != 0) return;
  read_fd_ = ::dup(::fileno(stream));
}

void BrowseRows::close_read_fd() {
  if (read_fd_ >= 0) ::close(read_fd_);
  read_fd_ = -1;
}

std::unique_ptr<IndexFile> BrowseRows::open_reader() {
  auto reader = std::make_unique<IndexFile>(index_name_, index_key_, index_path_);
  if (!reader->open_index_for_reading()) return nullptr;
  return reader;
}

IndexFile* BrowseRows::followed_index() {
  if (sort_field_ >= 0 && !sort_index_path_.empty()) {
    for (const auto& index : db_.indices()) {
      if (index->path() == sort_index_path_ && index->usable() && db_.index_matches_table(*index)) return index.get();
    }
    // The index went (another definition, a failed rebuild): the sort is
    // made in memory instead.
    sort_index_path_.clear();
  }
  IndexFile* index = db_.current_index();
  return index != nullptr && index->usable() ? index : nullptr;
}

void BrowseRows::recount() {
  if (sorted_)
    count_ = static_cast<std::uint32_t>(sorted_rows_.size());
  else if (selecting_)
    count_ = static_cast<std::uint32_t>(selected_.size());
  else
    count_ = base_count_;
}

bool BrowseRows::refresh() {
  job_.reset();
  learner_.reset();
  learner_failed_ = false;
  close_read_fd();
  codec_.reset();
  generation_ = file_write_generation();
  head_.clear();
  tail_.clear();
  // In the background mode a filtered or sorted grid keeps showing its old
  // rows (stale) until the job that makes them again ends.
  const bool keep_stale = background_ && (selecting_ || sorted_);
  if (!keep_stale) {
    selected_.clear();
    selecting_ = false;
    sorted_rows_.clear();
    sorted_ = false;
  }
  complete_ = false;
  forward_.reset();
  backward_.reset();
  probe_up_.reset();
  probe_down_.reset();
  drop_landing();
  bytes_record_ = 0;
  base_count_ = 0;
  indexed_ = false;
  index_name_.clear();
  index_path_.clear();
  index_key_.clear();
  Table* table = db_.table();
  if (table == nullptr || !db_.loaded()) {
    buffer_.reset();
    selected_.clear();
    selecting_ = sorted_ = false;
    sorted_rows_.clear();
    recount();
    return false;
  }
  buffer_ = std::make_unique<RecordBuffer>(*table);
  bytes_.assign(table->record_length(), ' ');
  open_read_fd();

  bool ok = true;
  IndexFile* index = followed_index();
  // An index another program's change left behind is refused (reported),
  // never shown as the order.
  if (index != nullptr && index == db_.current_index() && !db_.current_index_matches()) {
    buffer_.reset();
    selected_.clear();
    selecting_ = sorted_ = false;
    sorted_rows_.clear();
    recount();
    return false;
  }
  if (index != nullptr) {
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
      base_count_ = tree_live_count(*forward_->tree());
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
    base_count_ = table->record_count();
    complete_ = true;
  }
  recount();
  if (!filter_.empty() || (hide_deleted_ && !indexed_)) {
    ok = select_rows() && ok;
  } else {
    selected_.clear();
    selecting_ = false;
    recount();
    if (sort_field_ >= 0 && sort_index_path_.empty()) ok = start_sort_job() && ok;
  }
  // Reading the files wrote nothing; the generation stays the refresh's.
  generation_ = file_write_generation();
  writes_ = file_write_count();
  fingerprint_ = fingerprint();
  record_count_ = table->record_count();
  start_learning();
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
    IndexFile* index = followed_index();
    const bool same_order = indexed_ ? index != nullptr && index->path() == index_path_ : index == nullptr;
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
      base_count_ = static_cast<std::uint32_t>(head_.size());
      recount();
      return;
    }
    if (!tail_.empty() && record == tail_.back()) {
      join();
      return;
    }
    head_.push_back(record);
    if (head_.size() + tail_.size() >= base_count_) join();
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
      base_count_ = static_cast<std::uint32_t>(head_.size());
      recount();
      return;
    }
    if (!head_.empty() && record == head_.back()) {
      join();
      return;
    }
    tail_.push_back(record);
    if (head_.size() + tail_.size() >= base_count_) join();
  }
}

void BrowseRows::join() {
  // Rows head_.size() .. base_count_ - 1 are tail_[base_count_ - 1 - row]; where the
  // two overlap the head's entries stand.
  const std::size_t rows = std::max<std::size_t>(base_count_, head_.size());
  head_.reserve(rows);
  for (std::size_t row = head_.size(); row < rows; ++row) {
    const std::size_t k = rows - 1 - row;
    if (k < tail_.size()) head_.push_back(tail_[k]);
  }
  tail_.clear();
  tail_.shrink_to_fit();
  complete_ = true;
  base_count_ = static_cast<std::uint32_t>(head_.size());
  recount();
}

bool BrowseRows::learn(std::uint32_t row) {
  for (int tries = 0; tries < 3 && row < base_count_; ++tries) {
    if (row < head_.size()) return true;
    if (complete_) return false;
    const std::size_t k = base_count_ - 1 - static_cast<std::size_t>(row);
    if (k < tail_.size()) return true;
    const std::size_t gap_before = row - head_.size();
    const std::size_t gap_after = k - tail_.size();
    // Left to learn_step: the window answers at once meanwhile.
    if (background_ && std::min(gap_before, gap_after) > kInstantWalk) return false;
    if (gap_before <= gap_after)
      extend_head(row + 1 + kWalkAhead);
    else
      extend_tail(k + 1 + kWalkAhead);
  }
  return false;
}

long long BrowseRows::row_of_entry(std::uint32_t record, std::size_t budget, std::vector<std::uint32_t>* before_out,
                                   std::vector<std::uint32_t>* after_out) {
  // A walk may extend the head or the tail into a landing's guessed rows.
  drop_landing();
  // Both probes stand on the entry of `record`. `up` walks towards the
  // first key, `down` towards the last, one step each in turn, until one
  // reaches an end of the index or a row already known.
  std::vector<std::uint32_t> before;  // Entries before it, nearest first.
  std::vector<std::uint32_t> after;   // Entries after it, nearest first.
  const std::uint32_t head_last = head_.empty() ? 0 : head_.back();
  const std::uint32_t tail_first = tail_.empty() ? 0 : tail_.back();
  if (record == head_last) return static_cast<long long>(head_.size()) - 1;
  if (record == tail_first) return static_cast<long long>(base_count_ - tail_.size());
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
        if (!complete_ && head_.size() + tail_.size() >= base_count_) join();
        return row;
      }
      before.push_back(r);
    }
    if (down_open) {
      const std::uint32_t r = probe_down_->get_next();
      if (r == 0 || r == tail_first) {
        const bool from_tail = r != 0;
        const long long row = static_cast<long long>(base_count_) - 1 -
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
        if (!complete_ && head_.size() + tail_.size() >= base_count_) join();
        return row < 0 ? -1 : row;
      }
      after.push_back(r);
    }
    // A damaged index could walk forever between two known rows.
    if (before.size() + after.size() > std::min<std::size_t>(base_count_, budget)) up_open = down_open = false;
  }
  if (before_out != nullptr && after_out != nullptr) {
    *before_out = std::move(before);
    *after_out = std::move(after);
  }
  return -1;
}

namespace {

// The first bytes of a key as a number, for guessing where it falls.
double key_position(std::string_view key) {
  double value = 0;
  double scale = 1;
  for (std::size_t i = 0; i < 6; ++i) {
    scale /= 256;
    value += scale * (i < key.size() ? static_cast<unsigned char>(key[i]) : 0);
  }
  return value;
}

}  // namespace

bool BrowseRows::land(std::uint32_t record, const std::string& key, std::vector<std::uint32_t>& before,
                      std::vector<std::uint32_t>& after) {
  if (learner_ == nullptr || complete_) return false;
  // The first and the last key bound the guess (a descent each).
  if (head_.empty()) extend_head(1);
  if (tail_.empty()) extend_tail(1);
  if (complete_) return false;
  // The walks met no known row: the gap between the head and the tail
  // holds the landing's rows.
  const std::size_t low = head_.size() + before.size();
  const std::size_t tail_start = base_count_ - tail_.size();
  if (tail_start < after.size() + 1 || low > tail_start - after.size() - 1) return false;
  const std::size_t high = tail_start - after.size() - 1;
  // Where the key falls between the last key of the head and the first of
  // the tail, by their first bytes.
  std::string low_key;
  std::string high_key(6, '\xff');
  if (!head_.empty() && !key_of_record(head_.back(), low_key)) return false;
  if (!tail_.empty() && !key_of_record(tail_.back(), high_key)) return false;
  const double from = key_position(low_key);
  const double to = key_position(high_key);
  const double at = key_position(key);
  const double share = to > from ? std::clamp((at - from) / (to - from), 0.0, 1.0) : 0.5;
  const std::size_t guess = low + static_cast<std::size_t>(share * static_cast<double>(high - low));
  landing_.clear();
  landing_.reserve(before.size() + 1 + after.size());
  landing_.assign(before.rbegin(), before.rend());
  landing_.push_back(record);
  landing_.insert(landing_.end(), after.begin(), after.end());
  landing_first_ = static_cast<std::uint32_t>(guess - before.size());
  return true;
}

// --- Rows --------------------------------------------------------------------

bool BrowseRows::learning() const { return indexed_ && !complete_ && forward_ != nullptr; }

void BrowseRows::start_learning() {
  if (!background_ || !learn_ahead_ || !learning() || learner_ != nullptr || learner_failed_) return;
  auto learner = std::make_unique<Learner>();
  learner->reader = open_reader();
  if (learner->reader == nullptr) {
    learner_failed_ = true;
    return;
  }
  learner_ = std::move(learner);
  Learner* l = learner_.get();
  l->worker.start([l](Worker& w) { l->end = records_in_key_order_quietly(*l->reader, l->order, w.stop, w.done); },
                  false);
}

bool BrowseRows::poll_learning(std::chrono::milliseconds wait) {
  if (learner_ == nullptr) {
    // Stopped by a command that changed nothing: again from the start.
    start_learning();
    return false;
  }
  if (!learner_->worker.finished(wait)) return false;
  const SelectionEnd end = learner_->end;
  if (end == SelectionEnd::kDone && learning()) {
    // The order from the first key, of which what the rows walked so far
    // (a head, a tail, runs around keys) are parts.
    head_ = std::move(learner_->order);
    drop_landing();
    tail_.clear();
    tail_.shrink_to_fit();
    complete_ = true;
    base_count_ = static_cast<std::uint32_t>(head_.size());
    recount();
  } else if (end == SelectionEnd::kFailed) {
    // Walked again here, where what it meets is reported; the head walked
    // here could reach a landing's guessed rows.
    learner_failed_ = true;
    drop_landing();
  }
  learner_.reset();
  return end == SelectionEnd::kDone;
}

std::size_t BrowseRows::order_read() const {
  const std::size_t walked = learnt_rows();
  if (learner_ == nullptr) return walked;
  return std::max<std::size_t>(walked, learner_->worker.done.load(std::memory_order_relaxed));
}

bool BrowseRows::learn_step(std::size_t entries) {
  if (!learning()) return false;
  if (learner_ != nullptr || (learn_ahead_ && background_ && !learner_failed_)) {
    poll_learning();
    if (learner_ != nullptr) return learning();
  }
  if (!learning()) return false;
  extend_head(head_.size() + entries);
  // A walk that failed ends the learning: what is known stays known.
  if (!complete_ && forward_->walk_failed()) {
    complete_ = true;
    base_count_ = static_cast<std::uint32_t>(head_.size());
    tail_.clear();
    recount();
  }
  return learning();
}

bool BrowseRows::learn_all(ProgressTask* progress) {
  if (!learning()) return true;
  if (learner_ != nullptr) {
    learner_->worker.wait();
    poll_learning();
    if (!learning()) return true;
  }
  std::vector<std::uint32_t> order;
  const SelectionEnd end = records_in_key_order(*forward_, order, progress);
  if (end == SelectionEnd::kCancelled) return false;
  // The walk hands out the order from the first key; a failed one, its
  // first rows, of which the head already learnt may be the longer.
  if (order.size() > head_.size() || end == SelectionEnd::kDone) head_ = std::move(order);
  tail_.clear();
  complete_ = true;
  base_count_ = static_cast<std::uint32_t>(head_.size());
  recount();
  return true;
}

bool BrowseRows::row_known(std::uint32_t row) const {
  if (row >= count_) return false;
  if (sorted_ || selecting_ || !indexed_) return true;
  const std::uint32_t r = flip(row);
  return r < head_.size() || base_count_ - 1 - static_cast<std::size_t>(r) < tail_.size() || in_landing(r);
}

std::uint32_t BrowseRows::record_in_order(std::uint32_t row) {
  if (row >= count_) return 0;
  if (sorted_) return sorted_rows_[row];
  if (selecting_) return selected_[row];
  if (!indexed_) return row + 1;
  if (in_landing(row)) return landing_[row - landing_first_];
  // No walk while a landing stands: it could reach the guessed rows.
  if (!landing_.empty() && row >= head_.size() && base_count_ - 1 - static_cast<std::size_t>(row) >= tail_.size())
    return 0;
  if (!learn(row)) return 0;
  if (row < head_.size()) return head_[row];
  const std::size_t k = base_count_ - 1 - static_cast<std::size_t>(row);
  return k < tail_.size() ? tail_[k] : 0;
}

std::uint32_t BrowseRows::record_at(std::uint32_t row) {
  if (row >= count_) return 0;
  return record_in_order(flip(row));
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

bool BrowseRows::key_of_record(std::uint32_t record, std::string& key) {
  if (!read(record)) return false;
  buffer_->assign_stored(bytes_.data(), bytes_.size());
  return probe_down_->evaluate_key(key);
}

template <typename RowOf>
long long BrowseRows::first_not_below(std::size_t count, RowOf row_of, const std::string& key, bool& failed) {
  std::size_t low = 0;
  std::size_t high = count;
  std::string row_key;
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (!key_of_record(row_of(mid), row_key)) {
      failed = true;
      return -1;
    }
    if (std::string_view(row_key) < key)
      low = mid + 1;
    else
      high = mid;
  }
  return static_cast<long long>(low);
}

long long BrowseRows::row_in_order_of_record(std::uint32_t record, std::size_t budget) {
  if (sorted_) {
    const auto at = std::find(sorted_rows_.begin(), sorted_rows_.end(), record);
    return at == sorted_rows_.end() ? -1 : at - sorted_rows_.begin();
  }
  if (selecting_) {
    const auto at = std::find(selected_.begin(), selected_.end(), record);
    return at == selected_.end() ? -1 : at - selected_.begin();
  }
  if (!indexed_) return record <= base_count_ ? static_cast<long long>(record) - 1 : -1;
  // The record's key finds where its run of equal keys starts among the
  // known rows (a descent of their order); its row is then at or after it.
  std::string key;
  if (!read(record) || bytes_[0] == kDeletedFlag || !key_of_record(record, key)) return -1;
  bool failed = false;
  const long long in_head = first_not_below(head_.size(), [this](std::size_t i) { return head_[i]; }, key, failed);
  if (failed) return -1;
  for (std::size_t r = static_cast<std::size_t>(in_head); r < head_.size(); ++r) {
    if (head_[r] == record) return static_cast<long long>(r);
    std::string other;
    if (!key_of_record(head_[r], other) || other != key) break;
  }
  if (!tail_.empty()) {
    // The tail's rows in order: tail_[tail_.size() - 1 - i] for row
    // base_count_ - tail_.size() + i.
    const std::size_t n = tail_.size();
    const long long in_tail = first_not_below(n, [this, n](std::size_t i) { return tail_[n - 1 - i]; }, key, failed);
    if (failed) return -1;
    for (std::size_t i = static_cast<std::size_t>(in_tail); i < n; ++i) {
      if (tail_[n - 1 - i] == record) return static_cast<long long>(base_count_ - n + i);
      std::string other;
      if (!key_of_record(tail_[n - 1 - i], other) || other != key) break;
    }
  }
  if (complete_) return -1;
  if (!landing_.empty()) {
    const auto at = std::find(landing_.begin(), landing_.end(), record);
    if (at != landing_.end()) return landing_first_ + (at - landing_.begin());
  }
  // Neither end knows it: its entry, then the walk to a known row.
  if (!probe_down_->find_matching_node(key, record) || !probe_up_->find_matching_node(key, record)) return -1;
  return row_of_entry(record, background_ ? std::min(budget, kInstantWalk) : budget);
}

long long BrowseRows::row_of_record(std::uint32_t record, std::size_t budget) {
  if (record == 0 || db_.table() == nullptr || buffer_ == nullptr) return -1;
  return flip_row(row_in_order_of_record(record, budget));
}

long long BrowseRows::jump_in_order(std::string_view text) {
  if (sorted_) {
    Table& table = *db_.table();
    shown_width(sort_field_);
    const std::size_t at = ColumnOrder::lower_bound(table, *codec_, sort_field_, sorted_rows_, text,
                                                    [this](std::uint32_t r) { return read(r) ? bytes_.data() : nullptr; });
    return static_cast<long long>(std::min<std::size_t>(at, sorted_rows_.size() - 1));
  }
  if (!indexed_) {
    std::uint32_t record = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), record);
    if (error != std::errc() || end != text.data() + text.size() || record == 0) return -1;
    if (!selecting_) return std::min(record, base_count_) - 1;
    const auto at = std::lower_bound(selected_.begin(), selected_.end(), record);
    return at == selected_.end() ? static_cast<long long>(count_) - 1 : at - selected_.begin();
  }
  const std::string key = probe_down_->typed_key(text);
  bool failed = false;
  if (selecting_) {
    // The selected rows are in key order: the first whose key is not below
    // `key`.
    const long long low = first_not_below(selected_.size(), [this](std::size_t i) { return selected_[i]; }, key, failed);
    if (failed) return -1;
    return std::min<long long>(low, static_cast<long long>(selected_.size()) - 1);
  }
  // Among the known rows first: a descent of the head, then of the tail.
  const long long in_head = first_not_below(head_.size(), [this](std::size_t i) { return head_[i]; }, key, failed);
  if (failed) return -1;
  if (in_head < static_cast<long long>(head_.size())) return in_head;
  if (complete_) return static_cast<long long>(base_count_) - 1;
  const std::size_t n = tail_.size();
  if (n > 0) {
    std::string first_tail_key;
    if (!key_of_record(tail_[n - 1], first_tail_key)) return -1;
    if (std::string_view(first_tail_key) < key) {
      const long long in_tail =
          first_not_below(n, [this, n](std::size_t i) { return tail_[n - 1 - i]; }, key, failed);
      if (failed) return -1;
      return static_cast<long long>(base_count_ - n) + std::min<long long>(in_tail, static_cast<long long>(n) - 1);
    }
  }
  // Among a landing's rows, when the key falls inside them.
  if (!landing_.empty() && !complete_) {
    std::string first_key;
    std::string last_key;
    if (key_of_record(landing_.front(), first_key) && std::string_view(first_key) < key &&
        key_of_record(landing_.back(), last_key) && !(std::string_view(last_key) < key)) {
      const long long in_landing =
          first_not_below(landing_.size(), [this](std::size_t i) { return landing_[i]; }, key, failed);
      if (!failed) return landing_first_ + in_landing;
    }
  }
  // Between the head and the tail: one descent of the index finds the
  // entry, and its row is walked for from the nearer known one.
  if (tree_failed(probe_down_->seek(key)) || probe_down_->position() == 0) return -1;
  const std::uint32_t record = probe_down_->entry_record();
  const std::string found(probe_down_->entry_key());
  if (!probe_up_->find_matching_node(found, record)) return -1;
  std::vector<std::uint32_t> before;
  std::vector<std::uint32_t> after;
  // While the learning thread works the head and the tail are short: a
  // short walk, enough for the landing's screens.
  const std::size_t budget = !background_ ? SIZE_MAX : learner_ != nullptr ? kLandingWalk : kInstantWalk;
  const long long row = row_of_entry(record, budget, &before, &after);
  if (row >= 0 || !background_) return row;
  // Too far from every known row: the rows around the entry at once, their
  // row numbers settled when the learning thread ends.
  if (land(record, found, before, after)) return static_cast<long long>(landing_first_ + before.size());
  return kNotYet;
}

bool BrowseRows::jump_learnt(std::string_view text) {
  if (!indexed_ || complete_ || sorted_ || selecting_ || buffer_ == nullptr) return true;
  const std::string key = probe_down_->typed_key(text);
  std::string known;
  if (!head_.empty() && key_of_record(head_.back(), known) && !(std::string_view(known) < key)) return true;
  return !tail_.empty() && key_of_record(tail_.back(), known) && std::string_view(known) < key;
}

long long BrowseRows::jump(std::string_view text) {
  if (count_ == 0 || buffer_ == nullptr) return -1;
  const long long row = jump_in_order(text);
  return row == kNotYet ? row : flip_row(row);
}

// --- Filter and sort ---------------------------------------------------------

// A job's work: in index order, learning the order first; then one pass
// over the table testing the criterion (on every core, on a thread of its
// own, when the criterion reads only its record: kMarks, then kMarksRead
// here; else here in slices: kScan) and, in index order, picking the
// selected records in key order (kPick); then, when sorting in memory,
// the sort on a thread of its own (kSort).
struct BrowseRows::Job {
  enum class Phase { kLearn, kScan, kMarks, kMarksRead, kPick, kSort };
  Phase phase = Phase::kScan;
  bool filter = false;        // Makes the selected rows anew.
  bool then_sort = false;     // Sorts them in memory afterwards.
  std::string criterion_text;
  std::unique_ptr<RecordBuffer> buffer;
  std::unique_ptr<Criterion> criterion;
  std::unique_ptr<TableScan> scan;
  std::unique_ptr<ProgressTask> task;
  std::string_view what;
  std::uint64_t done = 0;
  std::uint64_t total = 1;
  std::vector<bool> chosen;  // Index order, kScan: by record number, selected.
  std::size_t picked = 0;    // Rows of head_ looked at by kPick.
  std::vector<std::uint32_t> found;
  std::uint64_t matched = 0;
  bool selecting = false;    // The rows found are a selection.
  // kMarks: the criterion's copies, and what they say of each record.
  std::unique_ptr<CriterionMarks> marker;
  std::vector<char> marks;
  std::uint32_t marks_read = 0;   // kMarksRead: records looked at.
  std::uint32_t marks_end = 0;    // The first record that could not be read.
  // kSort.
  std::unique_ptr<RecordCodec> codec;
  std::vector<char> member;  // By record number: a row to sort.
  std::vector<std::uint32_t> sorted;
  bool sort_ok = false;
  bool marks_ok = false;
  bool no_threads = false;  // The criterion is tested here (kScan).
  std::unique_ptr<Worker> worker;  // Last: stopped before the rest goes.

  void begin(Phase p, std::string_view name, std::uint64_t units) {
    phase = p;
    what = name;
    done = 0;
    total = std::max<std::uint64_t>(units, 1);
    task.reset();
    task = std::make_unique<ProgressTask>(name, total);
  }
};

bool BrowseRows::start_job(bool filter, std::string_view criterion) {
  Table* table = db_.table();
  auto job = std::make_unique<Job>();
  job->filter = filter;
  job->criterion_text.assign(criterion);
  job->buffer = std::make_unique<RecordBuffer>(*table);
  job->criterion = std::make_unique<Criterion>(*job->buffer, db_.environment());
  if (!job->criterion->set(criterion)) return false;
  job->then_sort = sort_field_ >= 0 && sort_index_path_.empty();
  job_ = std::move(job);
  Job& j = *job_;
  if (!filter) {
    j.begin(Job::Phase::kSort, "Sorting", std::uint64_t{table->record_count()} * 2);
  } else if (indexed_ && !complete_) {
    j.begin(Job::Phase::kLearn, "Reading the index order", base_count_);
  } else {
    j.begin(Job::Phase::kScan, "Filtering", table->record_count());
  }
  if (background_) return true;
  JobEnd end = JobEnd::kRunning;
  while ((end = run_job(std::chrono::hours(1))) == JobEnd::kRunning) {
  }
  return end == JobEnd::kDone;
}

bool BrowseRows::start_sort_job() { return start_job(false, ""); }

bool BrowseRows::select_rows() { return start_job(true, filter_); }

namespace {

// How long run_job waits for a thread's work before it answers: a window
// polls again at once, so this is the most a key waits meanwhile.
constexpr std::chrono::milliseconds kThreadWait{2};

std::chrono::milliseconds wait_until(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return std::clamp(left, std::chrono::milliseconds(0), kThreadWait);
}

}  // namespace

bool BrowseRows::run_marks(Job& j, std::chrono::steady_clock::time_point deadline) {
  Table& table = *db_.table();
  if (j.worker == nullptr) {
    j.marks.assign(std::size_t{table.record_count()} + 1, 0);
    j.worker = std::make_unique<Worker>();
    CriterionMarks* marker = j.marker.get();
    std::vector<char>* marks = &j.marks;
    // Deleted records are rows in record order unless hidden: tested too.
    const bool skip_deleted = hide_deleted_ || indexed_;
    bool* ok = &j.marks_ok;
    j.marks_ok = false;
    j.worker->start(
        [marker, marks, skip_deleted, ok](Worker& w) { *ok = marker->mark(*marks, skip_deleted, w.stop, w.done); },
        !background_);
  }
  const bool ended = j.worker->finished(background_ ? wait_until(deadline) : std::chrono::hours(1));
  j.done = std::min<std::uint64_t>(j.worker->done.load(std::memory_order_relaxed), j.total);
  j.matched = j.marker->found();
  if (!ended) return false;
  j.worker.reset();
  if (!j.marks_ok) {
    // The copies did not fit the cores now: tested here instead.
    j.marker.reset();
    j.marks.clear();
    j.no_threads = true;
    j.phase = Job::Phase::kScan;
  }
  return j.marks_ok;
}

bool BrowseRows::run_sort(Job& j, std::chrono::steady_clock::time_point deadline) {
  Table& table = *db_.table();
  if (j.worker == nullptr) {
    j.codec = std::make_unique<RecordCodec>(table);
    // The rows to sort: the selection, else the order's rows (the live
    // records in index order; all, or the live ones when hiding the
    // deleted, in record order).
    j.member.clear();
    if (selecting_) {
      j.member.assign(std::size_t{table.record_count()} + 1, 0);
      for (std::uint32_t r : selected_)
        if (r < j.member.size()) j.member[r] = 1;
    }
    j.worker = std::make_unique<Worker>();
    j.sort_ok = false;
    const bool skip_deleted = indexed_ || hide_deleted_;
    const std::vector<char>* member = selecting_ ? &j.member : nullptr;
    const RecordPass pass(table, read_fd_);
    Job* job = &j;
    const Table* t = &table;
    const int field = sort_field_;
    j.worker->start(
        [job, t, field, pass, member, skip_deleted](Worker& w) {
          const auto wanted = [member, skip_deleted](std::uint32_t record, const char* stored) {
            if (member != nullptr) return record < member->size() && (*member)[record] != 0;
            return !(skip_deleted && stored[0] == kDeletedFlag);
          };
          job->sort_ok = ColumnOrder::build(*t, *job->codec, field, pass, wanted, w.stop, w.done, job->sorted);
        },
        !background_);
  }
  const bool ended = j.worker->finished(background_ ? wait_until(deadline) : std::chrono::hours(1));
  j.done = std::min<std::uint64_t>(j.worker->done.load(std::memory_order_relaxed), j.total - 1);
  if (!ended) return false;
  j.worker.reset();
  return true;
}

BrowseRows::JobEnd BrowseRows::run_job(std::chrono::milliseconds budget) {
  if (job_ == nullptr) return JobEnd::kDone;
  Job& j = *job_;
  Table* table = db_.table();
  if (table == nullptr || buffer_ == nullptr) {
    job_.reset();
    return JobEnd::kFailed;
  }
  const auto deadline = std::chrono::steady_clock::now() + budget;
  const auto stop = [this](JobEnd end) {
    job_.reset();
    bytes_record_ = 0;
    return end;
  };
  KeepCurrent keep(*table);
  while (std::chrono::steady_clock::now() < deadline) {
    switch (j.phase) {
      case Job::Phase::kLearn: {
        if (learner_ != nullptr || (learn_ahead_ && background_ && !learner_failed_)) {
          // The learning thread's order, once it has it.
          poll_learning(wait_until(deadline));
          if (learner_ != nullptr) j.done = std::min<std::uint64_t>(learner_->worker.done.load(), j.total);
        } else if (!learn_all(j.task.get())) {
          // The whole key order at once, the index walked on every core.
          return stop(JobEnd::kCancelled);
        } else {
          j.done = std::min<std::uint64_t>(head_.size(), j.total);
        }
        if (!j.task->step(j.done)) return stop(JobEnd::kCancelled);
        if (!learning()) {
          j.begin(Job::Phase::kScan, "Filtering", table->record_count());
        } else if (learner_ != nullptr) {
          return JobEnd::kRunning;
        }
        break;
      }
      case Job::Phase::kScan: {
        if (j.scan == nullptr && j.marker == nullptr) {
          j.selecting = j.criterion->active() || (hide_deleted_ && !indexed_);
          // Tested on every core when the criterion reads only its record.
          if (!j.no_threads && read_fd_ >= 0 && criterion_runs_anywhere(*j.criterion)) {
            auto marker = std::make_unique<CriterionMarks>(*table, *j.criterion, read_fd_);
            if (marker->ready()) {
              j.marker = std::move(marker);
              j.phase = Job::Phase::kMarks;
              break;
            }
          }
          j.scan = std::make_unique<TableScan>(*table, TableScan::Which::kAll,
                                               std::size_t{kPassBlockRecords} * table->record_length());
          if (indexed_) j.chosen.assign(std::size_t{table->record_count()} + 1, false);
        }
        bool ended = false;
        for (std::size_t n = 0; n < kJobSlice; ++n) {
          const TableScan::Step step = j.scan->next();
          // A record that cannot be read ends the pass: the rows before it
          // are what is shown.
          if (step != TableScan::Step::kRecord) {
            ended = true;
            break;
          }
          const char* stored = j.scan->stored();
          const std::uint32_t record = j.scan->record();
          if (stored[0] == kDeletedFlag && (hide_deleted_ || indexed_)) continue;
          if (j.criterion->active()) {
            j.buffer->assign_stored(stored, table->record_length());
            bool selected = false;
            if (!j.criterion->test(selected)) return stop(JobEnd::kFailed);
            if (!selected) continue;
          }
          ++j.matched;
          if (indexed_) {
            if (record < j.chosen.size()) j.chosen[record] = true;
          } else {
            j.found.push_back(record);
          }
        }
        j.done = j.scan->record();
        if (!j.task->step(std::min(j.done, j.total))) return stop(JobEnd::kCancelled);
        if (ended) {
          j.scan.reset();
          if (indexed_) {
            j.begin(Job::Phase::kPick, "Filtering", head_.size());
          } else if (!finish_job()) {
            return stop(JobEnd::kFailed);
          } else if (job_ == nullptr) {
            return JobEnd::kDone;
          }
        }
        break;
      }
      case Job::Phase::kMarks: {
        const bool marked = run_marks(j, deadline);
        if (!j.task->step(j.done)) return stop(JobEnd::kCancelled);
        if (!marked) {
          if (j.worker != nullptr) return JobEnd::kRunning;
          break;  // Started again, or tested here from now on.
        }
        j.marker.reset();
        j.marks_read = 1;
        j.marks_end = table->record_count() + 1;
        j.phase = Job::Phase::kMarksRead;
        break;
      }
      case Job::Phase::kMarksRead: {
        // What the threads could not say is said here: a record whose
        // test made a report is tested again (the report made as usual), and
        // the first record that could not be read ends the pass.
        const std::uint32_t end = std::min<std::uint32_t>(
            j.marks_end, static_cast<std::uint32_t>(std::min<std::uint64_t>(j.marks_read + kJobSlice * 64, j.marks_end)));
        for (; j.marks_read < end; ++j.marks_read) {
          const std::uint32_t record = j.marks_read;
          char& mark = j.marks[record];
          if (mark == kMarkAskAgain) {
            if (table->read_raw_records(record, 1, bytes_.data()) != 1) {
              mark = kMarkUnread;
            } else {
              bytes_record_ = 0;
              j.buffer->assign_stored(bytes_.data(), table->record_length());
              bool selected = false;
              if (!j.criterion->test(selected)) return stop(JobEnd::kFailed);
              mark = selected ? kMarkSelected : kMarkPassed;
              if (selected) ++j.matched;
            }
          }
          if (mark == kMarkUnread) {
            j.marks_end = record;
            break;
          }
          if (mark == kMarkSelected && !indexed_) j.found.push_back(record);
        }
        bytes_record_ = 0;
        if (j.marks_read >= j.marks_end) {
          j.matched = 0;
          if (indexed_) {
            j.begin(Job::Phase::kPick, "Filtering", head_.size());
          } else {
            j.matched = j.found.size();
            if (!finish_job()) return stop(JobEnd::kFailed);
            if (job_ == nullptr) return JobEnd::kDone;
          }
        }
        break;
      }
      case Job::Phase::kPick: {
        const std::size_t end = std::min(head_.size(), j.picked + kJobSlice * 16);
        for (; j.picked < end; ++j.picked) {
          const std::uint32_t record = head_[j.picked];
          const bool chosen = j.marks.empty() ? record < j.chosen.size() && j.chosen[record]
                                              : record < j.marks_end && j.marks[record] == kMarkSelected;
          if (chosen) j.found.push_back(record);
        }
        j.done = j.picked;
        if (!j.marks.empty()) j.matched = j.found.size();
        if (!j.task->step(j.done)) return stop(JobEnd::kCancelled);
        if (j.picked == head_.size()) {
          j.chosen.clear();
          j.marks.clear();
          j.marks.shrink_to_fit();
          if (!finish_job()) return stop(JobEnd::kFailed);
          if (job_ == nullptr) return JobEnd::kDone;
        }
        break;
      }
      case Job::Phase::kSort: {
        if (!ColumnOrder::sortable(*table, sort_field_)) return stop(JobEnd::kFailed);
        if (read_fd_ < 0) {
          // No descriptor of its own for the threads (none left).
          report_code(kOutOfMemory);
          return stop(JobEnd::kFailed);
        }
        const bool sorted = run_sort(j, deadline);
        if (!j.task->step(j.done)) return stop(JobEnd::kCancelled);
        if (!sorted) {
          if (j.worker != nullptr) return JobEnd::kRunning;
          break;
        }
        if (!j.sort_ok) {
          report_code(kOutOfMemory);
          return stop(JobEnd::kFailed);
        }
        sorted_rows_ = std::move(j.sorted);
        sorted_ = true;
        recount();
        return stop(JobEnd::kDone);
      }
    }
  }
  return JobEnd::kRunning;
}

bool BrowseRows::finish_job() {
  // The filter's rows are the rows now; a sort in memory follows.
  Job& j = *job_;
  selected_ = std::move(j.found);
  selecting_ = j.selecting;
  if (!selecting_) selected_.clear();
  filter_ = j.criterion_text;
  sorted_ = false;
  sorted_rows_.clear();
  recount();
  if (!j.then_sort) {
    job_.reset();
    bytes_record_ = 0;
    return true;
  }
  j.codec.reset();
  j.begin(Job::Phase::kSort, "Sorting", std::uint64_t{db_.table()->record_count()} * 2);
  return true;
}

bool BrowseRows::threads_reading() const {
  return learner_ != nullptr || (job_ != nullptr && job_->worker != nullptr);
}

void BrowseRows::stop_reading() {
  // Started again when next polled (start_learning, run_job).
  learner_.reset();
  if (job_ != nullptr && job_->worker != nullptr) job_->worker.reset();
}

void BrowseRows::cancel_job() { job_.reset(); }

std::string_view BrowseRows::job_what() const { return job_ ? job_->what : std::string_view(); }
std::uint64_t BrowseRows::job_done() const { return job_ ? job_->done : 0; }
std::uint64_t BrowseRows::job_total() const { return job_ ? job_->total : 0; }
std::uint64_t BrowseRows::job_found() const { return job_ ? job_->matched : 0; }
const std::string& BrowseRows::pending_filter() const {
  return job_ && job_->filter ? job_->criterion_text : filter_;
}

bool BrowseRows::set_filter(std::string_view criterion) {
  if (buffer_ == nullptr) {
    filter_.assign(criterion);
    return true;
  }
  {
    // A criterion that does not parse leaves the rows as they are.
    Criterion check(*buffer_, db_.environment());
    if (!check.set(criterion)) return false;
  }
  job_.reset();
  if (criterion.empty() && !(hide_deleted_ && !indexed_)) {
    filter_.clear();
    selected_.clear();
    selecting_ = false;
    sorted_ = false;
    sorted_rows_.clear();
    recount();
    // A sort in memory is made again over every row.
    if (sort_field_ >= 0 && sort_index_path_.empty()) return start_sort_job();
    return true;
  }
  return start_job(true, criterion);
}

void BrowseRows::set_hide_deleted(bool hide) {
  if (hide == hide_deleted_) return;
  hide_deleted_ = hide;
  if (!indexed_) refresh();
}

bool BrowseRows::set_sort(int field, bool descending) {
  Table* table = db_.table();
  if (table == nullptr || buffer_ == nullptr) return false;
  if (field >= 0 && !ColumnOrder::sortable(*table, field)) return false;
  if (field == sort_field_ && descending == descending_) return true;
  if (field == sort_field_ && field >= 0 && (sorted_ || !sort_index_path_.empty()) && job_ == nullptr) {
    // The same rows from the other end.
    descending_ = descending;
    return true;
  }
  job_.reset();
  descending_ = field >= 0 && descending;
  sort_field_ = field;
  sort_index_path_.clear();
  sorted_ = false;
  sorted_rows_.clear();
  if (field >= 0) {
    const FieldDesc& desc = table->field(field);
    // An index on the field alone orders its bytes as the memory order
    // does, for texts and dates (numbers' texts do not sort as numbers).
    if (desc.type() == 'C' || desc.type() == 'D') {
      for (const auto& index : db_.indices()) {
        if (index->usable() && key_is_field(index->key_text(), desc.name()) && db_.index_matches_table(*index)) {
          sort_index_path_ = index->path();
          break;
        }
      }
    }
  }
  const std::string followed = indexed_ ? index_path_ : std::string();
  IndexFile* next = followed_index();
  const std::string next_path = next != nullptr ? next->path() : std::string();
  // Another index to follow: the rows anew. The same one: its learnt order
  // and the filter's rows stay, and a sort in memory is made over them.
  if (next_path != followed) return refresh();
  recount();
  if (field >= 0 && sort_index_path_.empty()) return start_sort_job();
  return true;
}

bool BrowseRows::click_header(int field) {
  if (field != sort_field_) return set_sort(field, false);
  if (!descending_) return set_sort(field, true);
  return set_sort(-1, false);
}

// --- Copy --------------------------------------------------------------------

std::string BrowseRows::copy_text(const std::vector<std::uint32_t>& rows, const std::vector<int>& fields,
                                  const std::vector<std::string>& headers) {
  std::string out = "Record";
  const auto clean = [](std::string_view value, std::string& to) {
    for (char c : value) to.push_back(c == '\t' || c == '\r' || c == '\n' ? ' ' : c);
  };
  for (const std::string& header : headers) {
    out.push_back('\t');
    clean(header, out);
  }
  out.push_back('\n');
  Table* table = db_.table();
  for (std::uint32_t row : rows) {
    const std::uint32_t record = record_at(row);
    if (record == 0) continue;
    if (is_deleted(row)) out.push_back('*');
    out += std::to_string(record);
    for (int field : fields) {
      out.push_back('\t');
      std::string shown = field_shown(row, field);
      std::string date;
      if (table != nullptr && field >= 0 && field < table->field_count() && table->field(field).type() == 'D' &&
          shown_date(shown, date))
        shown = date;
      // Numbers without the blanks that align them.
      const std::size_t start = shown.find_first_not_of(' ');
      clean(start == std::string::npos ? std::string_view() : std::string_view(shown).substr(start), out);
    }
    out.push_back('\n');
  }
  return out;
}

bool BrowseRows::shown_date(std::string_view bytes, std::string& out) {
  if (bytes.size() != 8) return false;
  for (char c : bytes)
    if (c < '0' || c > '9') return false;
  out.assign(bytes.substr(6, 2)).append("/").append(bytes.substr(4, 2)).append("/").append(bytes.substr(0, 4));
  return true;
}

std::size_t BrowseRows::memory_held() const {
  return (head_.capacity() + tail_.capacity() + selected_.capacity() + sorted_rows_.capacity()) *
             sizeof(std::uint32_t) +
         bytes_.capacity() + (buffer_ ? buffer_->size() : 0);
}

}  // namespace tally
