// Expression: a formula of the expression language, parsed once for one
// record buffer and evaluated as often as needed.
//
// Field names in the text are resolved against the record buffer's Table
// when the text is parsed, then the other words against the variables of
// the environment (expr/environment.h), whose appended operators the text
// may use too; the field contents are read from the buffer each time the
// tree is evaluated. The record buffer and the environment are borrowed:
// both must outlive the Expression, and when the Table behind the buffer
// changes the owner parses the text again.
//
// Typical use, allocation-free per record:
//
//   Expression key(record, environment);
//   if (!key.parse(text)) return false;     // the parser has reported why
//   Value v;                                 // reused for every record
//   for (...) { read the record; if (!key.evaluate(v)) ...; use v.text(); }
#ifndef TALLY_EXPR_EXPRESSION_H_
#define TALLY_EXPR_EXPRESSION_H_

#include <memory>
#include <string_view>

#include "expr/node.h"
#include "expr/parser.h"
#include "expr/value.h"

namespace tally {

class ExprEnvironment;
class RecordBuffer;

class Expression : public Parser {
 public:
  Expression(RecordBuffer& record, ExprEnvironment& environment);
  Expression(const Expression&) = delete;
  Expression& operator=(const Expression&) = delete;
  ~Expression() override;

  // Parses `text` (up to its first NUL) and, on success, replaces the tree.
  // Every failure is reported through the error sink before false is
  // answered: a text with no token at its start ("Blank line",
  // "No recognisable tokens in string: %s", code 2) keeps the previous tree;
  // any later failure leaves the Expression without a tree. A null text
  // answers false without a message.
  bool parse(std::string_view text);
  bool parse(const char* text);

  // Evaluates the tree into `out`, reusing its storage. When no value could
  // be made reports "Error evaluating expression - probably out of memory"
  // (code 12) and answers false. REQUIRES: has_tree().
  bool evaluate(Value& out) const;
  // As above into a new Value; nullptr on failure.
  std::unique_ptr<Value> evaluate() const;
  // As evaluate(out), but false also when something reported a failure
  // while the tree was evaluated and still gave a value (a lookup whose
  // file cannot be opened gives 0): for callers that stop on any failure,
  // a report's statements.
  bool evaluate_strictly(Value& out) const;

  bool has_tree() const { return root_ != nullptr; }
  // Whether the tree reads nothing but its record buffer and runs only
  // routines that share no state (is_private_routine):
  // then Expressions of the same text, each on its own buffer, may be
  // evaluated on several threads at once. False without a tree.
  bool is_self_contained() const;
  const ExprNode* root() const { return root_.get(); }
  RecordBuffer& record() const { return record_; }
  ExprEnvironment& environment() const { return environment_; }

 protected:
  // operand -> field name | variable | '[' name [start [length]] ']'
  //          | '"' text '"' | number
  bool parse_operand(std::unique_ptr<ExprNode>& out) override;
  void next_token() override;
  const PrefixOpNode* find_prefix_operator(std::string_view token) const override;

 private:
  RecordBuffer& record_;
  ExprEnvironment& environment_;
  std::unique_ptr<ExprNode> root_;
};

}  // namespace tally

#endif  // TALLY_EXPR_EXPRESSION_H_
