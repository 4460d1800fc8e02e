#include "report/statement.h"

#include <algorithm>
#include <array>
#include <new>
#include <string_view>

#include "dbf/memo_file.h"
#include "dbf/table.h"
#include "expr/expression.h"
#include "expr/node.h"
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
    : Statement(sink), expression_(std::move(expression)), target_(target), print_(print) {
  const auto* field = dynamic_cast<const FieldRefNode*>(expression_->root());
  if (print_ && target_ == nullptr && field != nullptr && field->start() == 1 && field->length() == -1) {
    const Table& table = field->record().table();
    if (field->field_index() < table.field_count() && is_memo_field(table.field(field->field_index())))
      memo_field_ = field->field_index();
  }
}

ExpressionStatement::~ExpressionStatement() = default;

bool ExpressionStatement::write_memo(int field) {
  const auto* node = static_cast<const FieldRefNode*>(expression_->root());
  if (!memo_text(node->record(), field, memo_)) memo_ = kMemoUnavailable;
  if (memo_is_binary(memo_)) memo_ = kMemoBinary;
  memo_.resize(memo_without_padding(memo_).size());
  const int64_t start = sink_.column();
  // Room on each line; at least one character, so that a memo that starts
  // past the width still goes on (a character a line).
  const std::size_t room = static_cast<std::size_t>(std::max<int64_t>(1, kReportMemoWidth - start + 1));
  auto next_line = [&]() {
    return sink_.new_lines(1) && sink_.tab_to(static_cast<int16_t>(std::min<int64_t>(start, INT16_MAX)));
  };
  std::string_view text = memo_;
  bool first = true;
  while (true) {
    std::size_t end = text.find_first_of("\r\n");
    std::string_view line = text.substr(0, end);
    if (!first && !next_line()) return false;
    first = false;
    // The line, in pieces that fit.
    while (line.size() > room) {
      std::size_t cut = line.rfind(' ', room);
      std::size_t skip = 1;
      if (cut == std::string_view::npos || cut == 0) {
        cut = room;
        skip = 0;
      }
      if (!sink_.write(line.substr(0, cut)) || !next_line()) return false;
      line.remove_prefix(cut + skip);
    }
    if (!sink_.write(line)) return false;
    if (end == std::string_view::npos) return true;
    text.remove_prefix(end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1));
  }
}

bool ExpressionStatement::execute() {
  if (memo_field_ >= 0) return write_memo(memo_field_);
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
