/*
 * Tests the expression language from text to value: an expression is parsed against a record
 * buffer and an environment, then evaluated, and the value's text and kind are compared with what
 * is expected. Most tests share a fixture that builds one record and a helper that parses,
 * evaluates and treats a reported message as a failure. The message list is process-wide state, so
 * tests clear it before the step whose messages they examine. Derived fixtures and small operator
 * routines count evaluations, which shows what was evaluated as well as what came out.
 */
#include "expr/expression.h"

#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "expr/environment.h"
#include "expr/operator_table.h"
#include "support/ascii_case.h"
#include "support/error_sink.h"
#include "support/file_handle.h"
#include "support/try_make.h"
#include "testing/testing.h"
#include "dbf/table.h"

namespace tally {
namespace {

using testing::clear_messages;
using testing::messages;
using testing::TempDir;

// A small table read back from its file, so that it carries "ALL_FIELDS" as
// every loaded table does, and one record in a buffer:
//
//   NAME  C 10  "SMITH     "
//   QTY   N  6  "  12.5"
//   CITY  C  8  "Leeds   "
//   ABS   C  3  "abs"        a field named like a prefix operator
//   MOD   N  3  "  7"        a field named like an infix operator
//   NOTE  C  6  "AB\0CD "    a NUL inside the field
class RecordFixture : public ::testing::Test {
 protected:
  // The table is written by one object and read back by another over the same open file, so the
  // tests see the layout that read_header produces. An ASSERT that fails here leaves the later
  // members null.
  void SetUp() override {
    std::string path = dir_.file("fixture.dbf");
    ASSERT_TRUE(file_.open(path, "w+b"));
    {
      // The inner scope ends the writing table before the reading one is made, so the two never
      // use the file at the same time.
      Table maker(file_, 3);
      maker.add_field("NAME", 'C', 10);
      maker.add_field("QTY", 'N', 6, 1);
      maker.add_field("CITY", 'C', 8);
      maker.add_field("ABS", 'C', 3);
      maker.add_field("MOD", 'N', 3);
      maker.add_field("NOTE", 'C', 6);
      ASSERT_TRUE(maker.write_header());
    }
    table_ = std::make_unique<Table>(file_, 3);
    ASSERT_TRUE(table_->read_header());
    record_ = std::make_unique<RecordBuffer>(*table_);
    record_->set_field(0, "SMITH");
    record_->set_field(1, "  12.5");
    record_->set_field(2, "Leeds");
    record_->set_field(3, "abs");
    record_->set_field(4, "  7");
    // Copied as six raw bytes because the value holds a NUL after "AB"; handled as a C string it
    // would end there and "CD " would be lost.
    std::memcpy(record_->field_ref(5).data, "AB\0CD ", 6);
    // Drops whatever the set-up may have reported, so that a test starts with an empty list.
    clear_messages();
  }

  // The value of `text`, or a failure naming the message the parse gave.
  ::testing::AssertionResult evaluates(std::string_view text, Value& out) {
    // The expression lives only for this call, so a caller keeps nothing but `out`. Tests that
    // evaluate one tree repeatedly build their own Expression.
    Expression e(*record_, environment_);
    clear_messages();
    if (!e.parse(text))
      return ::testing::AssertionFailure()
             << "parse failed: " << (messages().empty() ? "(no message)" : messages().back().text);
    if (!e.evaluate(out)) return ::testing::AssertionFailure() << "evaluation failed";
    // A message counts as a failure even when a value came back. This is how the tables also prove
    // that cases such as 1 / 0 stay silent.
    if (!messages().empty()) return ::testing::AssertionFailure() << "message: " << messages().back().text;
    return ::testing::AssertionSuccess();
  }

