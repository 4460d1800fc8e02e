// BrowseRows: the loaded table as the rows of a browse grid, in the order of
// the current index (record order without one), read on demand.
//
// A grid asks for a few dozen rows at a time, anywhere in a table of ten
// million records; nothing is read until a row is asked for, and nothing is
// read twice while the files stay unchanged.
//
//   - Record order, every record: row r is record r + 1. Deleted records
//     are rows too (is_deleted() tells them), unless hide_deleted is on.
//   - Index order: row r is the entry of rank r among the index's live
//     entries (deleted records have none). The number of rows is the
//     index's live count, known without a walk; the record numbers of the
//     rows are learnt by walking from either end (a head from the first key
//     forward and a tail from the last key backward), so the first and the
//     last rows come at once and a row in the middle costs the walk to the
//     nearer known end, once.
//   - With a filter (a selection criterion) or with deleted records hidden
//     in record order, the rows are the selected records in the same order,
//     found by one pass over the table when the filter is set.
//
// The rows own their index handles (opened for reading only, so they never
// write a superblock back) and a record buffer of their own: browsing never
// moves the database's current record, its index positions or its record
// buffer. When a command writes to the files (file_write_generation()
// changes), refresh() starts again from the database's current state.
//
// Sorted by a column (set_sort): through an index whose key is that field
// alone (a C or D field), whose order the rows then follow; else through an
// order of the rows built in memory (shell/column_order.h). Descending
// shows the same rows from the other end.
//
// Long work beside the window. A window must answer every key at once, on
// ten million records too, so in the background mode (set_background)
// nothing walks or reads the whole table inside a call: the index order is
// learnt on a thread of its own from the refresh on (set_learn_ahead; else
// by learn_step), a row not learnt yet reads as record 0 until then, and a
// filter or an in-memory sort is a job that run_job advances, its long
// phases on a thread of their own using every core (the index order walked,
// the criterion tested, the sort made) while run_job only looks at their
// progress. While a job runs the rows shown are the old ones (stale: a
// window greys them and lets nothing act on them); when it ends they are
// the new ones at once. A job reports its progress through a ProgressTask
// made on the display installed when the job's phase starts
// (support/progress.h), and stops, the rows as they were, when step()
// answers false (Cancel). Without the background mode every call finishes
// its work before it returns (the same work, on every core).
//
// The threads read through handles of their own: an index reader of their
// own, a descriptor of the table file of their own (pread), their own
// record buffers and copies of the criterion; they never touch the
// database's current record, buffers, positions or streams, and report
// nothing. A criterion that reads beyond its record (a lookup, a variable,
// a memo field) is tested on the window's thread in slices instead. Every
// write and every command stops and joins them first
// (support/background_readers.h); the work they stopped starts again from
// the beginning of its phase at the next run_job or poll, unless a refresh
// made it anew. The results never depend on the number of cores.
//
// Failures (an index that cannot be opened, a criterion that does not parse)
// are reported through the ErrorSink where they happen.
#ifndef TALLY_SHELL_BROWSE_ROWS_H_
#define TALLY_SHELL_BROWSE_ROWS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/background_readers.h"

namespace tally {

class ColumnOrder;
class Criterion;
class Database;
class FieldDesc;
class ProgressTask;
class TableScan;
class RecordCodec;
class Table;
class IndexFile;
class RecordBuffer;

class BrowseRows : private BackgroundReader {
 public:
  // Rows over `db`, which must outlive them and stay loaded; refresh()
  // must be called before the first use and after every load.
  explicit BrowseRows(Database& db);
  BrowseRows(const BrowseRows&) = delete;
  BrowseRows& operator=(const BrowseRows&) = delete;
  ~BrowseRows() override;

  // Starts again from the database's table and current index, keeping the
  // filter and the hide_deleted setting (the filter is applied again).
  // False when the database has no table, or when the index cannot be
  // opened for reading (reported; the rows are then in record order).
  bool refresh();
  // refresh() when the files may have changed since the last one: the
  // program wrote to its files (or forgot what it had read of them, as
  // every command does) and the table's or the index's size or time of
  // last change differs; true when it did. A command that only read the
  // files thus keeps the rows, and a filter over millions of records is
  // not run again after it.
  bool refresh_if_changed();

  std::uint32_t row_count() const { return count_; }
  // Are the rows in key order (a usable current index)?
  bool indexed() const { return indexed_; }
  // The file name of the index the rows follow; empty in record order.
  const std::string& index_name() const { return index_name_; }

