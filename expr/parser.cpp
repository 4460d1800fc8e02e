/*
 * Turns the text of an expression into a tree by recursive descent: parse_level works through the
 * infix levels, parse_prefix and parse_primary take what binds tighter, and make_operator joins
 * finished operands under a copy of an operator's prototype. On success a parse step leaves the
 * first token after its part in token_, which its caller then tests. So the order is begin(),
 * next_token() to load the first token, then parse_expression(). A failure travels up as false.
 */
#include "expr/parser.h"

#include <algorithm>

#include "expr/operator_table.h"
#include "support/error_sink.h"

namespace tally {

namespace {

int too_deep() { return report(1, "Expression nested too deeply"); }

// Makes the node of an operator from its prototype, with its operands.
bool make_operator(const ExprNode& prototype, std::unique_ptr<ExprNode> left, std::unique_ptr<ExprNode> right,
                   std::unique_ptr<ExprNode>& out) {
  std::unique_ptr<ExprNode> node = prototype.clone();
  if (node == nullptr) return report(kOutOfMemory, "Out of memory parsing expression");
  if (!node->attach_child(std::move(left), 0)) return false;
  // A prefix operator passes null here and gets one child, at index 0.
  if (right != nullptr && !node->attach_child(std::move(right), 1)) return false;
  out = std::move(node);
  return true;
}

}  // namespace

void Parser::begin(std::string_view text) {
  text_.assign(text);
  position_ = 0;
  token_.clear();
  token_is_number_ = false;
  nesting_ = 0;
}

int Parser::parse_error(int code, const char* what, const char* detail) const {
  // No token where one was needed: say where, by what stands there or by
  // the text that ended too soon, rather than nothing at all.
  std::string where;
  if (detail == nullptr || *detail == '\0') {
    std::size_t rest = std::min(position_, text_.size());
    while (rest < text_.size() && (text_[rest] == ' ' || text_[rest] == '\t' || text_[rest] == '\r' ||
                                   text_[rest] == '\n'))
      ++rest;
    if (rest < text_.size()) {
      where = text_.substr(rest);
    } else {
      std::size_t end = text_.size();
      while (end > 0 && (text_[end - 1] == ' ' || text_[end - 1] == '\t' || text_[end - 1] == '\r' ||
                         text_[end - 1] == '\n'))
        --end;
      where = "nothing follows \"" + text_.substr(0, end) + "\"";
    }
    // `where` is declared outside the block because `detail` points into it until the report below
    // is made.
    detail = where.c_str();
  }
  if (subject_.empty()) return report(code, "%s: %s", what, detail);
  return report(code, "%s in %s: %s", what, subject_.c_str(), detail);
}

// Stops without an error at the first token that continues nothing, so text left over is for the
// caller to judge. The reset of nesting_ matters after a failed parse, which returns without
// counting back down.
bool Parser::parse_expression(std::unique_ptr<ExprNode>& out) {
  int height = 0;
  nesting_ = 0;
  return parse_level(0, out, height);
}

// level L -> level L+1 { op(L) level L+1 }     (L below the level count)
// level L -> prefix                            (L at the level count)
bool Parser::parse_level(int level, std::unique_ptr<ExprNode>& out, int& height) {
  if (level >= infix_level_count()) return parse_prefix(out, height);
  std::unique_ptr<ExprNode> left;
  if (!parse_level(level + 1, left, height)) return false;
  while (const InfixOpNode* op = find_infix_operator(level, token_)) {
    next_token();
    std::unique_ptr<ExprNode> right;
    int right_height = 0;
    if (!parse_level(level + 1, right, right_height)) return false;
    // A chain grows to the left: in 1+2+3 the height goes from 1 to 2 to 3 while nesting_ stays
    // put. That is why height has its own limit: 1000 plain operands in a row pass and 1001 do
    // not.
    height = std::max(height, right_height) + 1;
    if (height > kMaxTreeHeight) return too_deep();
    // `left` is emptied into the by-value parameter before the body runs, so it can also receive
    // the new node and become the left operand of the next round.
    if (!make_operator(*op, std::move(left), std::move(right), left)) return false;
  }
  out = std::move(left);
  return true;
}

// prefix -> prefix-op prefix | primary
bool Parser::parse_prefix(std::unique_ptr<ExprNode>& out, int& height) {
  const PrefixOpNode* op = this->find_prefix_operator(token_);
  if (op == nullptr) return parse_primary(out, height);
  if (++nesting_ > kMaxNesting) return too_deep();
  next_token();
  std::unique_ptr<ExprNode> operand;
  if (!parse_prefix(operand, height)) return false;
  --nesting_;
  if (++height > kMaxTreeHeight) return too_deep();
  return make_operator(*op, std::move(operand), nullptr, out);
}

// primary -> '(' level 0 ')' | operand
bool Parser::parse_primary(std::unique_ptr<ExprNode>& out, int& height) {
  if (token_ != "(") {
    height = 1;
    return parse_operand(out);
  }
  // Parentheses add no node, so `height` comes back as the inner expression's; the stack they use
  // is counted in nesting_ instead.
  if (++nesting_ > kMaxNesting) return too_deep();
  next_token();
  if (!parse_level(0, out, height)) return false;
  if (token_ != ")") return parse_error(1, "expected ')'", token_.c_str());
  --nesting_;
  next_token();
  return true;
}

}  // namespace tally
