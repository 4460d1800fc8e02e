/*
 * Checks calculation lines from their marker to the bytes stored in the field. The mode test needs
 * no table, while the others share a fixture holding one record with QTY 3 and PRICE 2.50, whose
 * product is 7.5. Reported messages are compared as well as values, so the fixture and the storing
 * loop clear them before they start.
 */
#include "expr/calculation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "dbf/table.h"
#include "expr/environment.h"
#include "expr/value.h"
#include "support/file_handle.h"
#include "testing/testing.h"

namespace tally {
namespace {

// A star just before the last character counts as a marker even when it was meant as a product:
// "(QTY)*2" never applies and keeps its full text. The letter's case matters, so "*a" is no marker
// for add, and "*A" alone leaves an empty expression.
TEST(CalculationTest, ModeComesFromTheMarker) {
  struct Case {
    const char* line;
    int mode;
    std::string_view calculation;  // As kept: trailing white space removed.
    std::string_view parsed;
  };
  const Case cases[] = {
      {"(QTY * PRICE)", kCalcBoth, "(QTY * PRICE)", "(QTY * PRICE)"},
      {"(QTY * PRICE) *A", kCalcOnAdd, "(QTY * PRICE) *A", "(QTY * PRICE) "},
      {"(QTY * PRICE)*M \t\r\n", kCalcOnModify, "(QTY * PRICE)*M", "(QTY * PRICE)"},
      {"(QTY)*2", kCalcNever, "(QTY)*2", "(QTY)*2"},
      {"(PRICE)*Q", kCalcNever, "(PRICE)*Q", "(PRICE)*Q"},
      {"(QTY)*a", kCalcNever, "(QTY)*a", "(QTY)*a"},
      {"*A", kCalcOnAdd, "*A", ""},
      {"(", kCalcNever, "(", "("},
      {"", kCalcNever, "", ""},
      {"   ", kCalcNever, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The index 3 refers to no table here; neither the mode nor the texts depend on it.
    const Calculation calculation(3, c.line);
    EXPECT_EQ(calculation.mode(), c.mode);
    // Gets the untrimmed line, whereas the constructor passes a trimmed one; both must give the
    // same mode.
    EXPECT_EQ(calc_mode_of(c.line), c.mode);
    EXPECT_EQ(calculation.text(), c.calculation);
    EXPECT_EQ(calculation.expression_text(), c.parsed);
  }
}

// QTY N 4, PRICE N 8, TOTAL N 10 in memory; the calculations fill TOTAL.
class CalculationEvaluation : public ::testing::Test {
 protected:
  CalculationEvaluation() : table_(file_, 3) {
    table_.add_field("QTY", 'N', 4);
    table_.add_field("PRICE", 'N', 8);
    table_.add_field("TOTAL", 'N', 10);
    // Made in the body rather than the initialiser list, so that the buffer comes after the three
    // fields are added.
    record_ = std::make_unique<RecordBuffer>(table_);
    record_->clear();
    record_->set_field(0, "   3");
    record_->set_field(1, "    2.50");
    tally::testing::clear_messages();
  }

  // Index 2 is TOTAL, the third field added.
  static Calculation total(std::string_view line) { return Calculation(2, line); }

  // Order matters: table_ is built on file_ and record_ on table_, and destruction runs the other
  // way. The file is never opened, so the table stays in memory.
  FileHandle file_;
  Table table_;
  std::unique_ptr<RecordBuffer> record_;
  ExprEnvironment environment_;
};

TEST_F(CalculationEvaluation, EvaluatesTheTextWithoutItsMarkerAgainstTheRecord) {
  struct Case {
    const char* line;
    double value;
  };
  const Case cases[] = {
      {"(QTY * PRICE)", 7.5},
      {"(QTY * PRICE) *A", 7.5},
      {"(QTY * PRICE)*M", 7.5},
      {"(QTY * PRICE) + 1   ", 8.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Calculation calculation = total(c.line);
    std::unique_ptr<Value> value = calculation.evaluate(*record_, environment_);
    ASSERT_NE(value, nullptr);
    EXPECT_DOUBLE_EQ(value->number(), c.value);
  }
  EXPECT_TRUE(tally::testing::messages().empty());
}

TEST_F(CalculationEvaluation, ParsedOnceAndEvaluatedOnTheFieldsAsTheyAreNow) {
  Calculation calculation = total("(QTY * PRICE)");
  ASSERT_NE(calculation.evaluate(*record_, environment_), nullptr);
  // Changes the field after parsing: 10 * 2.50 must give 25, which shows that the tree reads the
  // buffer at each evaluation.
  record_->set_field(0, "  10");
  Value reused;
  ASSERT_TRUE(calculation.evaluate(*record_, environment_, reused));
  EXPECT_DOUBLE_EQ(reused.number(), 25.0);
  // Another buffer of the table: parsed again, for that buffer.
  RecordBuffer other(table_);
  // Holds 2 and 4, so 8 can only come from this buffer; a tree still bound to record_ would give
  // 25.
  other.clear();
  other.set_field(0, "   2");
  other.set_field(1, "       4");
  std::unique_ptr<Value> value = calculation.evaluate(other, environment_);
  ASSERT_NE(value, nullptr);
  EXPECT_DOUBLE_EQ(value->number(), 8.0);
}

TEST_F(CalculationEvaluation, AFaultyCalculationIsReportedOnceAndGivesBadExpression) {
  Calculation calculation = total("(QTY * NOSUCH)");
  // Three passes give a value each time, yet the list below holds one message, since the
  // replacement stays bound after the first.
  for (int pass = 0; pass < 3; ++pass) {
    SCOPED_TRACE(pass);
    std::unique_ptr<Value> value = calculation.evaluate(*record_, environment_);
    ASSERT_NE(value, nullptr);
    EXPECT_TRUE(value->is_string());
    EXPECT_EQ(value->text(), "BAD EXPRESSION");
  }
  // The wording is "Syntax error" because the table has no file name; with one, the parser would
  // say that the file has no such field.
  EXPECT_THAT(tally::testing::message_texts(), ::testing::ElementsAre("Syntax error in the calculation of field TOTAL: NOSUCH"));
}

// The refused case is 3 * 10000000000, which has 11 digits for a field of 10.
TEST_F(CalculationEvaluation, StoresNumbersRightAlignedAndRefusesWhatDoesNotFit) {
  struct Case {
    const char* line;
    bool stored;
    const char* field;  // TOTAL afterwards.
    const char* message;
  };
  const Case cases[] = {
      {"(QTY * PRICE)", true, "         8", nullptr},  // 7.5, no decimals
      {"(\"text\")", true, "text      ", nullptr},
      {"(QTY * 10000000000)", false, "          ", "Value 30000000000 does not fit field TOTAL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    tally::testing::clear_messages();
    // Blanks TOTAL before each case, so ten spaces after the refused one show that store left the
    // field alone.
    record_->set_field(2, "");
    Calculation calculation = total(c.line);
    EXPECT_EQ(calculation.store(*record_, environment_), c.stored);
    // Takes all 10 bytes, so the padding is compared too.
    EXPECT_EQ(std::string(record_->field_ref(2).data, 10), c.field);
    if (c.message == nullptr) {
      EXPECT_TRUE(tally::testing::messages().empty());
    } else {
      EXPECT_THAT(tally::testing::message_texts(), ::testing::ElementsAre(c.message));
    }
  }
}

}  // namespace
}  // namespace tally
