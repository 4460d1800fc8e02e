#include "transfer/row_walk.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <vector>

#include "btree/btree.h"
#include "db/database.h"
#include "dbf/table.h"
#include "expr/expression.h"
#include "expr/value.h"
#include "index/index_file.h"
#include "index/ordered_walk.h"
#include "support/error_sink.h"
#include "support/parallel.h"
#include "support/progress.h"
#include "support/try_make.h"

namespace tally {

namespace {

// What the workers made of each record, one mark each (Slot::marks).
constexpr char kRow = 'W';        // Its row is in the slot's text.
constexpr char kPassed = 'S';     // The criterion did not select it.
constexpr char kAsk = 'A';        // Visited again on the caller's thread.
constexpr char kNotServed = 'X';  // Unreadable, deleted or out of range: the caller tells which.

// Records of a range in record order: as many as OrderedWalk's ranges
// hold at most, so that a range's buffers stay small.
constexpr std::uint32_t kRangeRecords = 4095;
// Workers in record order at most. Reading runs of records and making
// their rows is bound by the memory bus and by the writing of the file
// beside it, not by the cores: past a few workers the writer's thread
// slows more than the rows are made faster (an export of 1M records with
// memos: 0.21 s on 4 workers, 0.26 s on 8, 0.32 s on 15; of 10M records
// without: 0.70, 0.58 and 0.65 s on 4, 6 and 15).
constexpr unsigned kMostRecordOrderWorkers = 6;

// Tests the criterion and makes the rows on the workers: each worker has
// its own record buffer and its own parse of the criterion's text, and
// whatever reports is left to the caller (kAsk).
class RowMarks : public EntryFormatter {
 public:
  RowMarks(const Table& table, const Criterion& criterion, RowMaker& maker)
      : table_(table), criterion_(criterion), maker_(maker), record_length_(table.record_length()),
        record_count_(table.record_count()) {}

  void begin(unsigned workers) override {
    ready_ = false;
    try {
      workers_.clear();
      workers_.resize(workers);
      if (criterion_.active()) {
        for (Worker& w : workers_) {
          w.buffer = std::make_unique<RecordBuffer>(table_);
          w.expression = std::make_unique<Expression>(*w.buffer, criterion_.environment());
          // The text parsed a moment ago, on this thread, for the same table.
          if (!w.expression->parse(criterion_.text()) || !w.expression->is_self_contained()) return;
        }
      }
    } catch (const std::bad_alloc&) {
      workers_.clear();
      return;
    }
    ready_ = maker_.begin(workers);
  }

  void ahead(unsigned worker, const char* records, std::size_t count, std::size_t record_length) {
    if (ready_) maker_.ahead(worker, records, count, record_length);
  }

  void format(unsigned worker, std::string_view key, std::uint32_t record, const char* bytes,
              std::string& out) override {
    (void)format_marked(worker, key, record, bytes, out);
  }

  char format_marked(unsigned worker, std::string_view, std::uint32_t record, const char* bytes,
                     std::string& out) override {
    if (bytes == nullptr || bytes[0] == kDeletedFlag || record == 0 || record > record_count_) return kNotServed;
    if (!ready_) return kAsk;
    const HeldReports held;
    if (criterion_.active()) {
      Worker& w = workers_[worker];
      w.buffer->assign_stored(bytes, record_length_);
      if (!w.expression->evaluate(w.value) || held.dropped() != 0) return kAsk;
      if (!selects_number(w.value.number())) return kPassed;
    }
    const std::size_t before = out.size();
    if (maker_.make(worker, record, bytes + 1, record_length_ - 1, out) && held.dropped() == 0) return kRow;
    out.resize(before);
    return kAsk;
  }

 private:
  struct Worker {
    std::unique_ptr<RecordBuffer> buffer;
    std::unique_ptr<Expression> expression;
    Value value;
  };
  const Table& table_;
  const Criterion& criterion_;
  RowMaker& maker_;
  const std::size_t record_length_;
  const std::uint32_t record_count_;
  std::vector<Worker> workers_;
  bool ready_ = false;
};

using Slot = OrderedWalk::Slot;

// Ranges of consecutive records, read and made into rows on every core, a
// batch at a time, into slots as OrderedWalk's.
class RecordRanges {
 public:
  RecordRanges(Table& table, RowMarks& marks, std::size_t per_record, std::size_t batch_bytes)
      : table_(table), marks_(marks), record_length_(table.record_length()), count_(table.record_count()),
        workers_(std::min(worker_count(), kMostRecordOrderWorkers)), pool_(workers_) {
    const std::uint64_t batch_records = std::max<std::uint64_t>(1, batch_bytes / per_record);
    range_ = static_cast<std::uint32_t>(
        std::clamp<std::uint64_t>(batch_records / (4 * std::uint64_t{workers_}), 1, kRangeRecords));
    batch_ranges_ = static_cast<std::size_t>(std::max<std::uint64_t>(1, batch_records / range_));
    marks_.begin(workers_);
  }