  // The order matters: the record is built on the table, the table on the file, and the file lies
  // in the directory. Members are destroyed in reverse, so each goes before what it depends on.
  TempDir dir_;
  FileHandle file_;
  std::unique_ptr<Table> table_;
  std::unique_ptr<RecordBuffer> record_;
  ExprEnvironment environment_;
};

// `expected` is the value's text, and a number's text has six decimals, so 7 is written
// "7.000000". `kind` separates a number from a string that reads the same.
struct ValueCase {
  const char* text;
  char kind;  // 'n' a number, 's' a string
  const char* expected;
};

using ExpressionValues = RecordFixture;

// Operators at a higher level bind tighter, and equal levels group from the left. The same table
// fixes what each operator makes of strings, NaN, infinity and minus zero.
TEST_F(ExpressionValues, OperatorsByLevel) {
  // Some results show the grouping: 7 MOD 4 * 2 is 7 MOD 8, hence 7, while 1 + 7 MOD 4 is 1 + 3. 2
  // POW 3 POW 2 is 8 POW 2, hence 64, and - 2 POW 2 squares minus two. MOD yields no negative
  // result here: - 7 MOD 3 is 2, because -7 is -3 * 3 + 2.
  const ValueCase cases[] = {
      // Precedence and associativity.
      {"1 + 2 * 3", 'n', "7.000000"},
      {"2 + 3 * 4", 'n', "14.000000"},
      {"2 - 3 - 4", 'n', "-5.000000"},
      {"8 / 4 / 2", 'n', "1.000000"},
      {"2 POW 3 POW 2", 'n', "64.000000"},
      {"- 2 POW 2", 'n', "4.000000"},
      {"7 MOD 4 * 2", 'n', "7.000000"},
      {"1 + 7 MOD 4", 'n', "4.000000"},
      {"(1 + 2) * 3", 'n', "9.000000"},
      {"1 OR 0 AND 0", 'n', "1.000000"},
      {"1 > 0 IFTRUE 2", 'n', "2.000000"},
      {"1 + 1 = 2", 'n', "1.000000"},
      {"1 < 2 = 1", 'n', "1.000000"},
      // Operator names ignore letter case.
      {"abs - 3", 'n', "3.000000"},
      {"1 or 0", 'n', "1.000000"},
      {"2 Pow 3", 'n', "8.000000"},
      // Number literals keep six significant digits.
      {"3.14159265", 'n', "3.141590"},
      {"1234567", 'n', "1234570.000000"},
      {"0.5", 'n', "0.500000"},
      {"1e3", 'n', "1000.000000"},
      {"1e999", 'n', "inf"},
      // Level 0: the right operand's value, whatever its kind.
      {"(1, 2)", 'n', "2.000000"},
      {"1, \"a\"", 's', "a"},
      // Levels 1 to 3.
      {"1 | 0", 'n', "1.000000"},
      {"0 OR 0", 'n', "0.000000"},
      {"0 | \"1\"", 'n', "1.000000"},
      {"\"ABC\" OR 0", 'n', "0.000000"},
      {"1 & 0", 'n', "0.000000"},
      {"1 AND 2", 'n', "1.000000"},
      {"\"0.0\" AND 1", 'n', "0.000000"},
      // Level 4.
      {"1 IFTRUE \"yes\"", 's', "yes"},
      {"1 IFTRUE 5", 'n', "5.000000"},
      {"0 IFTRUE 5", 's', ""},
      // Level 5: strings ask whether the left begins with the right, case ignored.
      {"\"ABC\" = \"AB\"", 'n', "1.000000"},
      {"\"AB\" = \"ABC\"", 'n', "0.000000"},
      {"\"abc\" = \"ABC\"", 'n', "1.000000"},
      {"\"ABC\" = \"\"", 'n', "1.000000"},
      {"\"ABC\" IS \"aB\"", 'n', "1.000000"},
      {"2 = \"2\"", 'n', "1.000000"},
      {"\"2.0\" = \"2\"", 'n', "1.000000"},
      {"\"2\" = \"2.0\"", 'n', "0.000000"},
      {"\"ABC\" != \"AB\"", 'n', "0.000000"},
      {"1 != 2", 'n', "1.000000"},
      {"0 / 0 = 0 / 0", 'n', "0.000000"},
      {"0 / 0 != 0 / 0", 'n', "1.000000"},
      // Level 6: numbers, whatever the kinds.
      {"\"ABC\" < \"ABD\"", 'n', "0.000000"},
      {"\"1\" < \"2\"", 'n', "1.000000"},
      {"2 <= 2", 'n', "1.000000"},
      {"3 >= 4", 'n', "0.000000"},
      {"1 > \"0.5\"", 'n', "1.000000"},
      {"0 / 0 < 1", 'n', "0.000000"},
      {"0 / 0 >= 1", 'n', "0.000000"},
      // Levels 7, 9, 10: IEEE arithmetic without messages.
      {"1 / 0", 'n', "inf"},
      {"- 1 / 0", 'n', "-inf"},
      {"\"2.5\" * 2", 'n', "5.000000"},
      {"\"abc\" + 1", 'n', "1.000000"},
      {"2 POW 0.5 * 2 POW 0.5", 'n', "2.000000"},
      // Level 8.
      {"- 7 MOD 3", 'n', "2.000000"},
      {"7 MOD - 3", 'n', "1.000000"},
      {"7.9 MOD 3", 'n', "1.000000"},
      {"5 MOD 0", 'n', "0.000000"},
      {"- 32768 MOD - 32768", 'n', "0.000000"},
      {"100000 MOD 7", 'n', "5.000000"},
      {"- 100000 MOD 7", 'n', "2.000000"},
      {"0 / 0 MOD 5", 'n', "0.000000"},
      {"1e300 MOD 1000", 'n', "807.000000"},
      // Prefix "-" and "!".
      {"- 0", 'n', "0.000000"},
      {"0 * - 1", 'n', "-0.000000"},
      {"- - 2", 'n', "2.000000"},
      {"! 0", 'n', "1.000000"},
      {"! \"ABC\"", 'n', "1.000000"},
      {"! \"1\"", 'n', "0.000000"},
      // Truth: minus zero is false, a NaN is true.
      {"! (0 * - 1)", 'n', "1.000000"},
      {"! (0 / 0)", 'n', "0.000000"},
      {"0 / 0 IFTRUE \"nan is true\"", 's', "nan is true"},
  };
  for (const ValueCase& c : cases) {
    // Names the case in a failure report, since all cases share the same assertion lines.
    SCOPED_TRACE(c.text);
    Value v;
    // An ASSERT leaves the whole test, so one case that fails to parse hides those after it; the
    // EXPECTs below let the loop go on.
    ASSERT_TRUE(evaluates(c.text, v));
    EXPECT_EQ(v.is_string(), c.kind == 's');
    EXPECT_EQ(v.text(), c.expected);
  }
}

// A bracketed reference takes a start counted from 1 and an optional length. Without a length the
// piece runs to the end of the field, and a start that is no number gives the whole field.
TEST_F(ExpressionValues, FieldReferences) {
  // The piece is placed first and then cut to the field: [NAME 0 3] covers positions 0 to 2, of
  // which 1 and 2 exist, giving "SM". [ALL_FIELDS 1 30] spans the five fields before NOTE, 10 + 6
  // + 8 + 3 + 3 characters, and so stops just short of the NUL. [NOTE 4] starts behind that NUL
  // and reads "CD ", three characters.
  const ValueCase cases[] = {
      {"NAME", 's', "SMITH     "},
      {"name", 's', "SMITH     "},
      {"[NAME]", 's', "SMITH     "},
      {"[NAME 2 3]", 's', "MIT"},
      {"[NAME,2,3]", 's', "MIT"},
      {"[ NAME 2 3 ]", 's', "MIT"},
      {"[NAME 3]", 's', "ITH     "},
      {"[NAME 1 0]", 's', ""},
      {"[NAME 11]", 's', ""},
      {"[NAME 10]", 's', " "},
      {"[NAME 2 3 and more]", 's', "MIT"},
      {"[NAME x 3]", 's', "SMITH     "},
      // Pieces reaching outside the field are cut to it.
      {"[NAME 0 3]", 's', "SM"},
      {"[NAME -5]", 's', "SMITH     "},
      {"[NAME 9 5]", 's', "  "},
      {"[NAME 99999]", 's', ""},
      {"[NAME 2 -3]", 's', ""},
      {"[NAME 1 99999]", 's', "SMITH     "},
      // Every field reads as the text it stores; numbers through their start.
      {"QTY", 's', "  12.5"},
      {"QTY = 12.5", 'n', "1.000000"},
      {"QTY = \"12.5\"", 'n', "0.000000"},
      {"QTY * 2", 'n', "25.000000"},
      {"CITY = \"LEE\"", 'n', "1.000000"},
      // A prefix operator's name reaches the field only in brackets; an infix
      // operator's name is a field where an operand stands.
      {"[ABS]", 's', "abs"},
      {"ABS - 3", 'n', "3.000000"},
      {"MOD MOD 4", 'n', "3.000000"},
      // A text ends at its first NUL.
      {"NOTE", 's', "AB"},
      {"STRLEN [NOTE 4]", 'n', "3.000000"},
      {"ALL_FIELDS", 's', "SMITH       12.5Leeds   abs  7AB"},
      {"STRLEN [ALL_FIELDS 1 30]", 'n', "30.000000"},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.text);
    Value v;
    ASSERT_TRUE(evaluates(c.text, v));
    EXPECT_EQ(v.is_string(), c.kind == 's');
    EXPECT_EQ(v.text(), c.expected);
  }
}

// A tree refers to the record buffer and holds no copy of the fields, so one parse serves many
// records.
TEST_F(ExpressionValues, FieldContentsAreReadAtEachEvaluation) {
  Expression e(*record_, environment_);
  // TRUNC binds to NAME alone. Its blanks are gone before the slash is joined on, while the
  // leading blanks of QTY stay.
  ASSERT_TRUE(e.parse("TRUNC NAME STRCAT \"/\" STRCAT QTY"));
  Value v;
  ASSERT_TRUE(e.evaluate(v));
  EXPECT_EQ(v.text(), "SMITH/  12.5");
  // The buffer changes between two evaluations of the same tree, with no new parse.
  record_->set_field(0, "JONES");
  record_->set_field(1, "   3.0");
  ASSERT_TRUE(e.evaluate(v));
  EXPECT_EQ(v.text(), "JONES/   3.0");
}

// Numbers given to string functions are first turned into their six-decimal text, which explains
// several results that look odd at first sight.
TEST_F(ExpressionValues, BuiltInFunctions) {
  // 123 STRRIGHT 2 is "00", the end of "123.000000". ASCII keeps the low eight bits, so 321 is 256
  // + 65 and gives "A". STRCAT binds tighter than STRLEFT: "ABCD" STRLEFT 2 STRCAT "X" takes
  // "2.000000X" as its count, which reads as 2 and leaves "AB". In 1 + 2 FFORMAT "%.1f" the format
  // also goes first, and the sum turns its "2.0" back into a number.
  const ValueCase cases[] = {
      {"[NAME] STRLEFT 3", 's', "SMI"},
      {"[NAME] STRRIGHT 3", 's', "   "},
      {"TRUNC [NAME]", 's', "SMITH"},
      {"STRLEN [NAME]", 'n', "10.000000"},
      {"STRLEN TRUNC [NAME]", 'n', "5.000000"},
      // Counts that cut nothing return the left value itself.
      {"[NAME] STRLEFT 20", 's', "SMITH     "},
      {"[NAME] STRLEFT - 1", 's', "SMITH     "},
      {"[NAME] STRLEFT 0", 's', ""},
      {"[NAME] STRRIGHT 0", 's', ""},
      {"[NAME] STRRIGHT 100000", 's', "SMITH     "},
      {"123 STRLEFT 2", 's', "12"},
      {"123 STRRIGHT 2", 's', "00"},
      {"5 STRLEFT 20", 'n', "5.000000"},
      {"\"HELLO\" STRSTR \"LL\"", 'n', "3.000000"},
      {"\"HELLO\" STRSTR \"XY\"", 'n', "0.000000"},
      {"\"HELLO\" STRSTR \"\"", 'n', "1.000000"},
      {"\"ABC\" STRCMP \"ABD\"", 'n', "-1.000000"},
      {"\"abc\" STRCMP \"ABC\"", 'n', "1.000000"},
      {"\"ABC\" STRCMP \"ABC\"", 'n', "0.000000"},
      {"\"AB\" STRCMP \"ABC\"", 'n', "-1.000000"},
      {"[CITY] STRCMP \"Leeds\"", 'n', "1.000000"},
      {"\"ABCD\" STRNCMP \"ABC\"", 'n', "0.000000"},
      {"\"AB\" STRNCMP \"ABC\"", 'n', "-1.000000"},
      {"\"abcd\" STRNCMP \"ABC\"", 'n', "1.000000"},
      {"\"AB\" STRNCMP \"\"", 'n', "0.000000"},
      {"\"AB\" STRCAT \"CD\"", 's', "ABCD"},
      {"1 STRCAT \"x\"", 's', "1.000000x"},
      {"ASCII 65", 's', "A"},
      {"ASCII 321", 's', "A"},
      {"ASCII - 191", 's', "A"},
      {"ASCII 0", 's', ""},
      {"STRLEN ASCII 256", 'n', "0.000000"},
      {"STRUPR \"ab1\"", 's', "AB1"},
      {"STRUPR 2", 's', "2.000000"},
      {"STRLWR \"AbC-\xC4\"", 's', "abc-\xC4"},
      {"TRUNC 3", 's', "3.000000"},
      {"TRUNC \"  a \t\r\n\"", 's', "  a"},
      {"TRUNC \"   \"", 's', ""},
      {"STRLEN 3", 'n', "8.000000"},
      {"LOG 1000", 'n', "3.000000"},
      {"LN 1", 'n', "0.000000"},
      {"EXP 1", 'n', "2.718282"},
      {"ABS - 2.5", 'n', "2.500000"},
      {"ABS (0 * - 1)", 'n', "0.000000"},
      {"SIN 0", 'n', "0.000000"},
      {"COS 0", 'n', "1.000000"},
      {"TAN 1", 'n', "1.557408"},
      {"ARCSIN 1", 'n', "1.570796"},
      {"ARCCOS - 1", 'n', "3.141593"},
      {"ARCTAN 1", 'n', "0.785398"},
      {"LOG 0", 'n', "-inf"},
      {"SIN 1 + 1", 'n', "1.841471"},
      // Formats.
      {"3.14159 FFORMAT \"%8.2f\"", 's', "    3.14"},
      {"3.14159 FFORMAT \"[%-8.3lf]\"", 's', "[3.142   ]"},
      {"1 FFORMAT \"%+09.2e%%\"", 's', "+1.00e+00%"},
      {"1234.5 FFORMAT \"%G\"", 's', "1234.5"},
      {"\"5\" FFORMAT \"%.1f\"", 's', "5.0"},
      {"\"SMITH\" SFORMAT \"%-8s|\"", 's', "SMITH   |"},
      {"\"SMITH\" SFORMAT \"%10.3s\"", 's', "       SMI"},
      {"2 SFORMAT \"<%s>\"", 's', "<2.000000>"},
      // A format that fails the check is given back as it stands.
      {"1 FFORMAT \"%d\"", 's', "%d"},
      {"1 FFORMAT \"%f %f\"", 's', "%f %f"},
      {"1 FFORMAT \"no conversion\"", 's', "no conversion"},
      {"1 FFORMAT \"%*f\"", 's', "%*f"},
      {"1 FFORMAT \"%Lf\"", 's', "%Lf"},
      {"1 FFORMAT \"%10000f\"", 's', "%10000f"},
      {"1 FFORMAT \"%f%\"", 's', "%f%"},
      {"1 FFORMAT \"%s\"", 's', "%s"},
      {"\"a\" SFORMAT \"%n\"", 's', "%n"},
      {"\"a\" SFORMAT \"%ls\"", 's', "%ls"},
      {"\"a\" SFORMAT \"%05s\"", 's', "%05s"},
      {"\"a\" SFORMAT \"%f\"", 's', "%f"},
      {"\"a\" SFORMAT 5", 's', "5.000000"},
      // Levels 11 to 13 among themselves and against arithmetic.
      {"\"AB\" STRCAT \"CD\" STRLEFT 3", 's', "ABC"},
      {"\"ABCD\" STRLEFT 2 STRCAT \"X\"", 's', "AB"},
      {"1 + 2 FFORMAT \"%.1f\"", 'n', "3.000000"},
      {"\"ABC\" STRSTR \"C\" * 2", 'n', "6.000000"},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.text);
    Value v;
    ASSERT_TRUE(evaluates(c.text, v));
    EXPECT_EQ(v.is_string(), c.kind == 's');
    EXPECT_EQ(v.text(), c.expected);
  }
}

