/*
 * Stores the variables of expressions: a StringVariable or NumberVariable takes its content from a
 * Value in assign() and writes it back into one in fetch(). VariableList owns them and looks them
 * up by name, and VariableRefNode stands for one in the expression tree.
 */
#include "expr/variable.h"

#include <cerrno>
#include <new>

#include "expr/operator_table.h"
#include "support/error_sink.h"
#include "support/try_make.h"

namespace tally {

namespace {

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Does `word` begin with `name`, ASCII letter case ignored?
bool begins_with(std::string_view word, std::string_view name) {
  if (name.size() > word.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (ascii_upper(word[i]) != ascii_upper(name[i])) return false;
  }
  return true;
}

}  // namespace

// A null value empties the variable and answers false. has_content_ is set last, so it stays false
// when the copy runs out of memory.
bool StringVariable::assign(const Value* value) {
  has_content_ = false;
  content_.clear();
  if (value == nullptr) return false;
  try {
    content_.assign(value->text());
  } catch (const std::bad_alloc&) {
    content_.clear();
    return false;
  }
  has_content_ = true;
  return true;
}

bool StringVariable::fetch(Value& out) const { return out.set_string(content_); }

bool NumberVariable::assign(const Value* value) {
  // A string value gives the number at its start, so "12.5kg" stores 12.5.
  content_ = value != nullptr ? value->number() : 0.0;
  return value != nullptr;
}

bool NumberVariable::fetch(Value& out) const {
  out.set_number(content_);
  return true;
}

Variable* VariableList::find(std::string_view name) const {
  for (const std::unique_ptr<Variable>& variable : variables_) {
    // The variable's name need only be the start of the word, and the earliest inserted match
    // wins: with A inserted before AB, looking up "ABC" gives A.
    if (begins_with(name, variable->name())) return variable.get();
  }
  return nullptr;
}

Variable* VariableList::insert(std::unique_ptr<Variable> variable) {
  if (!variable) return nullptr;
  try {
    variables_.push_back(std::move(variable));
  } catch (const std::bad_alloc&) {
    report_code(kOutOfMemory);
    return nullptr;
  }
  // The pointer stays good as the list grows, since growth moves the owning pointers and not the
  // variables.
  return variables_.back().get();
}


std::unique_ptr<ExprNode> VariableRefNode::clone() const {
  return try_make<VariableRefNode>(variable_);
}

}  // namespace tally
