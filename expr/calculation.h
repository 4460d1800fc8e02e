// A calculated field: a rule of the definition (the field's line that
// starts with "("), whose value the record changes' callers store into the
// field when a record is added, modified or recalculated. The record form
// reads the rule's mode to show the field read-only; the form does not own
// the rule.
//
// The line's last two characters select when it applies (trailing white
// space ignored; the marker is not part of the expression):
//
//   ends with   mode            applied on
//   "*A"        kCalcOnAdd      add
//   "*M"        kCalcOnModify   modify and recalculation
//   "*" + other kCalcNever      never
//   otherwise   kCalcBoth       add, modify and recalculation
//
// A line of fewer than two characters never applies.
//
// Ownership: the Database owns its calculations; each owns its parsed
// expression, bound to the record buffer it was last evaluated for (which
// must outlive that use).
#ifndef TALLY_EXPR_CALCULATION_H_
#define TALLY_EXPR_CALCULATION_H_

#include <memory>
#include <string>
#include <string_view>

namespace tally {

class ExprEnvironment;
class Expression;
class RecordBuffer;
class Value;

// When a calculation applies, as a mask: an operation applies those whose
// mode shares a bit with its own (kCalcOnAdd or kCalcOnModify).
enum CalcMode : int {
  kCalcNever = 0,
  kCalcOnAdd = 1,
  kCalcOnModify = 2,
  kCalcBoth = kCalcOnAdd | kCalcOnModify,
};

// The mode of a calculation line (trailing white space ignored).
CalcMode calc_mode_of(std::string_view calculation);

class Calculation {
 public:
  // The calculation `line` of table field `field_index`.
  Calculation(int field_index, std::string_view line);
  Calculation(const Calculation&) = delete;
  Calculation& operator=(const Calculation&) = delete;
  Calculation(Calculation&&) noexcept;
  Calculation& operator=(Calculation&&) noexcept;
  ~Calculation();

  // The line as given, trailing white space removed.
  const std::string& text() const { return text_; }
  // The line without its mode marker: what is parsed.
  std::string_view expression_text() const;
  CalcMode mode() const { return mode_; }
  // Position of the field in the table's field list.
  int field_index() const { return field_index_; }

  // The value for the record in `buffer`, owned by the caller, or nullptr
  // when memory runs out (code 12) or evaluation yields no value. The
  // expression is parsed against `buffer` in `environment` (the
  // database's, both borrowed) on the first call (and again if a later
  // call passes another buffer or environment); a line that does not parse is
  // reported once by the parser and gives the text BAD EXPRESSION from
  // then on.
  std::unique_ptr<Value> evaluate(RecordBuffer& buffer, ExprEnvironment& environment);
  // The same into `out`, reusing its storage. False when no value could be
  // made (reported).
  bool evaluate(RecordBuffer& buffer, ExprEnvironment& environment, Value& out);

  // Evaluates and stores the value into the field of `buffer`: a number
  // for an N or F field right-aligned and rounded to the field's decimals
  // (dbf/field_value.h), anything else as text (cut or padded). False when
  // the evaluation yields no value, or when a number does not fit ("Value
  // %s does not fit field %s", code 1); the field is then unchanged.
  bool store(RecordBuffer& buffer, ExprEnvironment& environment);

  // What a calculation that does not parse is replaced by.
  static constexpr std::string_view kBadExpression = "\"BAD EXPRESSION\"";

 private:
  // Parses the line for `buffer` unless that is done already.
  bool bind(RecordBuffer& buffer, ExprEnvironment& environment);

  int field_index_;
  std::string text_;
  CalcMode mode_;
  std::unique_ptr<Expression> expression_;
  RecordBuffer* bound_to_ = nullptr;  // The buffer expression_ was parsed for.
};

}  // namespace tally

#endif  // TALLY_EXPR_CALCULATION_H_