// Arguments outside a function's domain are no evaluation error: the call succeeds, and the NaN it
// yields counts as true.
TEST_F(ExpressionValues, MathDomainErrorsGiveNanWithoutMessage) {
  for (const char* text : {"ARCSIN 2", "LN - 1", "LOG - 1", "- 8 POW (1 / 3)", "ARCCOS 2"}) {
    SCOPED_TRACE(text);
    Value v;
    ASSERT_TRUE(evaluates(text, v));
    // Tested with isnan because a NaN compares unequal even to itself, and its printed sign can
    // differ between platforms.
    EXPECT_TRUE(std::isnan(v.number()));
    EXPECT_TRUE(v.is_true());
  }
}

// Results built in the work buffer hold at most 1999 characters.
TEST_F(ExpressionValues, TextResultsAreCutToTheWorkBuffer) {
  // The cut keeps the front of a result. Two padded texts of 1500 would make 3000 and leave 1999;
  // "%5000s" puts its x behind 4999 blanks, so the cut removes it and STRSTR finds nothing. With
  // 1998 characters in place there is room for one more, so the "y" of "yz" stays and the "z"
  // goes.
  const ValueCase cases[] = {
      {"STRLEN (\"a\" SFORMAT \"%-1500s\" STRCAT (\"b\" SFORMAT \"%-1500s\"))", 'n', "1999.000000"},
      {"STRLEN (\"x\" SFORMAT \"%5000s\")", 'n', "1999.000000"},
      {"(\"x\" SFORMAT \"%5000s\") STRSTR \"x\"", 'n', "0.000000"},
      {"STRLEN (1 FFORMAT \"%.3000f\")", 'n', "1999.000000"},
      {"STRLEN (\"x\" SFORMAT \"%-1999s\")", 'n', "1999.000000"},
      {"STRLEN (\"x\" SFORMAT \"%-1998s\" STRCAT \"yz\")", 'n', "1999.000000"},
      {"(\"x\" SFORMAT \"%-1998s\" STRCAT \"yz\") STRRIGHT 1", 's', "y"},
      {"STRLEN ((\"x\" SFORMAT \"%-1999s\" STRCAT \"\") STRLEFT 1998)", 'n', "1998.000000"},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.text);
    Value v;
    ASSERT_TRUE(evaluates(c.text, v));
    EXPECT_EQ(v.is_string(), c.kind == 's');
    EXPECT_EQ(v.text(), c.expected);
  }
}

