#include "expr/expression.h"

#include <algorithm>
#include <climits>
#include <cctype>
#include <cstring>
#include <typeinfo>

#include "expr/environment.h"
#include "expr/operator_table.h"
#include "expr/token.h"
#include "support/error_sink.h"
#include "dbf/table.h"
#include "support/try_make.h"

namespace tally {

namespace {

// A token shaped like a field name: a letter, then letters, digits and
// underscores.
bool looks_like_name(std::string_view t) {
  if (t.empty() || !std::isalpha(static_cast<unsigned char>(t[0]))) return false;
  for (char c : t)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

// Reads an optional decimal integer at text[i] as the C library's "%d"
// does (space skipped, then a sign and digits), saturated to 16 bits
// instead of overflowing. Leaves `value` unchanged when there is none.
void scan_int16(std::string_view text, std::size_t& i, int16_t& value) {
  std::size_t p = i;
  while (p < text.size() && is_expr_space(text[p])) ++p;
  bool negative = false;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
  if (p == text.size() || !is_expr_digit(text[p])) {
    i = text.size();  // A failed conversion ends the scan.
    return;
  }
  long v = 0;
  while (p < text.size() && is_expr_digit(text[p])) {
    v = std::min(v * 10 + (text[p] - '0'), 100000L);
    ++p;
  }
  if (negative) v = -v;
  value = static_cast<int16_t>(std::clamp(v, long{INT16_MIN}, long{INT16_MAX}));
  i = p;
}

}  // namespace

Expression::Expression(RecordBuffer& record, ExprEnvironment& environment)
    : record_(record), environment_(environment) {}

Expression::~Expression() = default;

bool Expression::parse(const char* text) {
  if (text == nullptr) return false;
  return parse(std::string_view(text));
}

const PrefixOpNode* Expression::find_prefix_operator(std::string_view token) const {
  return environment_.find_prefix_operator(token);
}

bool Expression::parse(std::string_view text) {
  if (const void* nul = text.empty() ? nullptr : std::memchr(text.data(), '\0', text.size()))
    text = text.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - text.data()));
  begin(text);
  next_token();
  if (token().empty()) {
    if (text.empty()) return report(kMissing, "Blank line");
    return report(kMissing, "No recognisable tokens in string: %s", this->text().c_str());
  }
  root_.reset();
  std::unique_ptr<ExprNode> root;
  if (!parse_expression(root)) return false;
  if (!token().empty()) return parse_error(kTextLeftOver, "Syntax error", token().c_str());
  const std::string& all = this->text();
  for (std::size_t i = position(); i < all.size(); ++i)
    if (!is_expr_space(all[i])) return parse_error(kTextLeftOver, "Syntax error", all.c_str() + position());
  root_ = std::move(root);
  return true;
}

void Expression::next_token() {
  bool is_number = false;
  set_position(read_token(text(), position(), token_buffer(), is_number));
  set_token_is_number(is_number);
}

bool Expression::parse_operand(std::unique_ptr<ExprNode>& out) {
  const std::string& t = token();
  const Table& table = record_.table();
  Variable* variable = nullptr;
  if (int field = table.field_index(t); field >= 0) {
    out = try_make<FieldRefNode>(record_, field);
  } else if ((variable = environment_.variables().find(t)) != nullptr) {
    out = try_make<VariableRefNode>(*variable);
  } else if (!t.empty() && t[0] == '[') {
    std::size_t close = t.find(']');
    if (close == std::string::npos) return parse_error(1, "Missing square bracket", t.c_str());
    std::string inner = t.substr(0, close);
    for (char& c : inner)
      if (c == ',') c = ' ';
    // "[%s %d %d": the name is the run of characters up to the next space,
    // after the spaces that follow the bracket.
    std::size_t i = 1;
    while (i < inner.size() && is_expr_space(inner[i])) ++i;
    std::size_t name_end = i;
    while (name_end < inner.size() && !is_expr_space(inner[name_end])) ++name_end;
    if (name_end == i) return parse_error(1, "Empty square brackets", inner.c_str());
    int field = table.field_index(std::string_view(inner).substr(i, name_end - i));
    if (field < 0) return parse_error(1, "Unrecognised field name", inner.c_str());
    int16_t start = 1, length = -1;
    i = name_end;
    scan_int16(inner, i, start);
    if (i < inner.size()) scan_int16(inner, i, length);
    out = try_make<FieldRefNode>(record_, field, start, length);
  } else if (!t.empty() && t[0] == '"') {
    if (t.size() < 2 || t.find('"', 1) == std::string::npos) return parse_error(1, "Missing \"", t.c_str());
    out = try_make<StringNode>(t.substr(1, t.size() - 2));
  } else if (token_is_number() || (!t.empty() && is_expr_digit(t[0]))) {
    // A number too large for a double scans as infinity, which "%g" prints
    // as inf; the token still came from digits, so it is that number.
    out = try_make<NumberNode>(scan_number(t.c_str()));
  } else if (looks_like_name(t) && !table.file().file_name().empty()) {
    // A name that is neither a field nor a variable, in an expression over
    // a table file: most often a field name mistyped, which the message
    // says rather than leaving the reader to guess from "Syntax error".
    const std::string& path = table.file().file_name();
    const std::size_t slash = path.rfind('/');
    return report(1, "No field %s in %s", t.c_str(), path.c_str() + (slash == std::string::npos ? 0 : slash + 1));
  } else {
    return parse_error(1, "Syntax error", t.c_str());
  }
  if (out == nullptr) return report(kOutOfMemory, "Out of memory parsing expression");
  next_token();
  return true;
}

namespace {

// Exact kinds only: a kind derived from one of these (a lookup, a variable)
// may read state outside the tree.
bool self_contained(const ExprNode& node) {
  const std::type_info& kind = typeid(node);
  if (kind == typeid(PrefixOpNode)) {
    if (!is_private_routine(static_cast<const PrefixOpNode&>(node).routine())) return false;
  } else if (kind == typeid(InfixOpNode)) {
    if (!is_private_routine(static_cast<const InfixOpNode&>(node).routine())) return false;
  } else if (kind != typeid(NumberNode) && kind != typeid(StringNode) && kind != typeid(FieldRefNode)) {
    return false;
  }
  for (int i = 0; i < node.child_count(); ++i) {
    const ExprNode* child = node.child(i);
    if (child != nullptr && !self_contained(*child)) return false;
  }
  return true;
}

}  // namespace

bool Expression::is_self_contained() const { return root_ != nullptr && self_contained(*root_); }

bool Expression::evaluate(Value& out) const {
  if (root_ != nullptr && root_->evaluate(out)) return true;
  return report(kOutOfMemory, "Error evaluating expression - probably out of memory");
}

bool Expression::evaluate_strictly(Value& out) const {
  const FailureWatch watch;
  return evaluate(out) && !watch.failed();
}

std::unique_ptr<Value> Expression::evaluate() const {
  auto value = try_make<Value>();
  if (value == nullptr) {
    report(kOutOfMemory, "Error evaluating expression - probably out of memory");
    return nullptr;
  }
  if (!evaluate(*value)) return nullptr;
  return value;
}

}  // namespace tally
