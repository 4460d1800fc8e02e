// The tokens of the expression language and its character classes.
//
// Character classes are those of the C library in the "C" locale over 7-bit
// ASCII; a byte from 128 to 255, and a control character that is no space,
// belongs to no class. The underscore is punctuation.
//
// A token, read after skipping space characters, is one of:
//   number      a digit starts it; the double scanned there with "%lf" is
//               printed with "%g" (six significant digits): 3.14159265
//               gives 3.14159. A number cannot begin with a point.
//   string      from a double quote to the next one, both included, or to
//               the end of the text when none follows.
//   bracket     from "[" to the next "]", both included, or to the end.
//   symbol      the first of "!=" ">=" "<=" "(" ")" "|" "&" "!" "<" ">"
//               "=" "-" "+" "*" "/" "," the text begins with; none when
//               the punctuation is another.
//   word        the longest run of letters, digits and underscores.
// The token is empty when nothing was recognised; the position then stays
// on the unrecognised character.
#ifndef TALLY_EXPR_TOKEN_H_
#define TALLY_EXPR_TOKEN_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace tally {

inline bool is_expr_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool is_expr_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_expr_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool is_expr_punct(char c) {
  return c >= '!' && c <= '~' && !is_expr_digit(c) && !is_expr_letter(c);
}

// Reads the token of `text` at `position` into `token` and answers the
// position after it; `is_number` tells whether it is a number token.
std::size_t read_token(std::string_view text, std::size_t position, std::string& token, bool& is_number);

}  // namespace tally

#endif  // TALLY_EXPR_TOKEN_H_