  // The next batch into the slots: false at the end, or with *lacked when
  // there was no memory for it (nothing reported).
  bool next_batch(bool* lacked) {
    *lacked = false;
    used_ = 0;
    if (next_ > count_) return false;
    // The slots of the batch before stay as they are: their rows may still
    // be being written.
    slots_.swap(spare_);
    const std::uint64_t left = std::uint64_t{count_} - next_ + 1;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(batch_ranges_, (left + range_ - 1) / range_));
    std::unique_ptr<bool[]> short_of;
    try {
      if (slots_.size() < n) slots_.resize(n);
      short_of.reset(new bool[n]());
    } catch (const std::bad_alloc&) {
      *lacked = true;
      return false;
    }
    const std::uint32_t first = next_;
    std::atomic<std::size_t> next{0};
    pool_.run(static_cast<unsigned>(std::min<std::size_t>(workers_, n)), [&](unsigned worker) {
      for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;)
        short_of[i] = !fill(worker, i, first + static_cast<std::uint32_t>(i) * range_);
    });
    for (std::size_t i = 0; i < n; ++i) {
      // A range that found no memory on its worker, once more here with
      // the memory of the later ones.
      if (short_of[i]) {
        for (std::size_t k = i + 1; k < n; ++k) slots_[k] = Slot();
        if (!fill(0, i, first + static_cast<std::uint32_t>(i) * range_)) {
          used_ = i;
          *lacked = true;
          next_ = count_ + 1;
          return i > 0;
        }
        used_ = i + 1;
        next_ = first + static_cast<std::uint32_t>(i + 1) * range_;
        return true;
      }
    }
    used_ = n;
    const std::uint64_t after = std::uint64_t{first} + std::uint64_t{n} * range_;
    next_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(after, std::uint64_t{count_} + 1));
    return true;
  }

  std::size_t slot_count() const { return used_; }
  const Slot& slot(std::size_t i) const { return slots_[i]; }

 private:
  // Reads records first .. (a range) into slot i and makes their rows;
  // false, the slot left empty, for want of memory.
  bool fill(unsigned worker, std::size_t i, std::uint32_t first) {
    Slot& s = slots_[i];
    const std::uint32_t last = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{first} + range_ - 1, count_));
    const std::size_t n = last - first + 1;
    try {
      s.records.resize(n);
      s.bytes.resize(n * record_length_);
      s.readable.resize(n);
      s.marks.resize(n);
      s.text_ends.resize(n);
      s.text.clear();
      for (std::size_t k = 0; k < n; ++k) {
        const std::uint32_t record = first + static_cast<std::uint32_t>(k);
        s.records[k] = record;
        s.readable[k] = table_.read_shared(record, s.bytes.data() + k * record_length_) ? 1 : 0;
      }
      marks_.ahead(worker, s.bytes.data(), n, record_length_);
      for (std::size_t k = 0; k < n; ++k) {
        const char* bytes = s.bytes.data() + k * record_length_;
        s.marks[k] = marks_.format_marked(worker, {}, s.records[k], s.readable[k] ? bytes : nullptr, s.text);
        s.text_ends[k] = s.text.size();
      }
    } catch (const std::bad_alloc&) {
      s = Slot();
      return false;
    }
    return true;
  }

  Table& table_;
  RowMarks& marks_;
  const std::size_t record_length_;
  const std::uint32_t count_;
  const unsigned workers_;
  WorkerPool pool_;
  std::uint32_t range_ = 1;
  std::size_t batch_ranges_ = 1;
  std::uint32_t next_ = 1;  // The first record of the next batch.
  std::vector<Slot> slots_;
  std::vector<Slot> spare_;  // The batch before's.
  std::size_t used_ = 0;
};