// The limit of the work buffer is for text results; a number's own text grows as long as its
// digits need.
TEST_F(ExpressionValues, LongNumberTextsAreWidenedNotCut) {
  Value v;
  ASSERT_TRUE(evaluates("1e40", v));
  // 1e40 has 41 digits before the point, and the point with six decimals adds 7.
  EXPECT_EQ(v.text().size(), 48u);
  ASSERT_TRUE(evaluates("- 1e300 * 1e8", v));
  std::string_view t = v.text();
  // The sign, the 309 digits of a value near 1e308, then the point and six decimals. The middle
  // digits are left unchecked because the nearest double is not a round power of ten.
  EXPECT_EQ(t.size(), 1u + 309u + 7u);
  EXPECT_EQ(t.substr(0, 3), "-10");
  EXPECT_EQ(t.substr(t.size() - 7), ".000000");
}

// `code` tells where a parse stopped: 2 when no token was found at the start, 3 when something
// follows a complete expression, 1 for a failure inside one.
struct ErrorCase {
  const char* text;
  int code;
  const char* message;
};

TEST_F(ExpressionValues, ParseMessages) {
  // Messages quote the text from the token that failed, so "1 ) + 2" names just ")". A bracketed
  // reference is quoted as the parser holds it: in "[FOO,2]" the comma has become a blank and the
  // closing bracket is gone.
  const ErrorCase cases[] = {
      {"", 2, "Blank line"},
      {"   ", 2, "No recognisable tokens in string:    "},
      {".5", 2, "No recognisable tokens in string: .5"},
      {"_A", 2, "No recognisable tokens in string: _A"},
      {"?", 2, "No recognisable tokens in string: ?"},
      {"\x80", 2, "No recognisable tokens in string: \x80"},
      {"1 2", 3, "Syntax error: 2"},
      {"1 ?", 3, "Syntax error: ?"},
      {"1 ) + 2", 3, "Syntax error: )"},
      {"1 .5", 3, "Syntax error: .5"},
      {"NAME NAME", 3, "Syntax error: NAME"},
      {"1 +", 1, "Syntax error: nothing follows \"1 +\""},
      {"1 + .5", 1, "Syntax error: .5"},
      {"1 + ?", 1, "Syntax error: ?"},
      {"FOO", 1, "No field FOO in fixture.dbf"},
      {"ABS", 1, "Syntax error: nothing follows \"ABS\""},
      {"- ,", 1, "Syntax error: ,"},
      {"(1 + 2", 1, "expected ')': nothing follows \"(1 + 2\""},
      {"(1 2)", 1, "expected ')': 2"},
      {"CITY = \"ABC", 1, "Missing \": \"ABC"},
      {"\"", 1, "Missing \": \""},
      {"[NAME 1 5", 1, "Missing square bracket: [NAME 1 5"},
      {"[ ]", 1, "Empty square brackets: [ "},
      {"[]", 1, "Empty square brackets: ["},
      {"[FOO,2]", 1, "Unrecognised field name: [FOO 2"},
      {"[NAMES]", 1, "Unrecognised field name: [NAMES"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.text);
    Expression e(*record_, environment_);
    clear_messages();
    EXPECT_FALSE(e.parse(c.text));
    EXPECT_FALSE(e.has_tree());
    // Exactly one message, however deep in the parse the error arose. It is an ASSERT because the
    // next lines index the list.
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].code, c.code);
    EXPECT_EQ(messages()[0].text, c.message);
  }
}

