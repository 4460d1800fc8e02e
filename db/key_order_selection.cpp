#include "db/key_order_selection.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>
#include <string>
#include <typeinfo>

#include "db/criterion.h"
#include "dbf/table.h"
#include "dbf/memo_file.h"
#include "expr/expression.h"
#include "expr/node.h"
#include "expr/value.h"
#include "index/index_file.h"
#include "index/ordered_walk.h"
#include "support/error_sink.h"
#include "support/progress.h"

namespace tally {

namespace {

// What the workers say of each entry, one byte each.
constexpr char kUnread = 'U';    // Its record could not be read.
constexpr char kDeleted = 'D';   // Its record is deleted.
constexpr char kSelected = '1';
constexpr char kPassed = '0';    // Not selected.
constexpr char kAskAgain = '?';  // The test made a report: test it here.

// Tests a self-contained criterion on every core: each worker has its own
// record buffer and its own parse of the criterion's text, and its reports
// are held back (the caller's thread tests such a record again, where the
// report is made as usual).
class SelectionMarks : public EntryFormatter {
 public:
  SelectionMarks(const Table& table, const Criterion& criterion) : table_(table), criterion_(criterion) {}

  // False when the workers cannot have their copies (no memory): the
  // criterion is then tested on the caller's thread alone.
  bool ready() const { return ready_; }

  void begin(unsigned workers) override {
    ready_ = false;
    try {
      workers_.clear();
      workers_.resize(workers);
      for (Worker& w : workers_) {
        w.buffer = std::make_unique<RecordBuffer>(table_);
        if (!criterion_.active()) continue;
        w.expression = std::make_unique<Expression>(*w.buffer, criterion_.environment());
        // The text parsed a moment ago, on this thread, for the same table.
        if (!w.expression->parse(criterion_.text()) || !w.expression->is_self_contained()) return;
      }
      ready_ = true;
    } catch (const std::bad_alloc&) {
      workers_.clear();
    }
  }

  void format(unsigned worker, std::string_view, std::uint32_t, const char* bytes, std::string& out) override {
    if (bytes == nullptr) {
      out += kUnread;
      return;
    }
    if (bytes[0] == kDeletedFlag) {
      out += kDeleted;
      return;
    }
    if (!ready_ || !criterion_.active()) {
      out += ready_ ? kSelected : kAskAgain;
      return;
    }
    Worker& w = workers_[worker];
    const HeldReports held;
    w.buffer->assign_stored(bytes, table_.record_length());
    const bool evaluated = w.expression->evaluate(w.value);
    if (!evaluated || held.dropped() != 0)
      out += kAskAgain;
    else
      out += selects_number(w.value.number()) ? kSelected : kPassed;
  }

