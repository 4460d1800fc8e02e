// The statements of a parsed report and the lists that hold them.
//
// A Statement writes through the report's ReportSink (borrowed; it must
// outlive the statement) and is run by execute(), which answers true to go
// on and false to stop the report (after whatever failed has reported why).
//
//   statement            made from (report/report.h)  execute
//   TabStatement         "=N"                         sink.tab_to(N)
//   NewLineStatement     "/N"                         sink.new_lines(N)
//   CharCodeStatement    "A N,N,..."                  writes each code as one
//                                                     character (0: nothing);
//                                                     write errors pass over
//   ExpressionStatement  any other line               evaluates; prints the
//                                                     text unless "::" cut
//                                                     the line; assigns to
//                                                     the ":=" target; a
//                                                     memo field alone is
//                                                     printed as its lines,
//                                                     wrapped (below)
//   IfStatement          ".IF" .. [".ELSE" ..] ".ENDIF"  runs one branch
//
// A memo field printed alone (the line is just the field's name) is printed
// as the lines of its text, each starting at the column where the memo
// began, and a line that would reach past column kReportMemoWidth is
// wrapped there at a blank (or, for a word longer than the room, inside
// it): a memo is never cut. The text is written as the table stores it
// (its code page), its CR LF line ends as the report's line ends.
//
// An expression or a condition whose evaluation leaves the ErrorSink's
// last_code other than 0 stops the report, so that an error reported by
// any evaluation since the command began (a lookup's, the criterion's)
// stops it at the next expression statement or conditional.
//
// Conditionals nest to any depth. Neither running nor destroying a list
// recurses through the nesting, so a deeply nested report cannot exhaust
// the stack.
#ifndef TALLY_REPORT_STATEMENT_H_
#define TALLY_REPORT_STATEMENT_H_

#include <cstdint>
#include <string>
#include <memory>
#include <vector>

#include "expr/value.h"
#include "report/report_output.h"

namespace tally {

class Expression;
class IfStatement;
class Variable;

class Statement {
 public:
  explicit Statement(ReportSink& sink) : sink_(sink) {}
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  virtual ~Statement() = default;

  // Runs the statement; false stops the report. A conditional is run by
  // StatementList::run through as_conditional() instead; its execute() runs
  // the chosen branch the same way.
  virtual bool execute() = 0;
  // The statement as a conditional, or nullptr.
  virtual IfStatement* as_conditional() { return nullptr; }

 protected:
  ReportSink& sink_;
};

// The statements of a section or of a branch, in file order; the list owns
// them.
class StatementList {
 public:
  StatementList() = default;
  StatementList(const StatementList&) = delete;
  StatementList& operator=(const StatementList&) = delete;
  ~StatementList();

  // Appends and takes ownership; false (nothing stored, the statement
  // destroyed) when there is no memory.
  bool append(std::unique_ptr<Statement> statement);

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  Statement& at(std::size_t i) const { return *items_[i]; }

  // Executes the statements in order, entering the chosen branch of each
  // conditional; the first statement that answers false stops the run and
  // fails it. An empty list succeeds.
  bool run() const;

 private:
  friend class IfStatement;
  std::vector<std::unique_ptr<Statement>> items_;
  // The conditional of each item (nullptr for the others), kept beside the
  // items so that a run asks no statement what it is.
  std::vector<IfStatement*> conditionals_;
  bool has_conditional_ = false;
};

// "=N": pads with spaces up to column N.
class TabStatement : public Statement {
 public:
  TabStatement(ReportSink& sink, int16_t column) : Statement(sink), column_(column) {}
  bool execute() override { return sink_.tab_to(column_); }
  int16_t column() const { return column_; }

 private:
  int16_t column_;
};

// "/N": N line ends; the column goes back to 1 even for N of 0.
class NewLineStatement : public Statement {
 public:
  NewLineStatement(ReportSink& sink, int16_t count) : Statement(sink), count_(count) {}
  bool execute() override { return sink_.new_lines(count_); }
  int16_t count() const { return count_; }

 private:
  int16_t count_;
};

// "A N,N,...": raw character codes, for printer control and the like.
class CharCodeStatement : public Statement {
 public:
  CharCodeStatement(ReportSink& sink, std::vector<uint8_t> codes) : Statement(sink), codes_(std::move(codes)) {}
  // Writes each code as a text of one character (a code 0 writes nothing).
  // A failed write has been reported and is passed over: always true.
  bool execute() override;
  const std::vector<uint8_t>& codes() const { return codes_; }

 private:
  std::vector<uint8_t> codes_;
};

// An expression, printed unless the line held "::", and stored into its
// target variable when the line held ":=".
// The last column a memo's text is printed in: the width of a printed page
// in a fixed-pitch font.
inline constexpr int kReportMemoWidth = 80;

class ExpressionStatement : public Statement {
 public:
  // `expression` has been parsed; `target` (borrowed from the VariableList,
  // which keeps it until the next report is parsed) may be nullptr.
  ExpressionStatement(ReportSink& sink, std::unique_ptr<Expression> expression, Variable* target, bool print);
  ~ExpressionStatement() override;

  bool execute() override;

  const Expression& expression() const { return *expression_; }
  Variable* target() const { return target_; }
  bool print() const { return print_; }

 private:
  // Prints the memo field `field` of the expression's record buffer.
  bool write_memo(int field);

  std::unique_ptr<Expression> expression_;
  Variable* target_;
  bool print_;
  Value value_;  // Reused by every execution: its text storage stays grown.
  int memo_field_ = -1;  // The memo field the expression is, or -1.
  std::string memo_;     // Its text, reused.
};

// ".IF condition" with its then-list (always there, maybe empty) and its
// else-list (only after ".ELSE").
class IfStatement : public Statement {
 public:
  IfStatement(ReportSink& sink, std::unique_ptr<Expression> condition);
  ~IfStatement() override;

  // Chooses and runs the branch (the run does not recurse: see
  // StatementList::run).
  bool execute() override;
  IfStatement* as_conditional() override { return this; }

  // Evaluates the condition. False, with no branch, when the evaluation
  // left last_code other than 0. Otherwise `branch` is the then-list when
  // the number is not zero (either zero is false), else the else-list, or
  // nullptr when there is none.
  bool choose(const StatementList*& branch);

  StatementList& then_list() { return then_; }
  const StatementList& then_list() const { return then_; }
  // nullptr until open_else().
  StatementList* else_list() const { return else_.get(); }
  // Makes the (empty) else-list; false when it already exists.
  bool open_else();

  const Expression& condition() const { return *condition_; }

 private:
  friend class StatementList;
  std::unique_ptr<Expression> condition_;
  Value value_;  // Reused by every evaluation of the condition.
  StatementList then_;
  std::unique_ptr<StatementList> else_;
};

}  // namespace tally

#endif  // TALLY_REPORT_STATEMENT_H_
