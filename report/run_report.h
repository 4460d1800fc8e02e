// Running a report over the loaded database and writing its output.
//
// The run: the cover section once, with the first live record in record
// order in the record buffer (a blank record when there is none); the
// detail section once for every selected record, in the order of the
// current index, or in record order without deleted records when there is
// none; the total section once, seeing the record buffer as the detail pass
// left it (its last record read, or the cover record when it read none).
// Report variables keep their values through all three. The criterion is
// parsed only when there is a detail section and a record, so a criterion
// that does not parse goes unnoticed by a report without a detail section.
//
// The output file is a DOS text file (CR LF line ends). Whatever was
// written before a failure stays in it.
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
// Refuses, before anything is opened for writing, an output that is the
// same file as the report file, the table or any index file of the
// definition (the files themselves are compared, not the spellings of
// their names): "Cannot write the report to %s: that file is the %s %s"
// (the output, "report file", "table" or "index file", and that file's
// name; code 1). Then opens the report file ("r") and the output ("w": created
// or emptied before the report is parsed); a file that cannot be opened is
// reported by the FileHandle and, when it is the report file, the output
// is not touched. True when the report parsed and ran and every byte of
// the output was written; every failure has been reported.
bool run_report(Database& database, std::string_view criterion, std::string_view output_name,
                std::string_view report_name);

// Runs the sections of a parsed `report` whose expressions are bound to the
// database's record buffer and whose statements write to the output.
// False at the first statement that fails, or when the criterion does not
// parse or a record cannot be read.
bool run_parsed_report(const Report& report, Database& database, std::string_view criterion);

// Whether the file `target` may be emptied and written for `purpose` (a
// verb phrase such as "write the report to"): output_differs
// (dbf/output_guard.h) for the report file `report_name`, the database's
// table and each of its index files.
bool output_spares_inputs(const Database& database, std::string_view target, std::string_view report_name,
                          const char* purpose);

}  // namespace tally

#endif  // TALLY_REPORT_RUN_REPORT_H_
