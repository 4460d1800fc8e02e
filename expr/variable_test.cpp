/*
 * Checks how report variables are declared, looked up, assigned and read, first on their own and
 * then through parsed expressions. The base fixture owns an environment whose variable list the
 * tests fill; the derived one adds a one-field table and a record, so that field and variable
 * names can compete. Messages and the last error code live outside the fixture, so they are
 * cleared before each test.
 */
#include "expr/variable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "expr/environment.h"
#include "expr/expression.h"
#include "support/error_sink.h"
#include "support/file_handle.h"
#include "testing/testing.h"
#include "dbf/table.h"

namespace tally {
namespace {

using ::testing::ElementsAre;
using tally::testing::message_texts;

class VariableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    environment_.variables().clear();
    tally::testing::clear_messages();
    clear_last_code();
  }
  void TearDown() override { environment_.variables().clear(); }

  ExprEnvironment environment_;

  // A failed assertion here returns from this helper only, not from the calling test, which would
  // go on without the variable.
  void declare_number(const char* name, double value) {
    Variable* v = environment_.variables().insert(std::make_unique<NumberVariable>(name));
    ASSERT_NE(v, nullptr);
    NumberValue n(value);
    v->assign(&n);
  }
};

TEST_F(VariableTest, FindTakesTheFirstVariableWhoseWholeNameBeginsTheWord) {
  struct Case {
    const char* name;
    std::vector<const char*> declared;
    const char* word;
    const char* found;  // nullptr: none
  } cases[] = {
      {"exact", {"TOTAL"}, "TOTAL", "TOTAL"},
      {"prefix of the word", {"TOT"}, "TOTAL", "TOT"},
      {"word shorter than every name", {"TOT", "TOTAL"}, "TO", nullptr},
      {"letter case ignored", {"Tot"}, "toTAL", "Tot"},
      {"declaration order decides", {"TOT", "TOTAL"}, "TOTAL", "TOT"},
      {"a longer name declared first", {"TOTAL", "TOT"}, "TOTAL", "TOTAL"},
      {"unrelated", {"SUM"}, "TOTAL", nullptr},
      {"no variables", {}, "TOTAL", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    environment_.variables().clear();
    for (const char* n : c.declared) environment_.variables().insert(std::make_unique<StringVariable>(n));
    Variable* v = environment_.variables().find(c.word);
    if (c.found == nullptr) {
      EXPECT_EQ(v, nullptr);
    } else {
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(v->name(), c.found);
    }
  }
}

TEST_F(VariableTest, AssignAndFetch) {
  NumberValue three(3);
  // The leading number is 12.5, which a number variable gives back as 12.500000, while a string
  // variable keeps the whole text.
  StringValue text("12.5 apples");
  struct Case {
    const char* name;
    bool string_variable;
    const Value* assigned;  // nullptr: none
    bool assign_result;
    bool is_string;
    std::string text;
  } cases[] = {
      {"string from a number keeps its %f text", true, &three, true, true, "3.000000"},
      {"string from a string", true, &text, true, true, "12.5 apples"},
      {"string from none is empty", true, nullptr, false, true, ""},
      {"number from a string keeps its leading number", false, &text, true, false, "12.500000"},
      {"number from a number", false, &three, true, false, "3.000000"},
      {"number from none is 0", false, nullptr, false, false, "0.000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Variable> v;
    if (c.string_variable)
      v = std::make_unique<StringVariable>("V");
    else
      v = std::make_unique<NumberVariable>("V");
    // Give it content first, so that assigning none visibly resets it.
    StringValue earlier("7");
    ASSERT_TRUE(v->assign(&earlier));
    EXPECT_EQ(v->assign(c.assigned), c.assign_result);
    Value out;
    // fetch succeeds even where assign answered false: none is a valid reset, after which the
    // content reads as the empty text or 0.
    ASSERT_TRUE(v->fetch(out));
    EXPECT_EQ(out.is_string(), c.is_string);
    EXPECT_EQ(out.text(), c.text);
  }

  // The initial contents: no text, and 0.
  Value out;
  // The temporary variable is gone by the next line, so the checks rely on out holding the content
  // itself.
  ASSERT_TRUE(StringVariable("S").fetch(out));
  EXPECT_TRUE(out.is_string());
  EXPECT_EQ(out.text(), "");
  ASSERT_TRUE(NumberVariable("N").fetch(out));
  EXPECT_FALSE(out.is_string());
  EXPECT_EQ(out.number(), 0.0);
}

// Expressions read variables by name; a field of the same name wins.
class VariableInExpressionTest : public VariableTest {
 protected:
  void SetUp() override {
    VariableTest::SetUp();
    ASSERT_TRUE(file_.open(dir_.file("t.dbf"), "w+b"));
    table_ = std::make_unique<Table>(file_, 3);
    table_->add_field("TOTAL", 'N', 5);
    ASSERT_TRUE(table_->write_header());
    ASSERT_TRUE(table_->read_header());
    record_ = std::make_unique<RecordBuffer>(*table_);
    // Five characters, right-aligned, to fill the field's width of 5; expressions read them as 40.
    ASSERT_TRUE(record_->set_field(0, "   40"));
  }

  // Builds a new expression per call, so names are looked up among the variables declared at that
  // moment. The two bracketed texts tell a failed parse from a failed evaluation.
  std::string eval(const char* text) {
    Expression e(*record_, environment_);
    if (!e.parse(text)) return "<no parse>";
    Value v;
    if (!e.evaluate(v)) return "<no value>";
    return std::string(v.text());
  }

  // Members are destroyed in reverse order, so keep this one: the record goes before its table,
  // the table before its file, and the file before the folder it lies in.
  tally::testing::TempDir dir_;
  FileHandle file_;
  std::unique_ptr<Table> table_;
  std::unique_ptr<RecordBuffer> record_;
};

TEST_F(VariableInExpressionTest, NamesResolveToVariablesAtParseTime) {
  declare_number("TOT", 2);
  declare_number("SUM", 5);
  struct Case {
    const char* text;
    const char* value;
  } cases[] = {
      {"TOTAL + 1", "41.000000"},     // the field, not TOT
      {"TOTALS + 1", "3.000000"},     // no such field: TOT answers to TOTALS
      {"sum * 2", "10.000000"},       // letter case ignored
      {"SUMMARY - TOT", "3.000000"},  // SUM answers to SUMMARY
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(eval(c.text), c.value);
  }

  // A parsed expression reads the variable's content at each evaluation.
  Expression later(*record_, environment_);
  ASSERT_TRUE(later.parse("TOTALS"));
  NumberValue nine(9);
  // find answers the same variable that the parsed expression refers to, so its result changes
  // from 2 to 9 without a new parse.
  environment_.variables().find("TOT")->assign(&nine);
  Value v;
  ASSERT_TRUE(later.evaluate(v));
  EXPECT_EQ(v.number(), 9.0);
  EXPECT_TRUE(message_texts().empty());

  // Once the list is cleared the names mean nothing again.
  environment_.variables().clear();
  // The earlier expression still refers to the destroyed TOT and must not be evaluated again. eval
  // parses afresh, and TOTALS is now neither a field nor a variable, so the parse fails and
  // reports it.
  EXPECT_EQ(eval("TOTALS"), "<no parse>");
  EXPECT_THAT(message_texts(), ElementsAre("No field TOTALS in t.dbf"));
}

}  // namespace
}  // namespace tally
