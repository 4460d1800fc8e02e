// The two global operator tables of the expression language and the hooks
// through which the report variables and the lookup functions join it.
//
// Each entry pairs an operator name with a prototype node that carries the
// operation routine; the parser clones the prototype for every use and
// never changes it. Names are compared with whole tokens, ASCII letter case
// ignored.
//
// - The prefix table: up to kMaxPrefixOperators entries, in order: "-", "!",
//   "ABS", "LOG", "LN", "EXP", "SIN", "ARCSIN", "COS", "ARCCOS", "TAN",
//   "ARCTAN", "TRUNC", "STRUPR", "STRLWR", "STRLEN", "ASCII", then what the
//   first-parse hook appends (the lookup functions).
// - The infix table: precedence levels 0 (weakest) to 13, each of at most
//   kMaxLevelOperators entries:
//     0 ","   1 "|" "OR"   2 "&"   3 "AND"   4 "IFTRUE"   5 "!=" "=" "IS"
//     6 "<" ">" "<=" ">="   7 "-" "+"   8 "MOD"   9 "/" "*"   10 "POW"
//     11 "STRRIGHT" "STRLEFT"   12 "FFORMAT" "SFORMAT"
//     13 "STRCAT" "STRCMP" "STRNCMP" "STRSTR"
//
// The tables are built on first use and live until the program ends.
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

// The prototype of the prefix operator called `token`, or nullptr.
const PrefixOpNode* find_prefix_operator(std::string_view token);
// The number of infix levels (14), and the prototype of the operator called
// `token` on `level`, or nullptr.
int infix_level_count();
const InfixOpNode* find_infix_operator(int level, std::string_view token);

// Whether `routine` is one of the built-in operators or functions that
// read only their operands (so that trees of them, each on its own record
// buffer, may be evaluated on several threads at once; what they report,
// only when memory runs out, goes through the error sink, which a thread
// can hold back: support/error_sink.h). The lookup functions appended
// later are not.
bool is_private_routine(PrefixRoutine routine);
bool is_private_routine(InfixRoutine routine);

// Appends a prefix operator after the others. `name` must live for the whole
// run (a string literal). Answers false, storing nothing, when the table
// already holds kMaxPrefixOperators entries or `name` is already in it.
bool append_prefix_operator(const char* name, PrefixRoutine routine);

// Called once, by the first parse of the run that follows its installation,
// before that parse reads its first token: the lookup functions install
// themselves through it with append_prefix_operator.
using FirstParseHook = void (*)();
void set_first_parse_hook(FirstParseHook hook);
// Runs the installed hook if it has not run yet. Called by every parse.
void run_first_parse_hook();

// Resolves a word to a report variable at parse time: answers a node that
// reads the variable (a VariableRefNode), or nullptr when no variable
// matches. Asked for every operand word that is not a field name.
using VariableResolver = std::unique_ptr<ExprNode> (*)(std::string_view word);
void set_variable_resolver(VariableResolver resolver);
VariableResolver variable_resolver();

}  // namespace tally

#endif  // TALLY_EXPR_OPERATOR_TABLE_H_
