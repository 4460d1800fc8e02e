// Parser: the precedence engine of the expression language, driven by the
// operator tables (expr/operator_table.h). Token and operand rules are the
// two hooks a derived class supplies (Expression).
//
// All infix operators are left-associative; the operators of one level bind
// equally. Prefix operators apply to the one prefix expression that follows.
// Nesting is bounded so that no text can exhaust the stack: more than
// kMaxNesting open parentheses and prefix operators at once, or a tree
// higher than kMaxTreeHeight nodes, reports "Expression nested too deeply"
// (code 1).
#ifndef TALLY_EXPR_PARSER_H_
#define TALLY_EXPR_PARSER_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "expr/node.h"

namespace tally {

class Parser {
 public:
  // Parentheses and prefix operators open at once; each costs some twenty
  // stack frames of the engine.
  static constexpr int kMaxNesting = 100;
  // Evaluation and destruction recurse once per level of the tree.
  static constexpr int kMaxTreeHeight = 1000;

  Parser() = default;
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  virtual ~Parser() = default;

  // The current token; empty when nothing was recognised at the position.
  const std::string& token() const { return token_; }

  // What the expression is, for messages ("the key of index name.idc"):
  // a text that does not parse is then reported as "Syntax error in the key
  // of index name.idc: ..." instead of "Syntax error: ...". Empty at first.
  void set_subject(std::string subject) { subject_ = std::move(subject); }
  const std::string& subject() const { return subject_; }

 protected:
  // Reads the operand at the current token into `out` and moves to the next
  // token; reports and answers false when there is none.
  virtual bool parse_operand(std::unique_ptr<ExprNode>& out) = 0;
  // Reads the token at the position into the token buffer and moves past it.
  virtual void next_token() = 0;
  // The prototype of the prefix operator called `token`, or nullptr.
  virtual const PrefixOpNode* find_prefix_operator(std::string_view token) const = 0;

  // expr -> level 0. Parses an expression at the current token into `out`;
  // reports and answers false on failure.
  bool parse_expression(std::unique_ptr<ExprNode>& out);
  // Starts reading `text` (which the Parser copies) at its beginning.
  void begin(std::string_view text);
  // The text being parsed and the position after the current token.
  const std::string& text() const { return text_; }
  std::size_t position() const { return position_; }
  void set_position(std::size_t position) { position_ = position; }
  std::string& token_buffer() { return token_; }
  // Did the current token come from a number literal (its text being the
  // number printed with "%g")?
  bool token_is_number() const { return token_is_number_; }
  void set_token_is_number(bool on) { token_is_number_ = on; }
  // Reports "WHAT: DETAIL", or "WHAT in SUBJECT: DETAIL" with a subject,
  // with `code`; answers 0. An empty DETAIL (no token was read) is replaced
  // by the text from the position on, or, at the end of the text, by
  // 'nothing follows "TEXT"'.
  int parse_error(int code, const char* what, const char* detail) const;

 private:
  std::string subject_;
  // Each answers the height of the tree it built in `height`.
  bool parse_level(int level, std::unique_ptr<ExprNode>& out, int& height);
  bool parse_prefix(std::unique_ptr<ExprNode>& out, int& height);
  bool parse_primary(std::unique_ptr<ExprNode>& out, int& height);

  std::string text_;
  std::size_t position_ = 0;
  std::string token_;
  bool token_is_number_ = false;
  int nesting_ = 0;  // Parentheses and prefix operators open at the moment.
};

}  // namespace tally

#endif  // TALLY_EXPR_PARSER_H_
