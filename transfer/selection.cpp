#include "transfer/selection.h"

#include <cmath>
#include <limits>
#include <new>

#include "expr/expression.h"
#include "shell/error_sink.h"

namespace tally {

bool Selection::selects_number(double number) {
  // A NaN and any magnitude beyond the float range are not zero; only the
  // rest goes through the conversion, which is then always defined.
  if (std::isnan(number) || std::fabs(number) > std::numeric_limits<float>::max()) return true;
  return static_cast<float>(number) != 0.0f;
}

Selection::Selection(RecordBuffer& buffer) : buffer_(buffer) {}

Selection::~Selection() = default;

bool Selection::set(std::string_view text) {
  expression_.reset();
  if (text.empty()) return true;
  std::unique_ptr<Expression> expression(new (std::nothrow) Expression(buffer_));
  if (expression == nullptr) return report_code(12);
  if (!expression->parse(text) || !expression->has_tree()) return false;
  expression_ = std::move(expression);
  return true;
}

bool Selection::test(bool& selected) {
  selected = true;
  if (expression_ == nullptr) return true;
  if (!expression_->evaluate(value_)) {
    selected = false;
    return false;
  }
  selected = selects_number(value_.number());
  return true;
}

}  // namespace tally
