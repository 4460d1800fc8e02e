// Report variables: named numbers and texts that a report declares and
// assigns and that expressions read by name.
//
// The VariableList of an expression environment (expr/environment.h) holds
// the variables of the report parsed last in it, in declaration order, and
// owns them. The parser looks every operand word that is not a field name
// up in it, and a VariableRefNode then reads the variable it found. A VariableRefNode borrows its variable: an expression
// that refers to a variable is not evaluated after the list was cleared
// (destroying it afterwards is fine; it never touches the variable then).
#ifndef TALLY_EXPR_VARIABLE_H_
#define TALLY_EXPR_VARIABLE_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "expr/node.h"
#include "expr/value.h"

namespace tally {

class Variable {
 public:
  explicit Variable(std::string_view name) : name_(name) {}
  Variable(const Variable&) = delete;
  Variable& operator=(const Variable&) = delete;

  // Stores `value` (nullptr: none). Answers true when a value was stored;
  // none resets the content and answers false.
  virtual bool assign(const Value* value) = 0;
  virtual ~Variable() = default;
  // Writes the content into `out`; false when it could not be stored
  // (out of memory, reported).
  virtual bool fetch(Value& out) const = 0;

  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// A text variable; starts with no content, which reads as the empty text.
class StringVariable : public Variable {
 public:
  explicit StringVariable(std::string_view name) : Variable(name) {}

  // The content becomes a copy of the value's text (a number's "%f" text).
  // False, with no content, for none or when the copy cannot be stored.
  bool assign(const Value* value) override;
  bool fetch(Value& out) const override;

  bool has_content() const { return has_content_; }

 private:
  std::string content_;
  bool has_content_ = false;
};

// A number variable; starts at 0.
class NumberVariable : public Variable {
 public:
  explicit NumberVariable(std::string_view name) : Variable(name) {}

  // The content becomes the value's number (a string's leading number); none
  // makes it 0 and answers false.
  bool assign(const Value* value) override;
  bool fetch(Value& out) const override;

  double content() const { return content_; }

 private:
  double content_ = 0.0;
};

class VariableList {
 public:
  VariableList() = default;
  VariableList(const VariableList&) = delete;
  VariableList& operator=(const VariableList&) = delete;

  // The first variable, in declaration order, whose whole name equals the
  // beginning of `name` (ASCII letter case ignored): TOT answers to TOTAL,
  // while TO finds neither TOT nor TOTAL. nullptr when none matches.
  Variable* find(std::string_view name) const;
  // Adds `variable` after the others and answers it (owned by the list
  // until clear); nullptr, reporting code 12, when memory fails.
  Variable* insert(std::unique_ptr<Variable> variable);
  // Destroys every variable.
  void clear() { variables_.clear(); }

  int count() const { return static_cast<int>(variables_.size()); }

 private:
  // A vector keeps declaration order without a cursor: each insert lands at
  // the end whatever a find looked at before.
  std::vector<std::unique_ptr<Variable>> variables_;
};

// Reads a variable: its fetch.
class VariableRefNode : public LeafNode {
 public:
  explicit VariableRefNode(Variable& variable) : variable_(variable) {}
  bool evaluate(Value& out) const override { return variable_.fetch(out); }
  std::unique_ptr<ExprNode> clone() const override;

  Variable& variable() const { return variable_; }

 private:
  Variable& variable_;
};

}  // namespace tally

#endif  // TALLY_EXPR_VARIABLE_H_
