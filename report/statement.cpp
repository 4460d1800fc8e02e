#include "report/statement.h"

#include <array>
#include <new>
#include <string_view>

#include "expr/expression.h"
#include "expr/value.h"
#include "expr/variable.h"
#include "support/error_sink.h"
#include "support/try_make.h"

namespace tally {

namespace {

// Where a run stands in one list: the list and the next statement's place.
struct Frame {
  const StatementList* list;
  std::size_t next;
};

// The frames of a run. Reports rarely nest more than a few conditionals, so
// the first levels live in a fixed array and a run allocates nothing; deeper
// nesting spills into a vector.
class FrameStack {
 public:
  bool empty() const { return size_ == 0; }
  Frame& top() { return size_ <= kInline ? inline_[size_ - 1] : deep_[size_ - 1 - kInline]; }
  void push(Frame frame) {
    if (size_ < kInline) {
      inline_[size_] = frame;
    } else {
      deep_.push_back(frame);
    }
    ++size_;
  }
  void pop() {
    if (size_ > kInline) deep_.pop_back();
    --size_;
  }

 private:
  static constexpr std::size_t kInline = 16;
  std::array<Frame, kInline> inline_;
  std::vector<Frame> deep_;
  std::size_t size_ = 0;
};

}  // namespace

StatementList::~StatementList() {
  // Nested conditionals are taken apart with a work list instead of by the
  // destructors calling each other, so that depth costs no stack.
  std::vector<std::unique_ptr<Statement>> pending = std::move(items_);
  while (!pending.empty()) {
    std::unique_ptr<Statement> statement = std::move(pending.back());
    pending.pop_back();
    if (IfStatement* conditional = statement->as_conditional()) {
      for (std::unique_ptr<Statement>& inner : conditional->then_.items_) pending.push_back(std::move(inner));
      conditional->then_.items_.clear();
      conditional->then_.conditionals_.clear();
      if (conditional->else_ != nullptr) {
        for (std::unique_ptr<Statement>& inner : conditional->else_->items_) pending.push_back(std::move(inner));
        conditional->else_->items_.clear();
        conditional->else_->conditionals_.clear();
      }
    }
  }
}

bool StatementList::append(std::unique_ptr<Statement> statement) {
  IfStatement* conditional = statement->as_conditional();
  conditionals_.push_back(conditional);
  items_.push_back(std::move(statement));
  has_conditional_ = has_conditional_ || conditional != nullptr;
  return true;
}

bool StatementList::run() const {
  if (!has_conditional_) {
    for (const std::unique_ptr<Statement>& statement : items_) {
      if (!statement->execute()) return false;
    }
    return true;
  }
  FrameStack stack;
  stack.push({this, 0});
  while (!stack.empty()) {
    Frame& frame = stack.top();
    if (frame.next == frame.list->items_.size()) {
      stack.pop();
      continue;
    }
    const std::size_t i = frame.next++;
    if (IfStatement* conditional = frame.list->conditionals_[i]) {
      const StatementList* branch = nullptr;
      if (!conditional->choose(branch)) return false;
      if (branch != nullptr && !branch->empty()) stack.push({branch, 0});
      continue;
    }
    if (!frame.list->items_[i]->execute()) return false;
  }
  return true;
}

bool CharCodeStatement::execute() {
  for (uint8_t code : codes_) {
    char c = static_cast<char>(code);
    // A code 0 is the empty text. A failed write has been reported; the
    // remaining codes are still written.
    sink_.write(std::string_view(&c, code == 0 ? 0 : 1));
  }
  return true;
}

ExpressionStatement::ExpressionStatement(ReportSink& sink, std::unique_ptr<Expression> expression, Variable* target,
                                         bool print)
    : Statement(sink), expression_(std::move(expression)), target_(target), print_(print) {}

ExpressionStatement::~ExpressionStatement() = default;

bool ExpressionStatement::execute() {
  if (!expression_->evaluate_strictly(value_)) return false;
  bool ok = !print_ || sink_.write(value_.text());
  if (ok && target_ != nullptr) ok = target_->assign(&value_);
  return ok;
}

IfStatement::IfStatement(ReportSink& sink, std::unique_ptr<Expression> condition)
    : Statement(sink), condition_(std::move(condition)) {}

IfStatement::~IfStatement() = default;

bool IfStatement::choose(const StatementList*& branch) {
  branch = nullptr;
  if (!condition_->evaluate_strictly(value_)) return false;
  branch = value_.number() != 0 ? &then_ : else_.get();
  return true;
}

bool IfStatement::execute() {
  const StatementList* branch = nullptr;
  if (!choose(branch)) return false;
  return branch == nullptr || branch->run();
}

bool IfStatement::open_else() {
  if (else_ != nullptr) return false;
  else_ = try_make<StatementList>();
  return else_ != nullptr;
}

}  // namespace tally
