// walk_selected: the "for each selected record in order" walk of the
// exports and of recalculation.
//
// The records of the database are visited in RecordOrder's order (the
// current index, or record order without the deleted records), each read
// into the database's record buffer and tested against the criterion; the
// visitor runs for each record selected, with the walk's RecordOrder, whose
// record() is the record's number. The walk stops at the first failure,
// each reported where it happened.
#ifndef TALLY_TRANSFER_WALK_SELECTED_H_
#define TALLY_TRANSFER_WALK_SELECTED_H_

#include "db/criterion.h"
#include "support/error_sink.h"
#include "support/progress.h"
#include "transfer/record_order.h"

namespace tally {

// Whether a record during whose visit (test included) a failure was
// reported (a code other than 0, FailureWatch) ends the walk, as a
// failure, after that record.
enum class OnReport { kGoOn, kStop };

// How a walk ended.
enum class WalkEnd {
  kDone,        // at the end, after visiting at least one record (selected or not)
  kNoRecord,    // the database has no record to visit
  kReadFailed,  // a record could not be read (reported)
  kStopped,     // the criterion yielded no value, `visit` answered false,
                // (OnReport::kStop) something was reported, or the user
                // cancelled (reported as report_cancelled)
};

// `progress` names the walk for the progress display (RecordOrder::
// show_progress; nullptr: none). `visit` is called as
// bool visit(const RecordOrder& order).
template <class Visit>
WalkEnd walk_selected(Database& db, Criterion& selection, const char* progress, Visit&& visit,
                      OnReport on_report = OnReport::kGoOn) {
  RecordOrder order(db);
  order.show_progress(progress);
  RecordOrder::Step step = order.first();
  if (step == RecordOrder::Step::kEnd) return WalkEnd::kNoRecord;
  for (; step == RecordOrder::Step::kRecord; step = order.next()) {
    // A cancel heard as the record was read: the walk ends as a failure
    // does, and the caller leaves its files as they were.
    if (order.cancelled()) {
      report_cancelled();
      return WalkEnd::kStopped;
    }
    const FailureWatch watch;
    bool selected = false;
    if (!selection.test(selected)) return WalkEnd::kStopped;
    if (selected && !visit(static_cast<const RecordOrder&>(order))) return WalkEnd::kStopped;
    if (on_report == OnReport::kStop && watch.failed()) return WalkEnd::kStopped;
  }
  return step == RecordOrder::Step::kEnd ? WalkEnd::kDone : WalkEnd::kReadFailed;
}

}  // namespace tally

#endif  // TALLY_TRANSFER_WALK_SELECTED_H_