// Nesting is bounded, so that a long input ends in a message and not in an exhausted stack. Each
// of the four texts drives the depth up by a different route.
TEST_F(ExpressionValues, DeepNestingEndsInAMessage) {
  const std::string open_parens(10000, '(');
  std::string minuses;
  for (int i = 0; i < 10000; ++i) minuses += "- ";
  std::string sum = "1";
  // There are no brackets here, but + groups from the left, so each further term puts the sum so
  // far one level deeper in the tree.
  for (int i = 0; i < 5000; ++i) sum += "+1";
  std::string bangs(10000, '!');
  for (const std::string& text : {open_parens + "1", minuses + "1", sum, bangs + "1"}) {
    // The first ten characters are enough to tell the four texts apart and keep the report short.
    SCOPED_TRACE(text.substr(0, 10));
    Expression e(*record_, environment_);
    clear_messages();
    EXPECT_FALSE(e.parse(text));
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].code, 1);
    EXPECT_EQ(messages()[0].text, "Expression nested too deeply");
  }
  // Nesting that real formulas use is far below the bounds.
  Value v;
  ASSERT_TRUE(evaluates(std::string(50, '(') + "1" + std::string(50, ')'), v));
  std::string long_sum = "1";
  // 900 additions must pass while the 5000 above must fail, so a changed bound has to stay between
  // the two. The sum of 901 ones proves that no term was dropped.
  for (int i = 0; i < 900; ++i) long_sum += "+1";
  ASSERT_TRUE(evaluates(long_sum, v));
  EXPECT_EQ(v.text(), "901.000000");
}