// Hands out the slots on the caller's thread, in order.
class Server {
 public:
  Server(Database& db, Criterion& selection, bool indexed, ProgressTask* progress, RowSink& sink,
         OnReport on_report)
      : db_(db), table_(*db.table()), selection_(selection), indexed_(indexed), progress_(progress), sink_(sink),
        on_report_(on_report), record_length_(table_.record_length()) {}

  // Serves one slot: false when the walk ends there, with *end set.
  bool serve(const Slot& s, WalkEnd* end) {
    std::size_t taken = 0;  // Text of the slot handed to take_.
    const char* last = nullptr;
    auto take_to = [&](std::size_t k) {
      const std::size_t to = k == 0 ? 0 : s.text_ends[k - 1];
      const bool ok = to <= taken || sink_.take(std::string_view(s.text).substr(taken, to - taken));
      taken = std::max(taken, to);
      return ok;
    };
    auto stop = [&](std::size_t k, WalkEnd how, bool take_rows = true) {
      const bool ok = !take_rows || take_to(k);
      if (last != nullptr) db_.record_buffer()->assign_stored(last, record_length_);
      *end = ok ? how : WalkEnd::kStopped;
      return false;
    };
    for (std::size_t k = 0; k < s.size(); ++k) {
      if (s.marks[k] == kRow || s.marks[k] == kPassed) {
        // A run of records the workers made rows of or passed over: they
        // checked each as below, so the run is handed out at once, its
        // progress told and a cancel heard before it.
        std::size_t j = k + 1;
        while (j < s.size() && (s.marks[j] == kRow || s.marks[j] == kPassed)) ++j;
        if (indexed_)
          visited_ += j - k;
        else
          last_record_ = s.records[j - 1];
        if (progress_ != nullptr) {
          progress_->step(indexed_ ? visited_ : last_record_);
          if (progress_->cancelled()) {
            // The walk ends as a failure does; the caller drops its output.
            report_cancelled();
            return stop(k, WalkEnd::kStopped, false);
          }
        }
        served_ += j - k;
        last = s.bytes.data() + (j - 1) * record_length_;
        k = j - 1;
        continue;
      }
      const std::uint32_t record = s.records[k];
      const char* bytes = s.bytes.data() + k * record_length_;
      if (indexed_) {
        if (progress_ != nullptr) progress_->step(++visited_);
        // The checks of RecordOrder, in its order.
        if (record == 0 || record > table_.record_count()) {
          db_.index_differs(*db_.current_index(), format("an entry for record %u, of %u records", unsigned{record},
                                                         unsigned{table_.record_count()}));
          return stop(k, WalkEnd::kReadFailed);
        }
        if (!s.readable[k]) return stop(k, WalkEnd::kReadFailed);
        if (bytes[0] == kDeletedFlag) {
          db_.index_differs(*db_.current_index(), format("record %u is deleted", unsigned{record}));
          return stop(k, WalkEnd::kReadFailed);
        }
      } else {
        if (!s.readable[k]) return stop(k, WalkEnd::kReadFailed);
        if (bytes[0] == kDeletedFlag) continue;
        if (progress_ != nullptr) progress_->step(record);
        last_record_ = record;
      }
      ++served_;
      if (progress_ != nullptr && progress_->cancelled()) {
        // The walk ends as a failure does; the caller drops its output.
        report_cancelled();
        return stop(k, WalkEnd::kStopped, false);
      }
      last = bytes;
      // Left to this thread: the criterion and the row as walk_selected has
      // them, with their messages.
      if (!take_to(k)) return stop(k, WalkEnd::kStopped);
      RecordBuffer& buffer = *db_.record_buffer();
      buffer.assign_stored(bytes, record_length_);
      const FailureWatch watch;
      bool selected = false;
      if (!selection_.test(selected)) return stop(k, WalkEnd::kStopped);
      if (selected && !sink_.visit(record)) return stop(k, WalkEnd::kStopped);
      if (on_report_ == OnReport::kStop && watch.failed()) return stop(k, WalkEnd::kStopped);
      taken = std::max(taken, s.text_ends[k]);
    }
    if (!take_to(s.size())) return stop(s.size(), WalkEnd::kStopped);
    if (last != nullptr) db_.record_buffer()->assign_stored(last, record_length_);
    return true;
  }

  std::uint64_t served() const { return served_; }
  std::uint32_t last_record() const { return last_record_; }

