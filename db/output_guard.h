// The output guard (dbf/output_guard.h) over a loaded database: its
// definition file, table, memo file and every index file of its definition
// (Database::output_guard).
#ifndef TALLY_DB_OUTPUT_GUARD_H_
#define TALLY_DB_OUTPUT_GUARD_H_

#include <string_view>

#include "dbf/output_guard.h"

namespace tally {

class Database;

// True when `target` is none of the files of db.output_guard(); otherwise
// reports as refuse_output does and answers false.
bool output_spares_database(const Database& db, std::string_view target, const char* purpose);

}  // namespace tally

#endif  // TALLY_DB_OUTPUT_GUARD_H_
