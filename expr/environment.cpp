/*
 * Looks up prefix operators and appends new ones that carry a context. An appended operator is
 * kept as a prototype node, which find_prefix_operator hands out and clone copies.
 */
#include "expr/environment.h"

#include "expr/operator_table.h"
#include "support/ascii_case.h"
#include "support/try_make.h"

namespace tally {

// Without an operand the routine is not called and the result is false.
bool BoundPrefixOpNode::evaluate(Value& out) const {
  const ExprNode* operand = child(0);
  return operand != nullptr && bound_(context_, *operand, out);
}

// The copy shares the context pointer and starts without an operand.
std::unique_ptr<ExprNode> BoundPrefixOpNode::clone() const { return try_make<BoundPrefixOpNode>(bound_, context_); }

ExprEnvironment::ExprEnvironment() = default;

// The variables go before the parts and the operators: nothing refers to
// them from there.
ExprEnvironment::~ExprEnvironment() = default;

// Built-in operators are tried first, so an appended one cannot replace them.
const PrefixOpNode* ExprEnvironment::find_prefix_operator(std::string_view token) const {
  if (const PrefixOpNode* builtin = find_builtin_prefix_operator(token)) return builtin;
  for (const Appended& a : appended_)
    if (equal_ignoring_ascii_case(token, a.name)) return a.prototype.get();
  return nullptr;
}

bool ExprEnvironment::append_prefix_operator(const char* name, BoundPrefixRoutine routine, void* context) {
  if (builtin_prefix_operator_count() + static_cast<int>(appended_.size()) >= kMaxPrefixOperators ||
      find_prefix_operator(name) != nullptr)
    return false;
  // Made before the list is touched, so failure here appends nothing.
  auto prototype = try_make<BoundPrefixOpNode>(routine, context);
  if (prototype == nullptr) return false;
  appended_.push_back(Appended{name, std::move(prototype)});
  return true;
}

void ExprEnvironment::adopt(std::unique_ptr<Part> part) { parts_.push_back(std::move(part)); }

}  // namespace tally