 private:
  Database& db_;
  Table& table_;
  Criterion& selection_;
  const bool indexed_;
  ProgressTask* progress_;
  RowSink& sink_;
  const OnReport on_report_;
  const std::size_t record_length_;
  std::uint64_t visited_ = 0;      // Index order: entries handed out, for the progress.
  std::uint64_t served_ = 0;       // Records handed out.
  std::uint32_t last_record_ = 0;  // Record order: the last one handed out.
};

}  // namespace

WalkEnd walk_rows(Database& db, Criterion& selection, const char* progress, RowMaker& maker, RowSink& sink,
                  OnReport on_report, const RowWalkLimits& limits) {
  if (!selection.self_contained())
    return walk_selected(
        db, selection, progress, [&](const RecordOrder& order) { return sink.visit(order.record()); }, on_report);
  Table& table = *db.table();
  const bool indexed = db.current_index() != nullptr;
  const std::size_t record_length = table.record_length();
  if (!indexed) {
    // A table cut short is read as the scan reads it.
    std::unique_ptr<char[]> probe(new (std::nothrow) char[std::max<std::size_t>(record_length, 1)]);
    if (probe == nullptr || !table.prepare_shared_reads() ||
        (table.record_count() > 0 && !table.read_shared(table.record_count(), probe.get())))
      return walk_selected(
          db, selection, progress, [&](const RecordOrder& order) { return sink.visit(order.record()); }, on_report);
  }
  std::unique_ptr<ProgressTask> task;
  if (progress != nullptr)
    task = try_make<ProgressTask>(progress, indexed ? tree_live_count(*db.current_index()->tree())
                                                    : table.record_count());
  RowMarks marks(table, selection, maker);
  Server server(db, selection, indexed, task.get(), sink, on_report);
  // The sink is done with the rows before the buffers they are in go.
  struct Settle {
    RowSink& sink;
    ~Settle() { sink.settle(); }
  };
  WalkEnd end = WalkEnd::kDone;
  if (indexed) {
    // An index another program's change left behind is checked before it
    // leads (reported when it does not match).
    if (!db.current_index_matches()) return WalkEnd::kReadFailed;
    IndexFile& index = *db.current_index();
    OrderedWalkLimits walk_limits;
    walk_limits.batch_bytes = limits.index_batch_bytes;
    walk_limits.text_bytes = maker.row_bytes_hint() + 1;
    walk_limits.alternate = true;
    // Between batches this thread only hands out rows, reports and writes
    // the export's file: the workers may walk on meanwhile.
    walk_limits.run_ahead = true;
    std::unique_ptr<OrderedWalk> walk = try_make<OrderedWalk>(*index.tree(), &table, false, &marks, walk_limits);
    if (walk == nullptr) {
      report_code(kOutOfMemory);
      return WalkEnd::kReadFailed;
    }
    const Settle settle{sink};
    OrderedWalk::Fill fill;
    for (;;) {
      sink.release();
      if ((fill = walk->next_batch()) != OrderedWalk::Fill::kBatch) break;
      for (std::size_t i = 0; i < walk->slot_count(); ++i)
        if (!server.serve(walk->slot(i), &end)) return end;
    }
    if (fill == OrderedWalk::Fill::kFailed) {
      index.note_walk_end(walk->failure(), walk->failed_at_first(), walk->failure_reported());
      return WalkEnd::kReadFailed;
    }
    index.note_walk_end(TreeResult::kEnd, false);
    // Where the navigation stops at the end of an index: on no record.
    table.goto_record(0);
    return server.served() == 0 ? WalkEnd::kNoRecord : WalkEnd::kDone;
  }
  // Record number, record, its marks, its text's end, its text.
  const std::size_t per_record = 4 + record_length + 2 + sizeof(std::size_t) + maker.row_bytes_hint();
  RecordRanges ranges(table, marks, per_record, limits.batch_bytes);
  const Settle settle{sink};
  bool lacked = false;
  for (;;) {
    sink.release();
    if (!ranges.next_batch(&lacked)) break;
    for (std::size_t i = 0; i < ranges.slot_count(); ++i)
      if (!server.serve(ranges.slot(i), &end)) return end;
  }
  if (lacked) {
    report_code(kOutOfMemory);
    return WalkEnd::kReadFailed;
  }
  // Where the navigation stops: on the last live record, or on none.
  table.goto_record(server.last_record());
  return server.served() == 0 ? WalkEnd::kNoRecord : WalkEnd::kDone;
}

}  // namespace tally
