// The operation routines of infix levels 0 to 10 and the prefix operators
// "-" and "!". Each follows the frame of node.h: the left operand is
// evaluated before the right one, a failed operand fails the routine.
#ifndef TALLY_EXPR_OPERATORS_H_
#define TALLY_EXPR_OPERATORS_H_

#include <cstdint>

#include "expr/node.h"

namespace tally::ops {

// "," : the right operand's value.
bool comma(const ExprNode& left, const ExprNode& right, Value& scratch, Value& out);
// "|", "OR": 1 or 0; the right operand is not evaluated when the left is true.
bool logical_or(const ExprNode& left, const ExprNode& right, Value& scratch, Value& out);
// "&", "AND": 1 or 0; the right operand is not evaluated when the left is false.
bool logical_and(const ExprNode& left, const ExprNode& right, Value& scratch, Value& out);
// "IFTRUE": the right operand's value when the left is true, else the empty
// string without evaluating the right operand.
bool if_true(const ExprNode& left, const ExprNode& right, Value& scratch, Value& out);
// "=", "IS": two strings are equal when the left begins with the right,
// ASCII letter case ignored; otherwise the numbers are compared.
bool equal(const ExprNode& left, const ExprNode& right, Value& scratch, Value& out);
bool not_equal(const ExprNode& left, const ExprNode& right, Value& scratch, Value& out);
// "<", ">", "<=", ">=": on the numbers, whatever the kinds.
bool less(const ExprNode& left, const ExprNode& right, Value& scratch, Value& out);
bool greater(const ExprNode& left, const ExprNode& right, Value& scratch, Value& out);
bool less_equal(const ExprNode& left, const ExprNode& right, Value& scratch, Value& out);
bool greater_equal(const ExprNode& left, const ExprNode& right, Value& scratch, Value& out);
// "-", "+", "/", "*", "POW": IEEE double arithmetic, faults give inf or NaN.
bool subtract(const ExprNode& left, const ExprNode& right, Value& scratch, Value& out);
bool add(const ExprNode& left, const ExprNode& right, Value& scratch, Value& out);
bool divide(const ExprNode& left, const ExprNode& right, Value& scratch, Value& out);
bool multiply(const ExprNode& left, const ExprNode& right, Value& scratch, Value& out);
bool power(const ExprNode& left, const ExprNode& right, Value& scratch, Value& out);
// "MOD": the remainder of the integer parts, from 0 to |m| - 1; 0 when m is 0.
bool modulo(const ExprNode& left, const ExprNode& right, Value& scratch, Value& out);

// Prefix "-": 0 minus the number (so - 0 is +0).
bool negate(const ExprNode& operand, Value& out);
// Prefix "!": 1 when the operand is false, else 0.
bool logical_not(const ExprNode& operand, Value& out);

// The integer a function takes from a number: truncated toward zero. Inside
// -32768..32767 this is the 16-bit conversion; outside it the integer part
// is kept (saturated at the ends of 64 bits) rather than wrapped, so that
// 100000 MOD 7 is 5. A NaN gives 0.
int64_t to_integer(double d);

}  // namespace tally::ops

#endif  // TALLY_EXPR_OPERATORS_H_