 private:
  struct Worker {
    std::unique_ptr<RecordBuffer> buffer;
    std::unique_ptr<Expression> expression;
    Value value;
  };
  const Table& table_;
  const Criterion& criterion_;
  std::vector<Worker> workers_;
  bool ready_ = false;
};

}  // namespace

SelectionEnd select_in_key_order(IndexFile& index, Table& table, Criterion& criterion,
                                 std::vector<std::uint32_t>& rows, ProgressTask* progress) {
  rows.clear();
  if (!index.is_open()) return SelectionEnd::kFailed;
  const std::size_t record_length = table.record_length();
  RecordBuffer& buffer = criterion.buffer();
  // A criterion that reads outside its record (a lookup, a variable) is
  // tested here alone: every entry is asked again.
  std::unique_ptr<SelectionMarks> marks;
  if (criterion_runs_anywhere(criterion)) marks = std::make_unique<SelectionMarks>(table, criterion);
  OrderedWalk walk(*index.tree(), &table, false, marks.get());
  // Room for every entry at once spares the copies of a growing list;
  // what a narrow filter leaves unused is given back at the end.
  try {
    rows.reserve(tree_live_count(*index.tree()));
  } catch (const std::bad_alloc&) {
  }
  std::uint64_t walked = 0;
  OrderedWalk::Fill fill;
  while ((fill = walk.next_batch()) == OrderedWalk::Fill::kBatch) {
    for (std::size_t s = 0; s < walk.slot_count(); ++s) {
      const OrderedWalk::Slot& slot = walk.slot(s);
      for (std::size_t k = 0; k < slot.size(); ++k) {
        if (progress != nullptr && !progress->step(++walked)) return SelectionEnd::kCancelled;
        const std::uint32_t record = slot.records[k];
        if (record == 0) return SelectionEnd::kDone;
        // The marks tell all but a record to test again here, so that the
        // records themselves, read on other cores, are not read here too.
        const char mark = marks != nullptr ? slot.text[k] : slot.readable[k] ? kAskAgain : kUnread;
        if (mark == kUnread) return SelectionEnd::kFailed;
        if (mark == kPassed || mark == kDeleted) continue;
        const char* bytes = slot.bytes.data() + k * record_length;
        if (mark == kAskAgain && bytes[0] == kDeletedFlag) continue;
        if (mark == kAskAgain && criterion.active()) {
          buffer.assign_stored(bytes, record_length);
          bool selected = false;
          if (!criterion.test(selected)) return SelectionEnd::kFailed;
          if (!selected) continue;
        }
        rows.push_back(record);
      }
    }
  }
  index.note_walk_end(fill == OrderedWalk::Fill::kFailed ? walk.failure() : TreeResult::kEnd, walk.failed_at_first(),
                      walk.failure_reported());
  if (rows.size() < rows.capacity() / 2) rows.shrink_to_fit();
  return index.walk_failed() ? SelectionEnd::kFailed : SelectionEnd::kDone;
}

namespace {

// The walk of records_in_key_order; keep_going(entries handed out) false
// ends it as kCancelled.
template <class KeepGoing>
SelectionEnd walk_records(IndexFile& index, std::vector<std::uint32_t>& rows, const KeepGoing& keep_going,
                          const OrderedWalkLimits& limits = OrderedWalkLimits()) {
  rows.clear();
  if (!index.is_open()) return SelectionEnd::kFailed;
  OrderedWalk walk(*index.tree(), nullptr, false, nullptr, limits);
  try {
    rows.reserve(tree_live_count(*index.tree()));
  } catch (const std::bad_alloc&) {
  }
  OrderedWalk::Fill fill;
  while ((fill = walk.next_batch()) == OrderedWalk::Fill::kBatch) {
    for (std::size_t s = 0; s < walk.slot_count(); ++s) {
      const std::vector<std::uint32_t>& records = walk.slot(s).records;
      try {
        rows.insert(rows.end(), records.begin(), records.end());
      } catch (const std::bad_alloc&) {
        report_code(kOutOfMemory);
        return SelectionEnd::kFailed;
      }
      if (!keep_going(rows.size())) return SelectionEnd::kCancelled;
    }
  }
  index.note_walk_end(fill == OrderedWalk::Fill::kFailed ? walk.failure() : TreeResult::kEnd, walk.failed_at_first(),
                      walk.failure_reported());
  return index.walk_failed() ? SelectionEnd::kFailed : SelectionEnd::kDone;
}

// Does the tree read a memo field?
bool reads_memo(const ExprNode& node) {
  if (typeid(node) == typeid(FieldRefNode)) {
    const auto& ref = static_cast<const FieldRefNode&>(node);
    const Table& table = ref.record().table();
    if (ref.field_index() >= 0 && ref.field_index() < table.field_count() &&
        is_memo_field(table.field(ref.field_index())))
      return true;
  }
  for (int i = 0; i < node.child_count(); ++i)
    if (node.child(i) != nullptr && reads_memo(*node.child(i))) return true;
  return false;
}

}  // namespace

SelectionEnd records_in_key_order(IndexFile& index, std::vector<std::uint32_t>& rows, ProgressTask* progress) {
  return walk_records(index, rows, [progress](std::size_t done) { return progress == nullptr || progress->step(done); });
}

SelectionEnd records_in_key_order_quietly(IndexFile& index, std::vector<std::uint32_t>& rows,
                                          const std::atomic<bool>& stop, std::atomic<std::uint64_t>& done) {
  const HeldReports held;
  const SelectionEnd end = walk_records(index, rows, [&stop, &done](std::size_t entries) {
    done.store(entries, std::memory_order_relaxed);
    return !stop.load(std::memory_order_relaxed);
  });
  if (end == SelectionEnd::kDone && held.dropped() != 0) return SelectionEnd::kFailed;
  return end;
}

bool criterion_runs_anywhere(const Criterion& criterion) {
  if (!criterion.active()) return true;
  if (!criterion.self_contained()) return false;
  // Parsed again to look at its fields: the text parsed a moment ago, here.
  const HeldReports held;
  Expression copy(criterion.buffer(), criterion.environment());
  return copy.parse(criterion.text()) && copy.root() != nullptr && !reads_memo(*copy.root());
}

RecordPass::RecordPass(const Table& table, int fd)
    : fd_(fd), header_length_(table.header_length()), record_length_(table.record_length()) {}

unsigned RecordPass::tasks(std::size_t records) {
  // Slices of fewer than this many records are not worth a thread.
  constexpr std::size_t kSmallest = 16384;
  return static_cast<unsigned>(std::clamp<std::size_t>((records + kSmallest - 1) / kSmallest, 1, worker_count()));
}

bool RecordPass::read_block(std::uint32_t first, std::uint32_t count, std::vector<char>& into,
                            std::uint32_t& whole) const {
  whole = 0;
  const std::size_t size = std::size_t{count} * record_length_;
  try {
    if (into.size() < size) into.resize(size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const std::uint64_t position = header_length_ + std::uint64_t{first - 1} * record_length_;
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd_, into.data() + got, size - got, static_cast<off_t>(position + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  whole = static_cast<std::uint32_t>(got / record_length_);
  return whole == count;
}

struct CriterionMarks::Worker {
  std::unique_ptr<RecordBuffer> buffer;
  std::unique_ptr<Expression> expression;
  Value value;
  // Records selected, each worker's apart so that the cores do not share
  // one counter.
  alignas(64) std::atomic<std::uint64_t> found{0};
};

CriterionMarks::CriterionMarks(const Table& table, const Criterion& criterion, int fd)
    : table_(table), criterion_(criterion), pass_(table, fd) {
  try {
    const unsigned n = RecordPass::tasks(table.record_count());
    for (unsigned i = 0; i < n; ++i) {
      auto w = std::make_unique<Worker>();
      w->buffer = std::make_unique<RecordBuffer>(table);
      if (criterion.active()) {
        w->expression = std::make_unique<Expression>(*w->buffer, criterion.environment());
        if (!w->expression->parse(criterion.text()) || !w->expression->is_self_contained()) return;
      }
      workers_.push_back(std::move(w));
    }
    ready_ = criterion_runs_anywhere(criterion);
  } catch (const std::bad_alloc&) {
    workers_.clear();
  }
}

CriterionMarks::~CriterionMarks() = default;

std::uint64_t CriterionMarks::found() const {
  std::uint64_t sum = 0;
  for (const auto& w : workers_) sum += w->found.load(std::memory_order_relaxed);
  return sum;
}

bool CriterionMarks::mark(std::vector<char>& marks, bool skip_deleted, const std::atomic<bool>& stop,
                          std::atomic<std::uint64_t>& done) {
  const std::uint32_t count = table_.record_count();
  if (!ready_ || marks.size() < std::size_t{count} + 1 || RecordPass::tasks(count) > workers_.size()) return false;
  const std::size_t record_length = table_.record_length();
  const bool active = criterion_.active();
  return pass_.run(1, count + 1, stop, done, [&](unsigned task, std::uint32_t record, const char* stored) {
    char& mark = marks[record];
    if (stored == nullptr) {
      mark = kMarkUnread;
      return;
    }
    if (skip_deleted && stored[0] == kDeletedFlag) {
      mark = kMarkDeleted;
      return;
    }
    Worker& w = *workers_[task];
    if (!active) {
      mark = kMarkSelected;
      w.found.store(w.found.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
      return;
    }
    const HeldReports held;
    w.buffer->assign_stored(stored, record_length);
    const bool evaluated = w.expression->evaluate(w.value);
    if (!evaluated || held.dropped() != 0) {
      mark = kMarkAskAgain;
    } else if (selects_number(w.value.number())) {
      mark = kMarkSelected;
      w.found.store(w.found.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    } else {
      mark = kMarkPassed;
    }
  });
}

}  // namespace tally
