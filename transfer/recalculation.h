// Recalculation: the modify-time calculations of the loaded definition
// applied to every selected record of the table, as the record editor
// applies them to one record the user modifies.
#ifndef TALLY_TRANSFER_RECALCULATION_H_
#define TALLY_TRANSFER_RECALCULATION_H_

#include <string_view>

namespace tally {

class Database;

// Visits the records of `db` in the order of the current index (record
// order without deleted records when there is none); for each one the
// criterion selects (an empty criterion selects all), stores the value of
// every calculation whose mode includes modifying into its field, in the
// editor's order (a later calculation sees the fields stored before it),
// and writes the record back in place. Records not selected are read but
// neither changed nor written. The indices are not touched, unless a
// recalculated field changed the key of a record for any index: then every
// index is rebuilt (rebuild_indices) once the new table is in place.
//
// All or nothing: the records are recalculated in a copy of the table
// that takes its place with one rename when every record is done
// (Database::begin_table_replacement), so a failure, or a program killed
// part-way, leaves the table exactly as it was and running it again
// applies each calculation once.
//
// Fails without a message on an empty table (no record to visit) and when a
// record cannot be read; fails after "Problem saving record" (code 1) when
// one cannot be written; fails when a criterion does not parse or an
// evaluation yields no value (both reported where they happen), and when an
// error is reported while a record is worked on (a report with a code
// other than 0; what was reported before the recalculation does not
// count). In each case no record is changed.
bool recalculate_all(Database& db, std::string_view criterion);

}  // namespace tally

#endif  // TALLY_TRANSFER_RECALCULATION_H_
