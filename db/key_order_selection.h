// The records a criterion selects, in the key order of an index: what a
// browse grid's filter shows, and how many. The index is walked and the
// records read on every core (index/ordered_walk.h); the criterion is
// tested here, on the caller's thread, in key order, since a lookup or a
// variable in it belongs to one thread.
#ifndef TALLY_DB_KEY_ORDER_SELECTION_H_
#define TALLY_DB_KEY_ORDER_SELECTION_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "support/parallel.h"

namespace tally {

class Criterion;
class IndexFile;
class ProgressTask;
class Table;

enum class SelectionEnd {
  kDone,       // `rows` holds every selected record.
  kFailed,     // A record could not be read, the criterion yielded no value
               // or the walk failed (the last two reported).
  kCancelled,  // `progress` said the user asked to stop.
};

// Puts into `rows` (emptied first) the numbers of the live records of
// `table` whose entries `index` holds, in key order, that `criterion`
// selects (every one when it has no text). Entries of deleted records are
// passed over, and the walk ends at an entry of no record, as the table's
// navigation does. The criterion is tested with each record in its buffer
// (the criterion's, which must be one of `table`). `progress`, when given,
// is stepped with the entries walked; its answer false (Cancel) ends the
// walk as kCancelled. `rows` then holds what was selected so far.
SelectionEnd select_in_key_order(IndexFile& index, Table& table, Criterion& criterion,
                                 std::vector<std::uint32_t>& rows, ProgressTask* progress = nullptr);

// Puts into `rows` (emptied first) the record numbers of every live entry
// of `index` in key order, as one walk with get_first / get_next gives
// them, the index walked on every core and no record read: the rows of a
// grid in index order. `progress`, when given, is stepped with the entries
// handed out; its answer false ends the walk as kCancelled (`rows` then
// holds the first ones). kFailed when the walk failed (reported).
SelectionEnd records_in_key_order(IndexFile& index, std::vector<std::uint32_t>& rows,
                                  ProgressTask* progress = nullptr);

// records_in_key_order for a thread of its own beside the main thread (the
// browse grid learning its order while the window answers keys): `index`
// is that thread's own reader, nothing is reported (a failed walk is
// kFailed, its reports held back, so that the caller walks again on the
// main thread to have them said), `stop` is looked at between batches
// (kCancelled) and `done` counts the entries handed out.
SelectionEnd records_in_key_order_quietly(IndexFile& index, std::vector<std::uint32_t>& rows,
                                          const std::atomic<bool>& stop, std::atomic<std::uint64_t>& done);

// --- Passes over the records on every core -------------------------------
// For threads beside the main thread: the records are read with pread from
// a descriptor of the caller's own (never the table's stream, buffers or
// mapping, which the main thread goes on using), the table's layout taken
// once. The table must stay loaded and unwritten while a pass runs (the
// owner stops it first: support/background_readers.h).

// Whether copies of `criterion` can be tested on several threads at once
// beside the main thread: it reads nothing but its record's bytes (no
// lookup, no variable, no memo field: a memo file has one read window).
bool criterion_runs_anywhere(const Criterion& criterion);

// What a pass says of each record, one byte each.
enum RecordMark : char {
  kMarkUnread = 'U',    // It could not be read whole.
  kMarkDeleted = 'D',   // It is marked deleted.
  kMarkSelected = '1',  // The criterion selects it.
  kMarkPassed = '0',    // It does not.
  kMarkAskAgain = '?',  // Its test made a report: test it on the main thread.
};

// Calls body(task, record, stored) for records first .. last - 1 (record
// numbers), `stored` its bytes as stored (flag, then the data), on up to
// worker_count() tasks at once, each over a consecutive slice in record
// order, reading `block_records` at a time from `fd`. A record that cannot
// be read is given with stored == nullptr. `stop` is looked at between
// blocks; `done` counts the records passed. False when stopped.
// The tasks number 0 .. tasks() - 1, tasks() being the count for `records`.
class RecordPass {
 public:
  RecordPass(const Table& table, int fd);
  // How many tasks a pass over `records` records runs.
  static unsigned tasks(std::size_t records);
  template <class Body>
  bool run(std::uint32_t first, std::uint32_t last, const std::atomic<bool>& stop, std::atomic<std::uint64_t>& done,
           const Body& body) const;

 private:
  bool read_block(std::uint32_t first, std::uint32_t count, std::vector<char>& into, std::uint32_t& whole) const;
  int fd_;
  std::uint64_t header_length_;
  std::size_t record_length_;
};

// Marks every record of `table` as `criterion` (which must run anywhere:
// criterion_runs_anywhere) says of it, into marks[record] (record 0 is
// unused), on every core: each task tests its own copy of the criterion
// on its own record buffer. Made on the main thread; mark() may then run
// on any one thread. An empty criterion selects every live record.
class CriterionMarks {
 public:
  CriterionMarks(const Table& table, const Criterion& criterion, int fd);
  ~CriterionMarks();
  // False when the copies could not be made (no memory): test on the main
  // thread instead.
  bool ready() const { return ready_; }
  // False when stopped (marks then partly made). `marks` must have room
  // for record_count() + 1 marks. Deleted records are marked kMarkDeleted
  // with `skip_deleted`, else tested as the others.
  bool mark(std::vector<char>& marks, bool skip_deleted, const std::atomic<bool>& stop,
            std::atomic<std::uint64_t>& done);
  // Records selected so far (read from any thread while mark() runs).
  std::uint64_t found() const;

 private:
  struct Worker;
  const Table& table_;
  const Criterion& criterion_;
  RecordPass pass_;
  std::vector<std::unique_ptr<Worker>> workers_;
  bool ready_ = false;
};

template <class Body>
bool RecordPass::run(std::uint32_t first, std::uint32_t last, const std::atomic<bool>& stop,
                     std::atomic<std::uint64_t>& done, const Body& body) const {
  if (first >= last) return true;
  const std::size_t count = last - first;
  const unsigned n = tasks(count);
  const std::size_t slice = (count + n - 1) / n;
  constexpr std::uint32_t kBlock = 2048;
  std::atomic<bool> stopped{false};
  run_in_parallel(n, [&](unsigned task) {
    const std::size_t begin = first + std::size_t{task} * slice;
    const std::size_t end = std::min<std::size_t>(last, begin + slice);
    std::vector<char> block;
    for (std::size_t at = begin; at < end; at += kBlock) {
      if (stop.load(std::memory_order_relaxed)) {
        stopped.store(true, std::memory_order_relaxed);
        return;
      }
      const auto want = static_cast<std::uint32_t>(std::min<std::size_t>(kBlock, end - at));
      std::uint32_t whole = 0;
      read_block(static_cast<std::uint32_t>(at), want, block, whole);
      for (std::uint32_t k = 0; k < want; ++k)
        body(task, static_cast<std::uint32_t>(at + k), k < whole ? block.data() + std::size_t{k} * record_length_ : nullptr);
      done.fetch_add(want, std::memory_order_relaxed);
    }
  });
  return !stopped.load() && !stop.load();
}

}  // namespace tally

#endif  // TALLY_DB_KEY_ORDER_SELECTION_H_