// A line read from a file can be parsed with its line end still on it: "\n" and "\r\n" end the
// text and are not reported as stray tokens.
TEST_F(ExpressionValues, LineEndsAndNulsEndTheText) {
  Value v;
  ASSERT_TRUE(evaluates("1 + 2\n", v));
  EXPECT_EQ(v.text(), "3.000000");
  ASSERT_TRUE(evaluates("1 + 2\r\n", v));
  EXPECT_EQ(v.text(), "3.000000");
  // The length 11 is given outright, 5 characters, the NUL and 5 more. Built from the literal
  // alone the view would stop at the NUL and the junk would never reach the parser.
  ASSERT_TRUE(evaluates(std::string_view("1 + 2\0 junk", 11), v));
  EXPECT_EQ(v.text(), "3.000000");
}

// What happens to the previous tree depends on how far the new parse came: with no token found it
// is kept, and once parsing has begun a failure discards it.
TEST_F(ExpressionValues, AFailedParseKeepsOrDropsTheTree) {
  Expression e(*record_, environment_);
  ASSERT_TRUE(e.parse("1 + 1"));
  // No token at the start: the previous tree stays.
  EXPECT_FALSE(e.parse(""));
  EXPECT_FALSE(e.parse("   "));
  // The cast makes this a null C string, which a string_view cannot be built from.
  EXPECT_FALSE(e.parse(static_cast<const char*>(nullptr)));
  ASSERT_TRUE(e.has_tree());
  Value v;
  // The value shows that the tree kept is the one for 1 + 1, still whole after three refused
  // texts.
  ASSERT_TRUE(e.evaluate(v));
  EXPECT_EQ(v.text(), "2.000000");
  // A later failure leaves no tree.
  EXPECT_FALSE(e.parse("1 +"));
  EXPECT_FALSE(e.has_tree());
  ASSERT_TRUE(e.parse("\"again\""));
  // This form hands back a value the caller owns, or null when the evaluation fails. The
  // successful parse before it also shows that a failure does not spoil the object for later use.
  std::unique_ptr<Value> owned = e.evaluate();
  ASSERT_NE(owned, nullptr);
  EXPECT_EQ(owned->text(), "again");
}

// Null differs from the empty text: both fail, but the empty one reports "Blank line" with code 2.
TEST_F(ExpressionValues, NullTextGivesNoMessage) {
  Expression e(*record_, environment_);
  clear_messages();
  EXPECT_FALSE(e.parse(static_cast<const char*>(nullptr)));
  EXPECT_TRUE(messages().empty());
}

// A leaf that counts its evaluations, reached through the variable hook.
int g_evaluations = 0;
class CountingNode : public LeafNode {
 public:
  explicit CountingNode(bool succeed) : succeed_(succeed) {}
  bool evaluate(Value& out) const override {
    ++g_evaluations;
    out.set_number(1);
    return succeed_;
  }
  std::unique_ptr<ExprNode> clone() const override { return try_make<CountingNode>(succeed_); }

 private:
  bool succeed_;
};

// A variable whose every read is counted; BROKEN's reads yield no value.
class CountingVariable : public Variable {
 public:
  CountingVariable(std::string_view name, bool succeed) : Variable(name), succeed_(succeed) {}
  // Refuses assignment, so nothing but fetch takes part in these tests.
  bool assign(const Value*) override { return false; }
  // The number is stored even when the read is to fail, so a caller that ignored the returned flag
  // would go on with a believable 1.
  bool fetch(Value& out) const override {
    ++g_evaluations;
    out.set_number(1);
    return succeed_;
  }

 private:
  bool succeed_;
};

