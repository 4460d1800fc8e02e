/*
 * Computes the basic operators from the values of their operand nodes. The comparisons and the
 * arithmetic share one path: both puts the left value in out and the right one in scratch, and the
 * result then overwrites out, so the left value must be read before out is set. The comma, the
 * logical operators and IFTRUE need only one value at a time and use out for each operand in turn.
 * Truth results pass through set_truth, and modulo takes its integers from to_integer.
 */
#include "expr/operators.h"

#include <cmath>
#include <string_view>

namespace tally::ops {

namespace {

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Evaluates left into `out` and right into `scratch`: the usual frame.
bool both(const ExprNode& left, const ExprNode& right, Value& scratch, Value& out) {
  // A failed left operand leaves the right one unevaluated, and scratch then still holds an
  // earlier value.
  return left.evaluate(out) && right.evaluate(scratch);
}

// Answers true in all cases, so that a routine can end with it after a successful evaluation.
bool set_truth(Value& out, bool truth) {
  out.set_number(truth ? 1.0 : 0.0);
  return true;
}

// Does `text` begin with `prefix`, ASCII letter case ignored?
bool begins_with_ignoring_case(std::string_view text, std::string_view prefix) {
  // Makes string equality one-sided: "ABCDEF" = "abc" is 1, but "abc" = "ABCDEF" is 0 because the
  // left text is shorter. An empty right text matches any string.
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (ascii_upper(text[i]) != ascii_upper(prefix[i])) return false;
  return true;
}

// One number among the two is enough to compare both as numbers. A NaN equals nothing, itself
// included, so "=" gives 0 and "!=" gives 1.
bool equal_values(const Value& a, const Value& b) {
  if (a.is_string() && b.is_string()) return begins_with_ignoring_case(a.text(), b.text());
  return a.number() == b.number();
}

}  // namespace

int64_t to_integer(double d) {
  // Has to come first: a NaN fails both limit tests below and would reach the cast, which is
  // undefined for it.
  if (std::isnan(d)) return 0;
  // 2^63 is exact as a double; anything at or beyond it saturates.
  constexpr double kLimit = 9223372036854775808.0;
  if (d >= kLimit) return INT64_MAX;
  if (d <= -kLimit) return INT64_MIN;
  return static_cast<int64_t>(d);  // Truncates toward zero; in range here.
}

bool comma(const ExprNode& left, const ExprNode& right, Value& scratch, Value& out) {
  // The right value overwrites the left one in out, yet a left operand that fails still fails the
  // whole.
  return left.evaluate(out) && right.evaluate(out);
}

bool logical_or(const ExprNode& left, const ExprNode& right, Value& scratch, Value& out) {
  if (!left.evaluate(out)) return false;
  // Turns any true value into exactly 1, so a left operand of 5 gives 1 and not 5.
  if (out.is_true()) return set_truth(out, true);
  if (!right.evaluate(out)) return false;
  return set_truth(out, out.is_true());
}

bool logical_and(const ExprNode& left, const ExprNode& right, Value& scratch, Value& out) {
  if (!left.evaluate(out)) return false;
  if (!out.is_true()) return set_truth(out, false);
  if (!right.evaluate(out)) return false;
  return set_truth(out, out.is_true());
}

bool if_true(const ExprNode& left, const ExprNode& right, Value& scratch, Value& out) {
  if (!left.evaluate(out)) return false;
  // The condition is no longer needed, so the right operand may reuse out; its value is passed on
  // as it is, string or number.
  if (out.is_true()) return right.evaluate(out);
  return out.set_string(std::string_view());
}

bool equal(const ExprNode& left, const ExprNode& right, Value& scratch, Value& out) {
  if (!both(left, right, scratch, out)) return false;
  return set_truth(out, equal_values(out, scratch));
}

bool not_equal(const ExprNode& left, const ExprNode& right, Value& scratch, Value& out) {
  if (!both(left, right, scratch, out)) return false;
  return set_truth(out, !equal_values(out, scratch));
}

bool less(const ExprNode& left, const ExprNode& right, Value& scratch, Value& out) {
  // The comparison is an argument of set_truth, so it is finished before out is overwritten.
  return both(left, right, scratch, out) && set_truth(out, out.number() < scratch.number());
}

bool greater(const ExprNode& left, const ExprNode& right, Value& scratch, Value& out) {
  return both(left, right, scratch, out) && set_truth(out, out.number() > scratch.number());
}

bool less_equal(const ExprNode& left, const ExprNode& right, Value& scratch, Value& out) {
  return both(left, right, scratch, out) && set_truth(out, out.number() <= scratch.number());
}

bool greater_equal(const ExprNode& left, const ExprNode& right, Value& scratch, Value& out) {
  return both(left, right, scratch, out) && set_truth(out, out.number() >= scratch.number());
}

bool subtract(const ExprNode& left, const ExprNode& right, Value& scratch, Value& out) {
  if (!both(left, right, scratch, out)) return false;
  out.set_number(out.number() - scratch.number());
  return true;
}

bool add(const ExprNode& left, const ExprNode& right, Value& scratch, Value& out) {
  if (!both(left, right, scratch, out)) return false;
  // Strings are added by their number() as well; "+" does not join texts.
  out.set_number(out.number() + scratch.number());
  return true;
}

bool divide(const ExprNode& left, const ExprNode& right, Value& scratch, Value& out) {
  if (!both(left, right, scratch, out)) return false;
  out.set_number(out.number() / scratch.number());
  return true;
}

bool multiply(const ExprNode& left, const ExprNode& right, Value& scratch, Value& out) {
  if (!both(left, right, scratch, out)) return false;
  out.set_number(out.number() * scratch.number());
  return true;
}

bool power(const ExprNode& left, const ExprNode& right, Value& scratch, Value& out) {
  if (!both(left, right, scratch, out)) return false;
  out.set_number(std::pow(out.number(), scratch.number()));
  return true;
}

bool modulo(const ExprNode& left, const ExprNode& right, Value& scratch, Value& out) {
  if (!both(left, right, scratch, out)) return false;
  int64_t a = to_integer(out.number());
  int64_t m = to_integer(scratch.number());
  // |m| as unsigned so that the most negative m has a magnitude too; the
  // remainder of a's magnitude then fits below it, with no overflow.
  uint64_t mm = m < 0 ? 0 - static_cast<uint64_t>(m) : static_cast<uint64_t>(m);
  // Tested after truncation, so a divisor of 0.5 or NaN ends here too, before the % that would
  // divide by zero.
  if (mm == 0) {
    out.set_number(0.0);
    return true;
  }
  uint64_t aa = a < 0 ? 0 - static_cast<uint64_t>(a) : static_cast<uint64_t>(a);
  uint64_t r = aa % mm;
  // Moves the remainder of a negative a into 0 to mm - 1: for -7 MOD 3, aa is 7 and r is 1, which
  // becomes 2. Without the test for r, -6 MOD 3 would give 3 instead of 0. The sign of m has no
  // effect, since only its magnitude is used.
  if (a < 0 && r != 0) r = mm - r;
  out.set_number(static_cast<double>(r));
  return true;
}

bool negate(const ExprNode& operand, Value& out) {
  if (!operand.evaluate(out)) return false;
  // Subtracting from 0.0 keeps zero positive, where a unary minus would make it -0.
  out.set_number(0.0 - out.number());
  return true;
}

bool logical_not(const ExprNode& operand, Value& out) {
  if (!operand.evaluate(out)) return false;
  return set_truth(out, !out.is_true());
}

}  // namespace tally::ops
