/*
 * Checks read_token against a table of texts, comparing the token, the position after it and the
 * number flag, and then probes the edges of the character classes that read_token chooses its
 * branch by.
 */
#include "expr/token.h"

#include <string>

#include <gtest/gtest.h>

namespace tally {
namespace {

TEST(ReadToken, OneTokenAtAPosition) {
  const struct {
    const char* name;
    std::string text;
    // Both `from` and `end` are offsets into the whole text, not lengths: reading "1 + 2" from 1
    // skips the space at 1, takes the plus at 2 and ends at 3. Where nothing is recognised, `end`
    // is the offset of the offending character, as in "  ?x", which stops at 2 after two spaces.
    std::size_t from;
    const char* token;
    std::size_t end;  // Position after the token.
    bool is_number;
  } cases[] = {
      {"spaces skipped", " \t\r\n\v\fABC", 0, "ABC", 9, false},
      {"number printed with %g", "3.14159265+1", 0, "3.14159", 10, true},
      {"six significant digits", "1234567", 0, "1.23457e+06", 7, true},
      {"exponent", "1e5 x", 0, "100000", 3, true},
      {"exponent without digits", "1e", 0, "1", 2, true},
      {"hexadecimal as the scan reads it", "0x1A", 0, "26", 4, true},
      {"0x with no hex digit", "0x", 0, "0", 1, true},
      {"out of range", "1e999", 0, "inf", 5, true},
      {"point after the digits", "2.", 0, "2", 2, true},
      {"no number from a point", ".5", 0, "", 0, false},
      {"string", "\"a b\"c", 0, "\"a b\"", 5, false},
      {"empty string", "\"\"", 0, "\"\"", 2, false},
      {"unclosed string runs to the end", "\"ab ", 0, "\"ab ", 4, false},
      {"string holding a bracket", "\"[x\"", 0, "\"[x\"", 4, false},
      {"bracket", "[A 1 2]+", 0, "[A 1 2]", 7, false},
      {"unclosed bracket runs to the end", "[A 1", 0, "[A 1", 4, false},
      {"!= before !", "!=1", 0, "!=", 2, false},
      {">= before >", ">=", 0, ">=", 2, false},
      {"<= before <", "<=", 0, "<=", 2, false},
      {"=< is two tokens", "=<", 0, "=", 1, false},
      {"! alone", "!x", 0, "!", 1, false},
      {"comma", ",", 0, ",", 1, false},
      {"unknown punctuation", "  ?x", 0, "", 2, false},
      {"underscore starts nothing", "_A", 0, "", 0, false},
      {"underscores and digits inside a word", "ab_1 c", 0, "ab_1", 4, false},
      {"word stops at punctuation", "AB+", 0, "AB", 2, false},
      {"byte above 127", "\xC4x", 0, "", 0, false},
      {"end of text", "1  ", 1, "", 3, false},
      {"from a position", "1 + 2", 1, "+", 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both outputs start out wrong, the flag as the opposite of what the row expects, so a row
    // passes only when read_token sets them itself, even where the token is empty.
    std::string token = "left over";
    bool is_number = !c.is_number;
    EXPECT_EQ(read_token(c.text, c.from, token, is_number), c.end);
    EXPECT_EQ(token, c.token);
    EXPECT_EQ(is_number, c.is_number);
  }
}

TEST(CharacterClasses, CLocaleOverAscii) {
  // Being punctuation, and no symbol of the language, an underscore cannot start a token, though a
  // word may go on with it: "_A" gives nothing, "ab_1" is one word.
  EXPECT_TRUE(is_expr_punct('_'));
  EXPECT_TRUE(is_expr_punct('~'));
  EXPECT_FALSE(is_expr_punct(' '));
  // 0x7F comes right after '~', the last character of the punctuation range.
  EXPECT_FALSE(is_expr_punct('\x7F'));
  // Where char is signed this byte is negative, otherwise it lies above '~'; the range tests must
  // turn it down in both cases.
  EXPECT_FALSE(is_expr_punct('\xE9'));
  EXPECT_FALSE(is_expr_letter('\xE9'));
  EXPECT_FALSE(is_expr_space('\xA0'));
  EXPECT_TRUE(is_expr_space('\v'));
}

}  // namespace
}  // namespace tally