// Adds three counted variables to the record: one that reads well, one that shares its name with a
// field and one whose reads fail.
class WithVariables : public RecordFixture {
 protected:
  // The base set-up comes first because it builds the record that expressions are parsed against.
  void SetUp() override {
    RecordFixture::SetUp();
    environment_.variables().insert(std::make_unique<CountingVariable>("COUNTED", true));
    environment_.variables().insert(std::make_unique<CountingVariable>("NAME", true));
    environment_.variables().insert(std::make_unique<CountingVariable>("BROKEN", false));
    // The counter is global and survives from test to test, so each test has to start from zero.
    g_evaluations = 0;
  }
};

// The left operand decides alone where it can: 0 AND, 1 OR and 0 IFTRUE leave the right side
// unread. The comma needs both sides, so COUNTED, COUNTED reads twice although just the second
// value is kept.
TEST_F(WithVariables, RightOperandsLeftUnevaluated) {
  const struct {
    const char* text;
    const char* expected;
    int evaluations;
  } cases[] = {
      {"0 AND COUNTED", "0.000000", 0},
      {"0 & COUNTED", "0.000000", 0},
      {"1 OR COUNTED", "1.000000", 0},
      {"1 | COUNTED", "1.000000", 0},
      {"0 IFTRUE COUNTED", "", 0},
      {"1 AND COUNTED", "1.000000", 1},
      {"0 OR COUNTED", "1.000000", 1},
      {"1 IFTRUE COUNTED", "1.000000", 1},
      {"COUNTED, COUNTED", "1.000000", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Reset for each case, since the expected counts are for one evaluation each.
    g_evaluations = 0;
    Value v;
    ASSERT_TRUE(evaluates(c.text, v));
    EXPECT_EQ(v.text(), c.expected);
    EXPECT_EQ(g_evaluations, c.evaluations);
  }
}

// Only trees that read their own record and run routines sharing nothing
// may be evaluated on several threads at once.
TEST_F(WithVariables, SelfContainedTrees) {
  const struct {
    const char* text;
    bool self_contained;
  } cases[] = {
      {"[NAME]", true},
      {"STRUPR [NAME]", true},
      {"[CITY] STRLEFT 3", true},
      {"([QTY] * 2) FFORMAT \"%8.2f\"", true},
      {"\"A\" = [NAME] IFTRUE -[MOD]", true},
      {"[NAME] STRCAT [CITY]", true},
      {"COUNTED", false},  // A variable reads outside the tree.
      {"STRUPR ([NAME] STRLEFT COUNTED)", false},
      {"ECHO [NAME]", false},  // An appended operator may read its own state.
  };
  // Must come before the parses, which look the operator up by name. ECHO does no more than pass
  // its operand on, yet it makes the tree count as not self-contained, because the check cannot
  // see what an appended routine reads.
  ASSERT_TRUE(environment_.append_prefix_operator(
      "ECHO", [](void*, const ExprNode& operand, Value& out) { return operand.evaluate(out); }, nullptr));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Expression e(*record_, environment_);
    // The trees are parsed and never evaluated: the answer follows from the nodes alone.
    ASSERT_TRUE(e.parse(c.text));
    EXPECT_EQ(e.is_self_contained(), c.self_contained);
  }
  // Without a parsed tree the answer is no.
  EXPECT_FALSE(Expression(*record_, environment_).is_self_contained());
}

TEST_F(WithVariables, AFieldWinsOverAVariableOfTheSameName) {
  Value v;
  ASSERT_TRUE(evaluates("NAME", v));
  EXPECT_EQ(v.text(), "SMITH     ");
  // The variable was not even read, so the field was chosen and the variable was not tried first.
  EXPECT_EQ(g_evaluations, 0);
}

TEST_F(WithVariables, AFailedOperandFailsTheEvaluationWithItsMessage) {
  for (const char* text : {"BROKEN", "1 + BROKEN", "BROKEN + 1", "- BROKEN", "1 IFTRUE BROKEN", "STRLEN BROKEN"}) {
    SCOPED_TRACE(text);
    Expression e(*record_, environment_);
    // The parse succeeds because the name BROKEN is known; that its read fails shows up at
    // evaluation.
    ASSERT_TRUE(e.parse(text));
    clear_messages();
    Value v;
    EXPECT_FALSE(e.evaluate(v));
    // A second evaluation through the owning form, which answers with null. Each of the two
    // reports once, hence two messages below.
    EXPECT_EQ(e.evaluate(), nullptr);
    ASSERT_EQ(messages().size(), 2u);
    EXPECT_EQ(messages()[0].code, 12);
    EXPECT_EQ(messages()[0].text, "Error evaluating expression - probably out of memory");
  }
}

// Evaluates the operand straight into `out` and doubles it there, so no second value is needed. A
// failed operand is passed up at once.
bool twice(const ExprNode& operand, Value& out) {
  if (!operand.evaluate(out)) return false;
  out.set_number(out.number() * 2);
  return true;
}

// Adds its context (an int) to twice the operand, counting its calls there.
bool twice_plus(void* context, const ExprNode& operand, Value& out) {
  if (!twice(operand, out)) return false;
  int& calls = *static_cast<int*>(context);
  // The count goes up through the context pointer, but it is multiplied by zero, so the result
  // stays exactly twice the operand. Calls whose operand failed are not counted.
  out.set_number(out.number() + ++calls * 0);
  return true;
}

