/*
 * Works out when a calculation line applies, parses it on first use and puts its value into a
 * record. The constructor only trims the line and fixes its mode; parsing waits for bind. Both
 * evaluate forms go through bind, and store goes through evaluate. None of them looks at the mode,
 * so the caller must check it first.
 */
#include "expr/calculation.h"

#include <cctype>
#include <utility>

#include "dbf/field_value.h"
#include "dbf/table.h"
#include "expr/environment.h"
#include "expr/expression.h"
#include "expr/value.h"
#include "support/error_sink.h"
#include "support/try_make.h"

namespace tally {
namespace {

std::string_view trim_trailing_white(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) text.remove_suffix(1);
  return text;
}

}  // namespace

CalcMode calc_mode_of(std::string_view calculation) {
  const std::string_view text = trim_trailing_white(calculation);
  // Keeps n - 1 below from wrapping round on an empty or one-character line.
  if (text.size() < 2) return kCalcNever;
  const std::size_t n = text.size() - 1;
  if (text[n - 1] != '*') return kCalcBoth;
  if (text[n] == 'A') return kCalcOnAdd;
  if (text[n] == 'M') return kCalcOnModify;
  return kCalcNever;
}

// mode_ is computed from text_, which works because text_ is declared before it.
Calculation::Calculation(int field_index, std::string_view line)
    : field_index_(field_index), text_(trim_trailing_white(line)), mode_(calc_mode_of(text_)) {}

// Defaulted here because the header only forward-declares Expression, which unique_ptr needs
// complete to delete.
Calculation::Calculation(Calculation&&) noexcept = default;
Calculation& Calculation::operator=(Calculation&&) noexcept = default;
Calculation::~Calculation() = default;

// The view points into text_, so it must not outlive the calculation. A kCalcNever line keeps its
// last two characters.
std::string_view Calculation::expression_text() const {
  std::string_view text = text_;
  if (mode_ == kCalcOnAdd || mode_ == kCalcOnModify) text.remove_suffix(2);
  return text;
}

bool Calculation::bind(RecordBuffer& buffer, ExprEnvironment& environment) {
  if (expression_ != nullptr && bound_to_ == &buffer && &expression_->environment() == &environment) return true;
  // Dropped first, so a failure below leaves nothing bound and the next call tries again.
  expression_.reset();
  bound_to_ = nullptr;
  auto expression = try_make<Expression>(buffer, environment);
  if (expression == nullptr) return report_code(kOutOfMemory);
  if (field_index_ >= 0 && field_index_ < buffer.table().field_count())
    expression->set_subject(std::string("the calculation of field ") + buffer.table().field(field_index_).name());
  // A calculation that does not parse has been reported by the parser, once;
  // from now on the field shows that its calculation is faulty.
  if (!expression->parse(expression_text()) && !expression->parse(kBadExpression)) return false;
  // The BAD EXPRESSION replacement is kept too, so later calls return early and report nothing
  // more.
  expression_ = std::move(expression);
  bound_to_ = &buffer;
  return true;
}

std::unique_ptr<Value> Calculation::evaluate(RecordBuffer& buffer, ExprEnvironment& environment) {
  if (!bind(buffer, environment)) return nullptr;
  return expression_->evaluate();
}

bool Calculation::evaluate(RecordBuffer& buffer, ExprEnvironment& environment, Value& out) {
  if (!bind(buffer, environment)) return false;
  return expression_->evaluate(out);
}

bool Calculation::store(RecordBuffer& buffer, ExprEnvironment& environment) {
  std::unique_ptr<Value> value = evaluate(buffer, environment);
  if (!value) return false;
  const Table& table = buffer.table();
  // Only a number going into a number field is formatted; all else is stored as text.
  if (!value->is_string() && field_index_ >= 0 && field_index_ < table.field_count() &&
      is_number_type(table.field(field_index_).type())) {
    std::string bytes, message;
    if (!number_bytes(table.field(field_index_), value->number(), bytes, message))
      return report(1, "%s", message.c_str());
    buffer.set_field(field_index_, bytes);
  } else {
    buffer.set_field(field_index_, value->text());
  }
  return true;
}

}  // namespace tally
