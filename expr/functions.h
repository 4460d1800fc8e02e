// The built-in functions of the expression language: the prefix functions
// from "ABS" to "ASCII" and the two-operand string functions of infix levels
// 11 to 13. "text" below is an operand's text(): a string's own, or a
// number's "%f" form.
//
// Results built from texts ("STRLEFT", "STRRIGHT", "STRCAT", "SFORMAT",
// "FFORMAT") hold at most kWorkBufferLimit characters; a longer result is
// cut to its first kWorkBufferLimit characters.
#ifndef TALLY_EXPR_FUNCTIONS_H_
#define TALLY_EXPR_FUNCTIONS_H_

#include <cstddef>
#include <string_view>

#include "expr/node.h"

namespace tally {

// The work buffer in which the string functions build their results: 1999
// characters and a terminator.
inline constexpr std::size_t kWorkBufferLimit = 1999;

// A format accepted by "SFORMAT" or "FFORMAT": any literal characters and
// %%, and exactly one conversion made of flags, a width and a precision (as
// at most kMaxFormatDigits digits each; no *) and the conversion letter:
// "s" for 's', one of "eEfgG" with an optional 'l' before it for 'f'. Only
// the flags the C library defines for the conversion are accepted: '-' for
// s, any of "-+ #0" for the numbers. A format that fails is never given to
// the formatting routine.
// Four digits allow every width and precision the work buffer can show and
// a little more; longer runs would only make printf pad or compute what is
// cut away (a width of a billion blanks per record).
inline constexpr int kMaxFormatDigits = 4;
bool is_valid_format(std::string_view format, char conversion);

namespace fn {

bool abs(const ExprNode& operand, Value& out);
bool log10(const ExprNode& operand, Value& out);
bool ln(const ExprNode& operand, Value& out);
bool exp(const ExprNode& operand, Value& out);
bool sin(const ExprNode& operand, Value& out);
bool arcsin(const ExprNode& operand, Value& out);
bool cos(const ExprNode& operand, Value& out);
bool arccos(const ExprNode& operand, Value& out);
bool tan(const ExprNode& operand, Value& out);
bool arctan(const ExprNode& operand, Value& out);
// The text without its trailing space characters, as a string.
bool trunc(const ExprNode& operand, Value& out);
// The text with ASCII letters turned to upper / lower case, as a string.
bool strupr(const ExprNode& operand, Value& out);
bool strlwr(const ExprNode& operand, Value& out);
// The number of characters of the text.
bool strlen(const ExprNode& operand, Value& out);
// The one character whose code is the low 8 bits of the integer; the empty
// string for 0.
bool ascii(const ExprNode& operand, Value& out);

// The first / last `count` characters of the left text; the left value
// itself, unchanged, when the count is negative or not below its length.
bool strleft(const ExprNode& left, const ExprNode& right, Value& scratch, Value& out);
bool strright(const ExprNode& left, const ExprNode& right, Value& scratch, Value& out);
// The left number / text formatted with the right text as a printf format.
// A format that fails is_valid_format gives the format text itself.
bool fformat(const ExprNode& left, const ExprNode& right, Value& scratch, Value& out);
bool sformat(const ExprNode& left, const ExprNode& right, Value& scratch, Value& out);
// The left text followed by the right one.
bool strcat(const ExprNode& left, const ExprNode& right, Value& scratch, Value& out);
// -1, 0 or 1 by the bytes as unsigned values; STRNCMP over the length of
// the right text only.
bool strcmp(const ExprNode& left, const ExprNode& right, Value& scratch, Value& out);
bool strncmp(const ExprNode& left, const ExprNode& right, Value& scratch, Value& out);
// The position, from 1, of the right text in the left one; 0 when absent.
bool strstr(const ExprNode& left, const ExprNode& right, Value& scratch, Value& out);

}  // namespace fn

}  // namespace tally

#endif  // TALLY_EXPR_FUNCTIONS_H_