// An operator appended to one environment is that environment's alone: two
// databases in one process never see each other's operators.
TEST_F(ExpressionValues, AnEnvironmentAppendsPrefixOperatorsOfItsOwn) {
  int calls = 0;
  // The operator is given the address of `calls`, so that variable has to live as long as
  // expressions using the operator are evaluated.
  ASSERT_TRUE(environment_.append_prefix_operator("TWICE", &twice_plus, &calls));
  Value v;
  // The name is found whatever its letter case, and a prefix operator binds tighter than +: twice
  // 3 is 6, plus 1 is 7.
  ASSERT_TRUE(evaluates("twice 3 + 1", v));
  EXPECT_EQ(v.text(), "7.000000");
  ASSERT_TRUE(evaluates("TWICE TWICE 1", v));
  EXPECT_EQ(v.text(), "4.000000");
  // One call from the first expression and two from the nested one.
  EXPECT_EQ(calls, 3);
  EXPECT_FALSE(environment_.append_prefix_operator("TWICE", &twice_plus, &calls));
  // A name already taken is refused, whether appended earlier or built in, and letter case does
  // not make it a new one.
  EXPECT_FALSE(environment_.append_prefix_operator("abs", &twice_plus, &calls));
  // The built-in ones keep their meaning and order.
  ASSERT_TRUE(evaluates("ABS - 2", v));
  EXPECT_EQ(v.text(), "2.000000");

  ExprEnvironment other;
  // In an environment without the operator, TWICE is an ordinary name and is looked up as a field.
  Expression e(*record_, other);
  clear_messages();
  EXPECT_FALSE(e.parse("TWICE 3"));
  EXPECT_EQ(testing::message_texts(), std::vector<std::string>{"No field TWICE in fixture.dbf"});
}

// A node takes as many children as its kind allows: a number none, a prefix operator one. A
// refused child is reported and leaves the existing ones as they were.
TEST(ExprNode, AttachBeyondTheChildCountIsASyntaxError) {
  clear_messages();
  NumberNode leaf(1);
  EXPECT_FALSE(leaf.attach_child(std::make_unique<NumberNode>(2), 0));
  PrefixOpNode prefix(&twice);
  EXPECT_TRUE(prefix.attach_child(std::make_unique<NumberNode>(2), 0));
  EXPECT_FALSE(prefix.attach_child(std::make_unique<NumberNode>(3), 1));
  ASSERT_EQ(messages().size(), 2u);
  EXPECT_EQ(messages()[0].code, 1);
  EXPECT_EQ(messages()[0].text, "Syntax error");
  Value v;
  ASSERT_TRUE(prefix.evaluate(v));
  // Twice 2, so the operand attached first is still in place and the refused 3 has not replaced
  // it.
  EXPECT_EQ(v.number(), 4);
  // A clone has the routine but no operand, and evaluates to nothing.
  std::unique_ptr<ExprNode> copy = prefix.clone();
  EXPECT_EQ(copy->child(0), nullptr);
  EXPECT_FALSE(copy->evaluate(v));
}

// An N field filled with '*' (a value too wide, GDAL's NULL) or with NULs
// is blank to an expression, as everywhere it is shown; a number stays its
// bytes.
TEST_F(RecordFixture, EmptyMarkersOfNumbersReadAsBlank) {
  const struct {
    const char* name;
    // Strings with a length of their own, because the case of six NULs would be empty as a C
    // string.
    std::string stored;
    std::string seen;
  } cases[] = {
      {"stars", "******", "      "},
      {"NULs", std::string(6, '\0'), "      "},
      {"a number", "  12.5", "  12.5"},
      {"a number ending in a star is no marker", "  12.*", "  12.*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Writes the bytes past set_field, as a file from another program could hold them. Each stored
    // text has to supply the full six bytes of the field.
    std::memcpy(record_->field_ref(1).data, c.stored.data(), 6);
    Value v;
    // The bar marks where the field ends, so a lost trailing blank would show in the comparison.
    ASSERT_TRUE(evaluates("QTY STRCAT \"|\"", v));
    EXPECT_EQ(v.text(), c.seen + "|");
  }
}

// The calculator with no definition loaded: no fields but "ALL_FIELDS".
TEST(ExpressionWithoutFields, SeesOnlyAnEmptyAllFields) {
  // The file is never opened; init_without_fields stands in for reading a header.
  FileHandle none;
  Table table(none, 3);
  table.init_without_fields();
  RecordBuffer record(table);
  ExprEnvironment environment;
  Expression e(record, environment);
  // STRLEN takes ALL_FIELDS alone and gives 0, whose text is "0.000000". The piece of the empty
  // field adds nothing, and the bar shows that evaluation reached the end.
  ASSERT_TRUE(e.parse("STRLEN ALL_FIELDS STRCAT [ALL_FIELDS 1 5] STRCAT \"|\""));
  Value v;
  ASSERT_TRUE(e.evaluate(v));
  EXPECT_EQ(v.text(), "0.000000|");
  clear_messages();
  EXPECT_FALSE(e.parse("NAME"));
  // With no fields defined, an unknown name is a plain syntax error and not the "No field" message
  // that names a table.
  EXPECT_EQ(testing::message_texts(), std::vector<std::string>{"Syntax error: NAME"});
}

}  // namespace
}  // namespace tally
