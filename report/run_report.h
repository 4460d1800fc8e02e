// Running a report over the loaded database and writing its output.
//
// The run: the cover section once, with the first live record in record
// order in the record buffer (a blank record when there is none); the
// detail section once for every selected record, in the order of the
// current index, or in record order without deleted records when there is
// none; the total section once, seeing the record buffer as the detail pass
// left it (its last record read, or the cover record when it read none).
// Report variables keep their values through all three. The criterion is
// checked before the output is opened, whatever the report's sections.
//
// The output file is a DOS text file (CR LF line ends). Whatever was
// written before a failure while running stays in it.
#ifndef TALLY_REPORT_RUN_REPORT_H_
#define TALLY_REPORT_RUN_REPORT_H_

#include <string_view>

#include "dbf/output_guard.h"

namespace tally {

class Database;
class Report;

// Runs the report file `report_name` over `database` (loaded) with the
// selection `criterion` (empty for every record), writing `output_name`.
//
// Every input is checked before the output is opened, so that a refusal or
// an input error leaves an existing output byte for byte: the output must
// pass report_guard (with `criterion_file`, the file the criterion was read
// from, when there is one); the report file must open ("r") and parse; the
// criterion must parse. Only then is the output opened ("w": created or
// emptied). True when the report ran and every byte of the output was
// written; every failure has been reported, once.
bool run_report(Database& database, std::string_view criterion, std::string_view output_name,
                std::string_view report_name, std::string_view criterion_file = {});

// Runs the sections of a parsed `report` whose expressions are bound to the
// database's record buffer and whose statements write to the output.
// False at the first statement that fails, or when the criterion does not
// parse or a record cannot be read.
bool run_parsed_report(const Report& report, Database& database, std::string_view criterion);

// The files an output of a report run must not be: the database's own
// (Database::output_guard), the report file and, when not empty, the
// criterion file in use.
OutputGuard report_guard(const Database& database, std::string_view report_name,
                         std::string_view criterion_file = {});

}  // namespace tally

#endif  // TALLY_REPORT_RUN_REPORT_H_
