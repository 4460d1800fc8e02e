// The records a criterion selects, in the key order of an index: what a
// browse grid's filter shows, and how many. The index is walked and the
// records read on every core (index/ordered_walk.h); the criterion is
// tested here, on the caller's thread, in key order, since a lookup or a
// variable in it belongs to one thread.
#ifndef TALLY_DB_KEY_ORDER_SELECTION_H_
#define TALLY_DB_KEY_ORDER_SELECTION_H_

#include <cstdint>
#include <vector>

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

}  // namespace tally

#endif  // TALLY_DB_KEY_ORDER_SELECTION_H_
