#include "db/criterion.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <string>

#include "expr/expression.h"
#include "support/error_sink.h"
#include "support/file_handle.h"
#include "support/try_make.h"

namespace tally {

bool read_criterion_file(std::string_view path, std::string& criterion) {
  criterion.clear();
  FileHandle file;
  if (!file.open(path, "r")) return false;
  // One character more than a criterion may hold tells a longer one, which
  // is refused as a typed one is, never cut.
  if (!file.read_line(criterion, kMaxCriterionLength + 1)) return false;
  if (criterion.size() > kMaxCriterionLength && criterion.back() != '\n') {
    criterion.clear();
    return report(1, "The selection criterion is longer than %zu characters", kMaxCriterionLength);
  }
  if (criterion.size() > kMaxCriterionLength) criterion.pop_back();
  return true;
}

bool write_criterion_file(std::string_view path, std::string_view criterion) {
  FileHandle file;
  if (!file.open_beside(path, "w")) return false;
  // The text alone: no line end is added after it.
  bool ok = file.write_text(criterion) && std::fflush(file.stream()) == 0;
  if (!ok) {
    std::string name(path);
    return report(1, "Problem writing file %s", name.c_str());
  }
  return file.put_in_place();
}

bool selects_number(double value) {
  // Beyond the float range the rounding gives an infinity (not zero); the
  // conversion itself is only defined inside the range.
  if (std::isnan(value) || std::fabs(value) > std::numeric_limits<float>::max()) return true;
  return static_cast<float>(value) != 0.0f;
}

Criterion::Criterion(RecordBuffer& buffer, ExprEnvironment& environment)
    : buffer_(buffer), environment_(environment) {}

Criterion::~Criterion() = default;

bool Criterion::set(std::string_view text) {
  expression_.reset();
  text_.clear();
  if (text.empty()) return true;
  auto expression = try_make<Expression>(buffer_, environment_);
  if (expression == nullptr) return report_code(kOutOfMemory);
  if (!expression->parse(text) || !expression->has_tree()) return false;
  expression_ = std::move(expression);
  text_.assign(text);
  return true;
}

bool Criterion::self_contained() const { return expression_ == nullptr || expression_->is_self_contained(); }

bool Criterion::selects() {
  if (expression_ == nullptr) return true;
  return expression_->evaluate(value_) && selects_number(value_.number());
}

bool Criterion::test(bool& selected) {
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