  // The record number of `row`, or 0 beyond the rows (or when the index
  // ends before its live count says).
  std::uint32_t record_at(std::uint32_t row);
  // The stored bytes of the record of `row` (flag byte, then the data:
  // record_length bytes), or nullptr when it cannot be read. Valid until
  // the next call of any member.
  const char* record_bytes(std::uint32_t row);
  // The record of `row` is marked deleted.
  bool is_deleted(std::uint32_t row);
  // The text of field `field` (table field number) of `row`, bytes as
  // stored; empty when the row cannot be read.
  std::string_view field_text(std::uint32_t row, int field);
  // A memo field's shown text is the first line of its memo (at most
  // kMemoLineShown bytes), or "(memo unavailable)"; its column is at least
  // kMemoColumnWidth wide.
  static constexpr std::size_t kMemoLineShown = 255;
  static constexpr int kMemoColumnWidth = 40;
  // Field `field` of `row` as its codec shows it (dbf/field_codec.h), in
  // the table's bytes, trailing blanks cut; empty when the row cannot be
  // read. Empty markers are blank; binary types show "(binary)".
  std::string field_shown(std::uint32_t row, int field);
  // How many characters field_shown gives for `field`.
  int shown_width(int field);

  // The row that shows `record`, or -1 when no row does (deleted in index
  // order, hidden, not selected by the filter). In index order finding it
  // may walk the index; with a `budget`, a row more than that many entries
  // from every known row is given up (-1), so that a window opening on a
  // huge table opens at once.
  long long row_of_record(std::uint32_t record, std::size_t budget = SIZE_MAX);
  // In index order the row of the first key that starts with the typed
  // `text`, compared as the index compares its keys (IndexFile::typed_key),
  // or else of the next higher key, or the last row when every key is
  // below it; in record order `text` is a record
  // number and the answer the row of that record, or of the nearest shown
  // record after it. -1 when there is no such row.
  long long jump(std::string_view text);

  // Shows only the records that `criterion` selects (the empty text shows
  // every record). A criterion that does not parse is reported and leaves
  // the previous filter in place; false then.
  bool set_filter(std::string_view criterion);
  const std::string& filter() const { return filter_; }
  // In record order: leave the deleted records out. In index order they
  // have no rows anyway.
  void set_hide_deleted(bool hide);
  bool hide_deleted() const { return hide_deleted_; }

  // Bytes held for the rows' record numbers and read records: what the
  // grid costs in memory beside the widgets.
  std::size_t memory_held() const;

