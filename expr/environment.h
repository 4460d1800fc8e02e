// ExprEnvironment: what the expression language knows beyond the fields of
// a record and the built-in operators: the report variables, the operators
// a layer above appends (the lookup functions), and the state those keep
// (the lookups' open table). A Database owns one, and every expression
// parsed over its records is parsed in it, so that two databases in one
// process never see each other's variables or lookups. A program that
// parses without a database (the calculator of `tally eval`, a benchmark)
// makes its own.
//
// The built-in operator tables (expr/operator_table.h) are constant and
// shared; an environment adds to them, never changes them.
//
// An Expression borrows its environment, which must outlive it; a parsed
// tree refers to the environment's variables and lookup state.
#ifndef TALLY_EXPR_ENVIRONMENT_H_
#define TALLY_EXPR_ENVIRONMENT_H_

#include <memory>
#include <string_view>
#include <vector>

#include "expr/node.h"
#include "expr/variable.h"

namespace tally {

// A prefix routine that works on state of its own: it is handed the
// context its operator was appended with, on every evaluation.
using BoundPrefixRoutine = bool (*)(void* context, const ExprNode& operand, Value& out);

// A prefix operator node whose routine takes a context.
class BoundPrefixOpNode : public PrefixOpNode {
 public:
  BoundPrefixOpNode(BoundPrefixRoutine routine, void* context)
      : PrefixOpNode(nullptr), bound_(routine), context_(context) {}
  bool evaluate(Value& out) const override;
  std::unique_ptr<ExprNode> clone() const override;

 private:
  BoundPrefixRoutine bound_;
  void* context_;  // Owned by the environment the operator belongs to.
};

class ExprEnvironment {
 public:
  // State an appended operator works on, owned by the environment.
  class Part {
   public:
    virtual ~Part() = default;
  };

  ExprEnvironment();
  ExprEnvironment(const ExprEnvironment&) = delete;
  ExprEnvironment& operator=(const ExprEnvironment&) = delete;
  ~ExprEnvironment();

  // The prototype of the prefix operator called `token`: a built-in one,
  // else one appended here; nullptr when there is none.
  const PrefixOpNode* find_prefix_operator(std::string_view token) const;
  // Appends a prefix operator after the built-in ones and those appended
  // before, its routine handed `context` (which must live as long as the
  // environment: adopt it). `name` must live for the whole run (a string
  // literal). False, storing nothing, when the prefix operators number
  // kMaxPrefixOperators already, `name` is taken, or memory fails.
  bool append_prefix_operator(const char* name, BoundPrefixRoutine routine, void* context);
  // Keeps `part` until the environment goes.
  void adopt(std::unique_ptr<Part> part);

  // The report variables: those of the report parsed last in this
  // environment. Operand words that name no field are looked up here.
  VariableList& variables() { return variables_; }
  const VariableList& variables() const { return variables_; }

 private:
  struct Appended {
    const char* name;
    std::unique_ptr<BoundPrefixOpNode> prototype;
  };
  std::vector<Appended> appended_;
  std::vector<std::unique_ptr<Part>> parts_;
  VariableList variables_;
};

}  // namespace tally

#endif  // TALLY_EXPR_ENVIRONMENT_H_
