/*
 * Gives the nodes of an expression tree their evaluation and cloning. An operator node hands its
 * operand nodes, still unevaluated, to the routine it carries, while the leaves write a literal or
 * a record field's text into the caller's Value. FieldRefNode settles in its constructor how its
 * field has to be read, and evaluate follows that choice for record after record. A clone has no
 * operands until attach_child fills its slots; an operator evaluated before that answers false.
 */
#include "expr/node.h"

#include <algorithm>

#include "dbf/memo_file.h"
#include "support/error_sink.h"
#include "dbf/field_codec.h"
#include "dbf/table.h"
#include "support/try_make.h"

namespace tally {

ExprNode::~ExprNode() = default;

bool ExprNode::attach_child(std::unique_ptr<ExprNode> operand, int index) {
  if (index < 0 || index >= child_count_) return report(1, "Syntax error");
  // An operand already in the slot is destroyed and replaced.
  children_[static_cast<std::size_t>(index)] = std::move(operand);
  return true;
}

bool PrefixOpNode::evaluate(Value& out) const {
  const ExprNode* operand = child(0);
  return operand != nullptr && routine_(*operand, out);
}

std::unique_ptr<ExprNode> PrefixOpNode::clone() const { return try_make<PrefixOpNode>(routine_); }

bool InfixOpNode::evaluate(Value& out) const {
  const ExprNode* left = child(0);
  const ExprNode* right = child(1);
  return left != nullptr && right != nullptr && routine_(*left, *right, scratch_, out);
}

std::unique_ptr<ExprNode> InfixOpNode::clone() const { return try_make<InfixOpNode>(routine_); }

bool NumberNode::evaluate(Value& out) const {
  out.set_number(number_);
  return true;
}

std::unique_ptr<ExprNode> NumberNode::clone() const { return try_make<NumberNode>(number_); }

bool StringNode::evaluate(Value& out) const { return out.set_string(text_); }

std::unique_ptr<ExprNode> StringNode::clone() const { return try_make<StringNode>(text_); }

FieldRefNode::FieldRefNode(RecordBuffer& record, int field_index, int16_t start, int16_t length)
    : record_(record), field_index_(field_index), start_(start), length_(length) {
  const Table& table = record.table();
  if (field_index < 0 || field_index >= table.field_count()) return;
  auto codec = std::make_shared<RecordCodec>(table);
  const FieldSlot& s = codec->slot(field_index);
  // The codec takes precedence: a numeric field that can be NULL goes through it, and marker_type_
  // is set only for plain text fields, whose bytes need no more than a check for an empty marker.
  if (!codec->stores_text(field_index) || s.null_bit >= 0 || s.varying_bit >= 0) {
    codec_ = std::move(codec);
  } else if (s.type == 'N' || s.type == 'F' || s.type == 'D' || s.type == 'L') {
    marker_type_ = s.type;
  }
}

bool FieldRefNode::evaluate(Value& out) const {
  FieldRef field = record_.field_ref(field_index_);
  // A memo field's value is its text (empty when its memo file is
  // unavailable), not the block number the record holds.
  const Table& table = record_.table();
  if (field_index_ < table.field_count() && is_memo_field(table.field(field_index_))) {
    memo_text(record_, field_index_, memo_);
    field.data = memo_.data();
    field.length = static_cast<uint16_t>(std::min<std::size_t>(memo_.size(), INT16_MAX));
    // Only a request for the whole field escapes the cap of 32767: a memo of 40000 characters
    // comes back complete here, but a piece of it is taken from its first 32767 characters.
    if (memo_.size() > INT16_MAX && start_ == 1 && length_ == -1) return out.set_string(memo_);
  } else if (codec_ != nullptr) {
    const std::string_view text = codec_->expression_text(field_index_, record_.data(), record_.size(), scratch_);
    field.data = const_cast<char*>(text.data());
    field.length = static_cast<uint16_t>(text.size());
  } else if (marker_type_ != 0 && is_empty_marker(marker_type_, field.text())) {
    // A '*' or NUL fill, a date of zeros, a logical '?': a blank value.
    scratch_.assign(field.length, ' ');
    field.data = scratch_.data();
  }
  // Positions counted from 1, inclusive; computed wide so that no start or
  // length can wrap. The piece is cut to the field's 1..width.
  const long width = field.length;
  // In a field of width 6, start 3 and length 5 give last 7, cut to 6, so characters 3 to 6. Start
  // -1 and length 4 give last 2, so characters 1 and 2: the positions before the field use up part
  // of the length.
  long first = start_;
  long last = length_ == -1 ? width : static_cast<long>(start_) + length_ - 1;
  if (length_ < -1) last = first - 1;
  first = std::max(first, 1L);
  last = std::min(last, width);
  // Also catches a field of width 0, where last is 0 and first at least 1.
  if (last < first) return out.set_string(std::string_view());
  return out.set_string(std::string_view(field.data + (first - 1), static_cast<std::size_t>(last - first + 1)));
}

std::unique_ptr<ExprNode> FieldRefNode::clone() const {
  return try_make<FieldRefNode>(record_, field_index_, start_, length_);
}

}  // namespace tally
