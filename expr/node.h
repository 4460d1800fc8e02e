// The nodes of a parsed expression tree and the operation routines that
// prefix and infix nodes carry.
//
// A node owns its operands (up to four slots, of which child_count() are
// used). Evaluation writes the node's value into a Value the caller gives,
// reusing its storage; an infix node keeps one scratch Value of its own for
// its right operand, so that a tree evaluated record after record allocates
// nothing once its values have grown. A tree is therefore evaluated by one
// caller at a time (the program is single-threaded); evaluation changes
// neither the tree's structure nor the record buffer.
//
// Evaluation fails only for lack of memory (reported where it happens) or
// when an operand slot is empty; the value left in `out` is then
// unspecified.
#ifndef TALLY_EXPR_NODE_H_
#define TALLY_EXPR_NODE_H_

#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "expr/value.h"

namespace tally {

class ExprNode;
class RecordBuffer;
class RecordCodec;

// An operation routine receives the operand nodes themselves, so that it
// decides which operands it evaluates and in which order ("OR", "AND" and
// "IFTRUE" leave their right operand unevaluated). It writes its result into
// `out` and answers false when no value could be made.
//
// A prefix routine may use `out` for its operand's value.
using PrefixRoutine = bool (*)(const ExprNode& operand, Value& out);
// An infix routine may use `out` for the left operand's value and `scratch`
// (owned by the node, kept between evaluations) for the right one's.
using InfixRoutine = bool (*)(const ExprNode& left, const ExprNode& right, Value& scratch, Value& out);

class ExprNode {
 public:
  static constexpr int kMaxChildren = 4;

  ExprNode(const ExprNode&) = delete;
  ExprNode& operator=(const ExprNode&) = delete;
  // Destroys the children first.
  virtual ~ExprNode();

  // Writes the node's value into `out`; false when none could be made.
  virtual bool evaluate(Value& out) const = 0;
  // A fresh node of the same kind and content, without operands.
  virtual std::unique_ptr<ExprNode> clone() const = 0;

  // Stores `operand` in slot `index`. When index is not below child_count()
  // reports "Syntax error" (code 1), drops the operand and answers false.
  bool attach_child(std::unique_ptr<ExprNode> operand, int index);

  int child_count() const { return child_count_; }
  // The operand in slot `index`, or nullptr when the slot is empty.
  const ExprNode* child(int index) const { return children_[index].get(); }

 protected:
  explicit ExprNode(int16_t child_count) : child_count_(child_count) {}

 private:
  int16_t child_count_;
  std::array<std::unique_ptr<ExprNode>, kMaxChildren> children_;
};

// A prefix operator or function with its one operand.
class PrefixOpNode : public ExprNode {
 public:
  explicit PrefixOpNode(PrefixRoutine routine) : ExprNode(1), routine_(routine) {}
  bool evaluate(Value& out) const override;
  std::unique_ptr<ExprNode> clone() const override;
  PrefixRoutine routine() const { return routine_; }

 private:
  PrefixRoutine routine_;
};

// An infix operator or two-operand function with its left and right operands.
class InfixOpNode : public ExprNode {
 public:
  explicit InfixOpNode(InfixRoutine routine) : ExprNode(2), routine_(routine) {}
  bool evaluate(Value& out) const override;
  std::unique_ptr<ExprNode> clone() const override;
  InfixRoutine routine() const { return routine_; }

 private:
  InfixRoutine routine_;
  mutable Value scratch_;  // The right operand's value; storage reused.
};

// A number literal.
class NumberNode : public ExprNode {
 public:
  explicit NumberNode(double number) : ExprNode(0), number_(number) {}
  bool evaluate(Value& out) const override;
  std::unique_ptr<ExprNode> clone() const override;
  double number() const { return number_; }

 private:
  double number_;
};

// A string literal.
class StringNode : public ExprNode {
 public:
  explicit StringNode(std::string text) : ExprNode(0), text_(std::move(text)) {}
  bool evaluate(Value& out) const override;
  std::unique_ptr<ExprNode> clone() const override;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// An operand that reads something outside the tree: a field of the record
// buffer, a report variable. Its kinds supply evaluate and clone.
class LeafNode : public ExprNode {
 protected:
  LeafNode() : ExprNode(0) {}
};

// A field, or a piece of one, of a record buffer, read as a string of the
// field's bytes as stored. `start` counts from 1; `length` -1 means up to
// the end of the field. The characters asked for are cut to those that lie
// inside the field: a start below 1 begins at the field's first character,
// a piece reaching past the field's end stops there, and a start beyond the
// end or a length of 0 (or below -1) gives the empty string. The record
// buffer is borrowed and must outlive the node.
class FieldRefNode : public LeafNode {
 public:
  // A field whose stored bytes are not its text (the binary types, NULLs)
  // is seen through its codec's expression text (dbf/field_codec.h).
  FieldRefNode(RecordBuffer& record, int field_index, int16_t start = 1, int16_t length = -1);
  bool evaluate(Value& out) const override;
  std::unique_ptr<ExprNode> clone() const override;

  RecordBuffer& record() const { return record_; }
  int field_index() const { return field_index_; }
  int16_t start() const { return start_; }
  int16_t length() const { return length_; }

 private:
  RecordBuffer& record_;
  int field_index_;
  int16_t start_;
  int16_t length_;
  std::shared_ptr<const RecordCodec> codec_;  // Null when the bytes are the text.
  char marker_type_ = 0;  // N F D L: empty markers read as blanks (else 0).
  mutable std::string scratch_;               // The codec's text of the field.
  mutable std::string memo_;  // A memo field's text, read at each evaluation.
};

}  // namespace tally

#endif  // TALLY_EXPR_NODE_H_
