// The report file (.rep) and the Report it is parsed into: a cover section
// run once before the records, a detail section run for every selected
// record and a total section run once after them.
//
// The report file is a DOS text file read line by line into a buffer of
// kReportLineBuffer characters, so a line holds at most 239 characters and a
// longer one is read as two or more lines. Every line read counts for the
// line numbers of the messages, blank and comment lines included. A line
// keeps its line end, and the texts taken from it below include it.
//
// Leading white space is skipped; then the first rule that matches decides.
// Keywords are compared over their own length, ASCII letter case ignored,
// so ":covers" is a cover header and ".IFX" a conditional on X.
//
//   line                    meaning
//   (nothing left)          ignored
//   ;...                    comment
//   PCF...                  ignored (exactly these upper-case letters)
//   :COVER :DETAIL :TOTAL   starts that section (each at most once, any
//                           order, all optional); the rest is ignored
//   .ENDIF .ELSE .IF cond   conditional (nests to any depth)
//   SDECLARE name           before the first section only: declares a
//   FDECLARE name           string / number variable (the first word after
//                           the keyword's eight characters)
//   =N                      in a section: tab to column N
//   /N                      new line, N times (0 or less: none)
//   A N,N,...               character codes (also "a "), each its low 8 bits
//   expr                    writes the value's text
//   expr :: note            evaluates, writes nothing: "::" ends the line
//   name := expr            stores the value into the declared variable
//                           (and writes it, unless "::" follows)
//
// N is read as the C library's atoi reads it (blanks, a sign, digits; 0 when
// there are none) and kept in 16 bits. The splitting at "::" and ":=" is
// textual: inside a quoted string they split the line all the same. Any
// other line before the first section header is an error.
//
// Variables live in the VariableList of the environment the report is
// parsed in (the database's, expr/environment.h), which a parse empties
// first; expressions find them by name at parse time.
#ifndef TALLY_REPORT_REPORT_H_
#define TALLY_REPORT_REPORT_H_

#include <memory>

#include "report/report_output.h"
#include "report/statement.h"

namespace tally {

class ExprEnvironment;
class FileHandle;
class RecordBuffer;

// Report lines are read into a buffer of this many characters (239 and the
// terminator).
inline constexpr int kReportLineBuffer = 240;

class Report {
 public:
  Report() = default;
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;
  ~Report();

  // Parses the report file `file` (open for reading in text mode). Empties
  // the environment's VariableList, drops the lists of any earlier parse
  // and binds the report's expressions to `buffer` in `environment`; its
  // statements write through `sink`. All three are borrowed and must
  // outlive the report's lists. True when the
  // whole file was read without error. Every error is reported (with the
  // line number) and ends the parse; the lists built so far stay, but the
  // report must not be run.
  bool parse(FileHandle& file, RecordBuffer& buffer, ExprEnvironment& environment, ReportSink& sink);

  // The sections; nullptr when the file has no such section.
  const StatementList* cover() const { return cover_.get(); }
  const StatementList* detail() const { return detail_.get(); }
  const StatementList* total() const { return total_.get(); }

  // Lines read by the last parse.
  int line_count() const { return line_count_; }

 private:
  std::unique_ptr<StatementList> cover_;
  std::unique_ptr<StatementList> detail_;
  std::unique_ptr<StatementList> total_;
  int line_count_ = 0;
};

}  // namespace tally

#endif  // TALLY_REPORT_REPORT_H_
