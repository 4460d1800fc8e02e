#include "db/key_order_selection.h"

#include <memory>
#include <new>
#include <string>

#include "db/criterion.h"
#include "dbf/table.h"
#include "expr/expression.h"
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
  if (criterion.self_contained()) marks = std::make_unique<SelectionMarks>(table, criterion);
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

SelectionEnd records_in_key_order(IndexFile& index, std::vector<std::uint32_t>& rows, ProgressTask* progress) {
  rows.clear();
  if (!index.is_open()) return SelectionEnd::kFailed;
  OrderedWalk walk(*index.tree(), nullptr, false);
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
      if (progress != nullptr && !progress->step(rows.size())) return SelectionEnd::kCancelled;
    }
  }
  index.note_walk_end(fill == OrderedWalk::Fill::kFailed ? walk.failure() : TreeResult::kEnd, walk.failed_at_first(),
                      walk.failure_reported());
  return index.walk_failed() ? SelectionEnd::kFailed : SelectionEnd::kDone;
}

}  // namespace tally
