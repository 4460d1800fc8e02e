// The output guard (dbf/output_guard.h) over a loaded database: its table
// and every index file of its definition.
#ifndef TALLY_DB_OUTPUT_GUARD_H_
#define TALLY_DB_OUTPUT_GUARD_H_

#include <string_view>

#include "dbf/output_guard.h"

namespace tally {

class Database;

// True when `target` is neither the table of `db` ("table") nor one of its
// index files ("index file"); otherwise reports as refuse_output does and
// answers false.
bool output_spares_database(const Database& db, std::string_view target, const char* purpose);

}  // namespace tally

#endif  // TALLY_DB_OUTPUT_GUARD_H_
