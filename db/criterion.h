// The selection criterion shared by reports, exports and recalculation: an
// expression text that says which records an operation visits, its test of
// one record, and the criterion file (.sel) it can be kept in.
//
// Criterion file: a DOS text file whose first line is the criterion. It is
// written as the criterion text alone, with no line end after it; on
// reading, the first line (at most kMaxCriterionLength characters, its line
// end included, CR LF read as one line end) is the criterion and anything
// after it is ignored. A line end read with the criterion stays in it; the
// expression parser takes it as white space.
//
// Meaning: the empty text is no criterion and selects every record.
// Otherwise a record is selected when the criterion's value, taken as a
// number and rounded to single precision, is not zero: 0.5 selects, 1e-50
// (below the smallest single-precision magnitude) does not, a NaN does.
//
// Which criterion an operation uses: none for "all records"; the text the
// user typed; or the first line of a criterion file the user chose. A file
// that cannot be opened (reported) or holds no line ends the command without
// a further message.
#ifndef TALLY_DB_CRITERION_H_
#define TALLY_DB_CRITERION_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "expr/value.h"

namespace tally {

class ExprEnvironment;
class Expression;
class RecordBuffer;

// The longest criterion text, and the most read from a criterion file.
inline constexpr std::size_t kMaxCriterionLength = 999;

// Reads the first line of the criterion file at `path` into `criterion`.
// False when the file cannot be opened ("Could not open file %s\n", code 2)
// or holds no line (nothing reported); `criterion` is then empty.
bool read_criterion_file(std::string_view path, std::string& criterion);

// Writes `criterion` alone, without a line end, to the file at `path`
// (created or emptied). False when it cannot be opened (the FileHandle's
// message) or a write fails ("Problem writing file %s", code 1).
bool write_criterion_file(std::string_view path, std::string_view criterion);

// Whether `value`, rounded to single precision, is not zero: the test of a
// criterion's number. A NaN counts as not zero.
bool selects_number(double value);

// A criterion parsed once for a record buffer and tested record after
// record. The buffer is borrowed and must outlive the criterion.
class Criterion {
 public:
  // Both are borrowed: the criterion's expression is parsed over `buffer`
  // in `environment` (the database's).
  Criterion(RecordBuffer& buffer, ExprEnvironment& environment);
  Criterion(const Criterion&) = delete;
  Criterion& operator=(const Criterion&) = delete;
  ~Criterion();

  // Takes `text` as the criterion. The empty text is no criterion and
  // always succeeds; any other text is parsed, and a text that does not
  // parse is reported by the expression parser and answers false (the
  // criterion is then none).
  bool set(std::string_view text);
  // The buffer the criterion reads its record from, its environment, and
  // its text (empty for none).
  RecordBuffer& buffer() const { return buffer_; }
  ExprEnvironment& environment() const { return environment_; }
  const std::string& text() const { return text_; }
  // Whether the criterion reads only its record through built-in operators
  // (Expression::is_self_contained): copies of it on their own buffers may
  // then be tested on several threads at once. True without a criterion.
  bool self_contained() const;
  // Is there a criterion (a non-empty text that parsed)?
  bool active() const { return expression_ != nullptr; }

  // Whether the record now in the buffer is selected: always without a
  // criterion. An evaluation that yields no value has been reported (code
  // 12) and answers false; evaluations that report through the lookups
  // still answer by their value, so callers that must stop on any error
  // compare failure_count() (support/error_sink.h) before and after.
  bool selects();
  // The same with failure apart from verdict: stores whether the record is
  // selected (always true without a criterion) and answers false when the
  // evaluation yields no value (reported by the evaluation).
  bool test(bool& selected);

 private:
  RecordBuffer& buffer_;
  ExprEnvironment& environment_;
  std::unique_ptr<Expression> expression_;
  Value value_;  // Reused by every test.
  std::string text_;
};

}  // namespace tally

#endif  // TALLY_DB_CRITERION_H_
