// Selection: the criterion of the exports, the DBF imports and
// recalculation, parsed once for one record buffer and tested on record
// after record.
//
// The empty text is no criterion and selects every record. Otherwise a
// record is selected when the criterion's value, taken as a number and
// rounded to single precision, is not zero: 0.5 selects, 1e-50 (below the
// smallest single-precision magnitude) does not, a NaN does.
//
// The criterion's field names are those of the buffer's table: an import
// binds it to the source table's records, so a name only the open table has
// does not parse there.
#ifndef TALLY_TRANSFER_SELECTION_H_
#define TALLY_TRANSFER_SELECTION_H_

#include <cstddef>
#include <memory>
#include <string_view>

#include "expr/value.h"

namespace tally {

class Expression;
class RecordBuffer;

// The longest criterion text the commands take.
inline constexpr std::size_t kMaxSelectionLength = 999;

class Selection {
 public:
  // No criterion yet. The buffer is borrowed and must outlive the selection.
  explicit Selection(RecordBuffer& buffer);
  Selection(const Selection&) = delete;
  Selection& operator=(const Selection&) = delete;
  ~Selection();

  // Whether `number`, rounded to single precision, is not zero.
  static bool selects_number(double number);

  // Takes `text` as the criterion: the empty text is none and succeeds; any
  // other text is parsed, and one that does not parse has been reported by
  // the parser and answers false (there is then no criterion).
  bool set(std::string_view text);
  bool active() const { return expression_ != nullptr; }

  // Tests the record now in the buffer and stores the verdict in
  // `selected` (always true without a criterion). False when the
  // evaluation yields no value; the evaluation has reported why.
  bool test(bool& selected);

 private:
  RecordBuffer& buffer_;
  std::unique_ptr<Expression> expression_;
  Value value_;  // Reused from record to record.
};

}  // namespace tally

#endif  // TALLY_TRANSFER_SELECTION_H_
