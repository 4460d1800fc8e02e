/*
 * Finds the operator node that belongs to a token. The constant row lists are the source:
 * static_asserts check their shape during the build, and the first lookup turns them into one
 * Tables object that holds a prototype node for each row. The find functions search in row order
 * and return a pointer to a prototype the tables keep, so a caller clones it before attaching
 * operands. is_private_routine reads the rows directly and needs no tables.
 */
#include "expr/operator_table.h"

#include <array>

#include "expr/functions.h"
#include "expr/operators.h"
#include "support/ascii_case.h"
#include "support/try_make.h"

namespace tally {

namespace {

// Plain constants, so that the rows can be checked while compiling; the prototypes, which need the
// heap, are made from them later.
struct InfixRow {
  int level;
  const char* name;
  InfixRoutine routine;
};

// The infix operators by level, weakest first; a level's operators are
// tried in this order. Adding an operator is adding a row.
constexpr InfixRow kInfixRows[] = {
    {0, ",", ops::comma},
    {1, "|", ops::logical_or},          {1, "OR", ops::logical_or},
    {2, "&", ops::logical_and},
    {3, "AND", ops::logical_and},
    {4, "IFTRUE", ops::if_true},
    {5, "!=", ops::not_equal},          {5, "=", ops::equal},          {5, "IS", ops::equal},
    {6, "<", ops::less},                {6, ">", ops::greater},
    {6, "<=", ops::less_equal},         {6, ">=", ops::greater_equal},
    {7, "-", ops::subtract},            {7, "+", ops::add},
    {8, "MOD", ops::modulo},
    {9, "/", ops::divide},              {9, "*", ops::multiply},
    {10, "POW", ops::power},
    {11, "STRRIGHT", fn::strright},     {11, "STRLEFT", fn::strleft},
    {12, "FFORMAT", fn::fformat},       {12, "SFORMAT", fn::sformat},
    {13, "STRCAT", fn::strcat},         {13, "STRCMP", fn::strcmp},
    {13, "STRNCMP", fn::strncmp},       {13, "STRSTR", fn::strstr},
};
// One more than the highest level in kInfixRows. A row on level 14 fails rows_fit_levels until
// this is raised.
constexpr int kInfixLevels = 14;
static_assert(kInfixLevels <= kMaxInfixLevels);

struct PrefixRow {
  const char* name;
  PrefixRoutine routine;
};

// The built-in prefix operators, in the order they are tried; the lookup
// functions follow them once the first-parse hook has run.
constexpr PrefixRow kPrefixRows[] = {
    {"-", ops::negate},     {"!", ops::logical_not}, {"ABS", fn::abs},       {"LOG", fn::log10},
    {"LN", fn::ln},         {"EXP", fn::exp},        {"SIN", fn::sin},       {"ARCSIN", fn::arcsin},
    {"COS", fn::cos},       {"ARCCOS", fn::arccos},  {"TAN", fn::tan},       {"ARCTAN", fn::arctan},
    {"TRUNC", fn::trunc},   {"STRUPR", fn::strupr},  {"STRLWR", fn::strlwr}, {"STRLEN", fn::strlen},
    {"ASCII", fn::ascii},
};
// The 17 is kept by hand, so a new prefix row also needs this number changed. The upper limit
// protects the fixed array that Tables fills without checking.
static_assert(std::size(kPrefixRows) == 17 && std::size(kPrefixRows) <= kMaxPrefixOperators);

// Guards the unchecked writes in the Tables constructor, which uses a row's level as an array
// index. It runs only at compile time, so a misplaced row stops the build instead of writing
// outside an array.
constexpr bool rows_fit_levels() {
  int per_level[kInfixLevels] = {};
  int previous = 0;
  for (const InfixRow& row : kInfixRows) {
    if (row.level < previous || row.level >= kInfixLevels) return false;
    // Counts the row before comparing, so a fourth operator on a level passes and a fifth fails.
    if (++per_level[row.level] > kMaxLevelOperators) return false;
    previous = row.level;
  }
  for (int count : per_level)
    if (count == 0) return false;  // An empty level would end the table early.
  return true;
}
static_assert(rows_fit_levels(), "every level holds 1 to 4 operators, rows in level order");

struct Tables {
  std::array<PrefixEntry, kMaxPrefixOperators> prefix;
  int prefix_count = 0;
  std::array<std::array<InfixEntry, kMaxLevelOperators>, kInfixLevels> infix;
  std::array<int, kInfixLevels> infix_count{};

  Tables() {
    // Made at start-up, before any parse: a failure here has no caller to
    // report to, and new throws, ending the program as it should.
    for (const PrefixRow& row : kPrefixRows)
      prefix[prefix_count++] = PrefixEntry{row.name, std::make_unique<PrefixOpNode>(row.routine)};
    // infix_count serves as the next free place of each level: "-" goes to infix[7][0], then "+"
    // to infix[7][1].
    for (const InfixRow& row : kInfixRows)
      infix[row.level][infix_count[row.level]++] = InfixEntry{row.name, std::make_unique<InfixOpNode>(row.routine)};
  }
};

const Tables& tables() {
  // The language builds a local static once, on the first call, even when several threads arrive
  // together.
  static const Tables t;
  return t;
}

}  // namespace

const PrefixOpNode* find_builtin_prefix_operator(std::string_view token) {
  const Tables& t = tables();
  for (int i = 0; i < t.prefix_count; ++i)
    if (equal_ignoring_ascii_case(token, t.prefix[i].name)) return t.prefix[i].prototype.get();
  return nullptr;
}

int builtin_prefix_operator_count() { return tables().prefix_count; }

int infix_level_count() { return kInfixLevels; }

const InfixOpNode* find_infix_operator(int level, std::string_view token) {
  const Tables& t = tables();
  // The level indexes both arrays below, so it is checked first; a caller that climbs past level
  // 13 simply gets nullptr.
  if (level < 0 || level >= kInfixLevels) return nullptr;
  for (int i = 0; i < t.infix_count[level]; ++i)
    if (equal_ignoring_ascii_case(token, t.infix[level][i].name)) return t.infix[level][i].prototype.get();
  return nullptr;
}

// Goes by the routine's address, not by a name, so a built-in routine is recognised under whatever
// name a node was found.
bool is_private_routine(PrefixRoutine routine) {
  for (const PrefixRow& row : kPrefixRows)
    if (row.routine == routine) return true;
  return false;
}

bool is_private_routine(InfixRoutine routine) {
  for (const InfixRow& row : kInfixRows)
    if (row.routine == routine) return true;
  return false;
}

}  // namespace tally
