// The two built-in operator tables of the expression language, constant
// and shared by every expression. What a program adds (the lookup
// functions, the report variables) lives in an ExprEnvironment
// (expr/environment.h).
//
// Each entry pairs an operator name with a prototype node that carries the
// operation routine; the parser clones the prototype for every use and
// never changes it. Names are compared with whole tokens, ASCII letter case
// ignored.
//
// - The prefix table: up to kMaxPrefixOperators entries, in order: "-", "!",
//   "ABS", "LOG", "LN", "EXP", "SIN", "ARCSIN", "COS", "ARCCOS", "TAN",
//   "ARCTAN", "TRUNC", "STRUPR", "STRLWR", "STRLEN", "ASCII", then, in an
//   environment, the operators appended to it (the lookup functions).
// - The infix table: precedence levels 0 (weakest) to 13, each of at most
//   kMaxLevelOperators entries:
//     0 ","   1 "|" "OR"   2 "&"   3 "AND"   4 "IFTRUE"   5 "!=" "=" "IS"
//     6 "<" ">" "<=" ">="   7 "-" "+"   8 "MOD"   9 "/" "*"   10 "POW"
//     11 "STRRIGHT" "STRLEFT"   12 "FFORMAT" "SFORMAT"
//     13 "STRCAT" "STRCMP" "STRNCMP" "STRSTR"
//
// The tables are built on first use, never change, and live until the
// program ends.
#ifndef TALLY_EXPR_OPERATOR_TABLE_H_
#define TALLY_EXPR_OPERATOR_TABLE_H_

#include <memory>
#include <string_view>

#include "expr/node.h"

namespace tally {

inline constexpr int kMaxPrefixOperators = 30;
inline constexpr int kMaxInfixLevels = 30;
inline constexpr int kMaxLevelOperators = 4;

struct PrefixEntry {
  const char* name;
  std::unique_ptr<PrefixOpNode> prototype;
};

struct InfixEntry {
  const char* name;
  std::unique_ptr<InfixOpNode> prototype;
};

// The prototype of the built-in prefix operator called `token`, or nullptr;
// and how many there are.
const PrefixOpNode* find_builtin_prefix_operator(std::string_view token);
int builtin_prefix_operator_count();
// The number of infix levels (14), and the prototype of the operator called
// `token` on `level`, or nullptr.
int infix_level_count();
const InfixOpNode* find_infix_operator(int level, std::string_view token);

// Whether `routine` is one of the built-in operators or functions, which
// read only their operands (so that trees of them, each on its own record
// buffer, may be evaluated on several threads at once; what they report,
// only when memory runs out, goes through the error sink, which a thread
// can hold back: support/error_sink.h). An environment's appended
// operators (the lookup functions) are not.
bool is_private_routine(PrefixRoutine routine);
bool is_private_routine(InfixRoutine routine);

}  // namespace tally

#endif  // TALLY_EXPR_OPERATOR_TABLE_H_