  // --- Background work ---------------------------------------------------
  // jump() answers kNotYet in the background mode when the row of the
  // typed key is not learnt yet: ask again after more learn_step(). While
  // a learning thread works it lands at once instead: the rows around the
  // key's entry, walked from it by one descent, stand at a row number
  // guessed from the keys (row_guessed() says which), until the thread's
  // order settles the real one (poll_learning; row_of_record then finds
  // the record's row).
  static constexpr long long kNotYet = -2;
  // With `on`, no call walks the index or reads the table beyond a short
  // budget; the work is left to learn_step() and run_job().
  void set_background(bool on) { background_ = on; }
  // In the background mode: every refresh starts learning the whole index
  // order at once on a thread of its own (every core), handed over to the
  // rows by poll_learning(); learn_step then only looks. Without a thread
  // (none could start, or its walk failed: it reports nothing) the
  // learning goes on in learn_step slices, which report as usual.
  void set_learn_ahead(bool on) { learn_ahead_ = on; }
  // The learning thread's order taken over when it has finished: true when
  // the rows changed. `wait` waits for it at most that long first.
  bool poll_learning(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
  // A learning thread is at work.
  bool learning_ahead() const { return learner_ != nullptr; }
  // A thread of the rows (learning, or a job's) may be reading the files.
  bool threads_reading() const;
  // Entries of the index order read so far, by the thread or the rows.
  std::size_t order_read() const;
  // Index order not fully learnt: learn_step() has work.
  bool learning() const;
  // Learns the record numbers of about `entries` more rows of the index
  // order; false once every row is known (or the walk failed). While a
  // learning thread works, only poll_learning().
  bool learn_step(std::size_t entries);
  // Learns every row of the index order left at once, the index walked on
  // every core (records_in_key_order; a fraction of a second on ten
  // million keys, against seconds of learn_step slices): what a window
  // does when a typed key waits for rows not learnt yet. `progress`, when
  // given, is stepped; false when it cancelled (the rows as they were, the
  // learning left to go on). A learning thread at work is waited for. A
  // walk that failed (reported) keeps what it learnt and ends the
  // learning. Nothing to learn: true at once.
  bool learn_all(ProgressTask* progress = nullptr);
  // Rows of the index order learnt so far (of row_count() without a filter).
  std::size_t learnt_rows() const { return complete_ ? base_count_ : head_.size() + tail_.size(); }
  // Whether a jump() to `text` in index order now lands among the learnt
  // rows (no walk): after a kNotYet, the moment to ask again.
  bool jump_learnt(std::string_view text);
  // Whether record_at(row) is known without a walk.
  bool row_known(std::uint32_t row) const;
  // Whether `row` is one of a landing's (its record known, its row number
  // a guess until the learning ends: the rows around it are the records
  // around it in key order, but a window says no row number for them).
  bool row_guessed(std::uint32_t row) const { return in_landing(flip(row)) && !sorted_ && !selecting_; }

  // A filter or a sort is being made; the rows shown are the old ones.
  bool job_running() const { return job_ != nullptr; }
  enum class JobEnd { kRunning, kDone, kFailed, kCancelled };
  // Works on the job for about `budget`; kDone when it ended and the rows
  // are the new ones, kFailed (reported) or kCancelled when it stopped
  // and the rows are the old ones; kRunning while work remains. Without a
  // job, kDone.
  JobEnd run_job(std::chrono::milliseconds budget);
  // Stops the job; the rows stay the old ones, the filter and sort the old
  // ones.
  void cancel_job();
  // What the job does now ("Filtering", "Sorting", "Reading the index
  // order"), its units done and total, and the rows it has found so far
  // (a filter's count as it grows).
  std::string_view job_what() const;
  std::uint64_t job_done() const;
  std::uint64_t job_total() const;
  std::uint64_t job_found() const;
  // The filter the job applies, while one runs (else filter()).
  const std::string& pending_filter() const;

  // --- Sorting by a column -----------------------------------------------
  // Orders the rows by table field `field` (-1: the order of the current
  // index or of the records again), descending when asked. Through an
  // index whose key is the field (a C or D field) when one is usable,
  // else in memory (a job in the background mode). A field without an
  // order (a memo) is refused: false, nothing changes.
  bool set_sort(int field, bool descending);
  // A click on the header of `field`: ascending by it, then descending,
  // then the natural order again.
  bool click_header(int field);
  int sort_field() const { return sort_field_; }
  bool descending() const { return descending_; }
  // The sort goes through an index (index_name() names it).
  bool sorted_by_index() const { return sort_field_ >= 0 && !sort_index_path_.empty(); }

  // --- Copying -----------------------------------------------------------
  // The text a clipboard gets for `rows` (shown rows, in the order given)
  // and the table fields `fields` of them: a header line of `headers`, then
  // one line per row, "Record" and the record number first (a deleted one
  // marked "*"), the fields as field_shown() shows them without leading
  // blanks, dates as the grid shows them (shown_date); tab-separated,
  // lines ending in "\n". Tabs and line ends inside a value become blanks.
  // Bytes in the table's code page, as the values are.
  std::string copy_text(const std::vector<std::uint32_t>& rows, const std::vector<int>& fields,
                        const std::vector<std::string>& headers);
  // A date field's YYYYMMDD as the grid shows it, dd/mm/yyyy; false (and
  // `out` untouched) for anything but eight digits (blanks, a damaged date).
  static bool shown_date(std::string_view bytes, std::string& out);

 private:
  // The first line of the memo `pointer` (the field's bytes) points at.
  std::string_view memo_first_line(const Table& table, const FieldDesc& field, const char* pointer);

  // Makes the row's record number known in index order (extending the head
  // or the tail towards it).
  bool learn(std::uint32_t row);
  void extend_head(std::size_t size);
  void extend_tail(std::size_t size);
  // Once head and tail meet: one list of every row in head_.
  void join();
  // The row of the entry both probes stand on (record `record`), walking
  // from it towards both ends at once; the entries walked extend the head
  // or the tail.
  // When the budget ends the walk, the entries walked are left in `before`
  // and `after` (nearest first), when given.
  long long row_of_entry(std::uint32_t record, std::size_t budget = SIZE_MAX,
                         std::vector<std::uint32_t>* before_out = nullptr,
                         std::vector<std::uint32_t>* after_out = nullptr);
  // A landing: the rows around a typed key's entry, walked from it, shown
  // at a row number guessed from the keys known around them until the
  // learning thread settles the real one. Made only while a learning
  // thread works, dropped when it hands over and before any other walk.
  bool land(std::uint32_t record, const std::string& key, std::vector<std::uint32_t>& before,
            std::vector<std::uint32_t>& after);
  void drop_landing() {
    landing_.clear();
    landing_first_ = 0;
  }
  bool in_landing(std::uint32_t row) const {
    return !complete_ && !landing_.empty() && row >= landing_first_ && row - landing_first_ < landing_.size();
  }
  // One pass over the rows in order, keeping those the filter selects
  // (and, in record order, the live ones when hide_deleted): a job, run to
  // its end unless in the background mode.
  bool select_rows();
  struct Job;
  class Worker;
  struct Learner;
  // BackgroundReader: stops the learning thread and the job's thread.
  void stop_reading() override;
  void start_learning();
  // A descriptor of the table file of the rows' own, for the threads.
  void open_read_fd();
  void close_read_fd();
  // Job phases on a thread: started when none runs, looked at otherwise;
  // true once its work is done.
  bool run_marks(Job& j, std::chrono::steady_clock::time_point deadline);
  bool run_sort(Job& j, std::chrono::steady_clock::time_point deadline);
  // Starts the job that makes the rows of `criterion` (a filter when
  // `filter`) and then, when sorting in memory, their order. False when the
  // criterion does not parse (reported; no job).
  bool start_job(bool filter, std::string_view criterion);
  bool start_sort_job();
  bool finish_job();
  // The index the rows follow: the sort's when it sorts by one, else the
  // current one.
  IndexFile* followed_index();
  // The rows' order from the other end when descending.
  std::uint32_t flip(std::uint32_t row) const { return descending_ ? count_ - 1 - row : row; }
  long long flip_row(long long row) const {
    return row < 0 || !descending_ ? row : static_cast<long long>(count_) - 1 - row;
  }
  std::uint32_t record_in_order(std::uint32_t row);
  long long row_in_order_of_record(std::uint32_t record, std::size_t budget);
  long long jump_in_order(std::string_view text);
  // The key of the record of `record` under the followed index.
  bool key_of_record(std::uint32_t record, std::string& key);
  // The first of `count` known rows (row_of(i) gives their records) whose
  // key is not below `key`; count when none.
  template <typename RowOf>
  long long first_not_below(std::size_t count, RowOf row_of, const std::string& key, bool& failed);
  // Reads record `record` into bytes_; false when it cannot be read.
  bool read(std::uint32_t record);
  std::unique_ptr<IndexFile> open_reader();

  Database& db_;
  // What identifies a version of the files: device, inode, size and time
  // of last change of the table and of the index followed.
  struct Fingerprint {
    std::uint64_t values[8] = {};
    bool operator==(const Fingerprint&) const = default;
  };
  Fingerprint fingerprint() const;

  std::uint64_t generation_ = 0;  // file_write_generation() at the refresh.
  std::uint64_t writes_ = 0;      // file_write_count() at the refresh.
  Fingerprint fingerprint_;       // fingerprint() at the refresh.
  std::uint32_t record_count_ = 0;  // The table's, at the refresh.
  bool indexed_ = false;
  std::string index_name_;
  std::string index_path_;
  std::string index_key_;
  std::uint32_t count_ = 0;       // Rows shown.
  std::uint32_t base_count_ = 0;  // Rows of the order without filter and sort.
  // count_ again from the rows' state.
  void recount();
  // Index order: row r < head_.size() is head_[r]; row base_count_ - 1 - k
  // is tail_[k] for k < tail_.size().
  std::vector<std::uint32_t> head_;
  std::vector<std::uint32_t> tail_;
  bool complete_ = false;  // Every row is in head_ (or the rows are selected_).
  std::unique_ptr<IndexFile> forward_;   // Stands on head_.back() once walked.
  std::unique_ptr<IndexFile> backward_;  // Stands on tail_.back() once walked.
  std::unique_ptr<IndexFile> probe_up_;
  std::unique_ptr<IndexFile> probe_down_;
  std::vector<std::uint32_t> landing_;  // Rows landing_first_ .. in key order.
  std::uint32_t landing_first_ = 0;
  // With a filter, or with hide_deleted in record order: the rows' records.
  bool selecting_ = false;
  std::vector<std::uint32_t> selected_;
  std::string filter_;
  bool hide_deleted_ = false;
  std::unique_ptr<RecordBuffer> buffer_;  // For the key and the criterion.
  std::unique_ptr<RecordCodec> codec_;   // Of the table at the refresh.
  const Table* codec_table_ = nullptr;
  std::vector<char> bytes_;               // The last record read.
  std::string memo_line_;                 // The first line of the memo last shown.
  std::uint32_t bytes_record_ = 0;        // Its number; 0 for none.

  bool background_ = false;
  bool learn_ahead_ = false;
  std::unique_ptr<Learner> learner_;
  bool learner_failed_ = false;  // Its walk failed: learnt on this thread.
  int read_fd_ = -1;
  std::unique_ptr<Job> job_;
  // Sorting: the field (-1 none), the direction, and either the index
  // followed for it or the order made in memory.
  int sort_field_ = -1;
  bool descending_ = false;
  std::string sort_index_path_;
  bool sorted_ = false;  // sorted_rows_ are the rows, in ascending order.
  std::vector<std::uint32_t> sorted_rows_;
};

}  // namespace tally

#endif  // TALLY_SHELL_BROWSE_ROWS_H_
