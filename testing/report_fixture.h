// The fixture of the report tests: running a report text over a
// TestDatabase into an output file whose bytes the tests compare.
#ifndef TALLY_TESTING_REPORT_FIXTURE_H_
#define TALLY_TESTING_REPORT_FIXTURE_H_

#include <memory>
#include <string>
#include <vector>

#include "db/database.h"
#include "testing/test_database.h"
#include "testing/testing.h"

namespace tally::testing {

// Writes `text` as the report file "report.rep" of `dir`, runs it over
// `db` with `criterion` into "out.txt" and answers the output's bytes
// (empty when no output was written). `ok` receives run_report's answer.
// The last code is cleared first, as the command frame clears it before
// every command.
std::string run_text(const TempDir& dir, Database& db, const std::string& text, bool& ok,
                     const std::string& criterion = "");

// The same with the output going to a pipe, which is written directly (a
// regular file is built beside its name and put in place only when the
// report completes): what a report wrote before it stopped.
std::string run_text_through_pipe(const TempDir& dir, Database& db, const std::string& text, bool& ok,
                     const std::string& criterion = "");

}  // namespace tally::testing

#endif  // TALLY_TESTING_REPORT_FIXTURE_H_
