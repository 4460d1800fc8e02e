/*
 * Tests Value as number and as string, the conversions between the two, and scan_number against
 * the C library. One test runs whole expressions under a process locale with a decimal comma, to
 * show that reading and printing numbers do not depend on it. The scan tests compare bit patterns,
 * first on chosen edge cases and then on random texts.
 */
#include "expr/value.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "expr/c_locale.h"
#include "expr/environment.h"
#include "expr/expression.h"
#include "support/file_handle.h"
#include "testing/testing.h"
#include "dbf/table.h"

namespace tally {
namespace {

TEST(Value, KindsTextsAndNumbers) {
  NumberValue three(3);
  EXPECT_FALSE(three.is_string());
  EXPECT_EQ(three.text(), "3.000000");
  EXPECT_STREQ(three.c_text(), "3.000000");
  EXPECT_EQ(NumberValue(-0.0).text(), "-0.000000");
  // Six decimals are kept and the rest is rounded: 0.0000004 falls to zero, 0.0000006 rises to
  // 0.000001.
  EXPECT_EQ(NumberValue(0.0000004).text(), "0.000000");
  EXPECT_EQ(NumberValue(0.0000006).text(), "0.000001");
  EXPECT_EQ(NumberValue(-INFINITY).text(), "-inf");

  // The number is the longest one at the start of the text: "1,5" stops at the comma and gives 1,
  // while "- 1" has no digit right after its sign and gives 0.
  const struct {
    const char* text;
    double number;
  } strings[] = {
      {"  12.5kg", 12.5}, {"ABC", 0},     {"", 0},      {"\t-3e2", -300}, {"0x10", 16},
      {"inf", INFINITY},  {"+.5", 0.5},   {"1,5", 1},   {"- 1", 0},
  };
  for (const auto& c : strings) {
    SCOPED_TRACE(c.text);
    StringValue v(c.text);
    EXPECT_TRUE(v.is_string());
    EXPECT_EQ(v.text(), c.text);
    EXPECT_EQ(v.number(), c.number);
  }
}

TEST(Value, StringsEndAtTheirFirstNulAndCopyTheGivenLength) {
  // The explicit length carries the NUL and what follows it into the view; a plain literal would
  // already end at "AB".
  EXPECT_EQ(StringValue(std::string_view("AB\0CD", 5)).text(), "AB");
  EXPECT_EQ(StringValue("ABCDEF", 3).text(), "ABC");
  // A length of 0 means the whole text, not an empty one.
  EXPECT_EQ(StringValue("ABC", 0).text(), "ABC");
  EXPECT_EQ(StringValue("AB", 10).text(), "AB");
}

TEST(Value, TruthFollowsTheNumber) {
  EXPECT_FALSE(NumberValue(0.0).is_true());
  EXPECT_FALSE(NumberValue(-0.0).is_true());
  EXPECT_TRUE(NumberValue(NAN).is_true());
  // Truth looks at the double and not at its text, which would be 0.000000 here.
  EXPECT_TRUE(NumberValue(1e-300).is_true());
  EXPECT_TRUE(StringValue("1").is_true());
  EXPECT_FALSE(StringValue("ABC").is_true());
  EXPECT_FALSE(StringValue("0.0").is_true());
  EXPECT_TRUE(StringValue(" -2 apples").is_true());
}

TEST(Value, MakeStringKeepsTheNumberText) {
  Value v = NumberValue(2.5);
  ASSERT_TRUE(v.make_string());
  EXPECT_TRUE(v.is_string());
  EXPECT_EQ(v.text(), "2.500000");
  // The number's text is formatted into the same storage that held "2.500000", so this also shows
  // that the old string does not linger.
  v.set_number(7);
  EXPECT_EQ(v.text(), "7.000000");
}

// Builds a locale whose decimal separator is a comma in `dir`, or answers
// false when the system cannot.
bool make_comma_locale(const std::string& dir) {
  std::string command = "localedef -i de_DE -f UTF-8 " + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return false;
  // LOCPATH is where glibc looks for compiled locales, so it must be set before setlocale asks for
  // the name built above.
  setenv("LOCPATH", dir.c_str(), 1);
  return true;
}

// Numbers are written and read with a point whatever LC_NUMERIC says.
TEST(Value, NumbersUseTheCLocaleWhateverTheProcessLocale) {
  testing::TempDir dir;
  if (!make_comma_locale(dir.path().string())) GTEST_SKIP() << "no comma locale can be built here";
  // Copied at once, because a later setlocale call may overwrite the string it returned.
  std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
    unsetenv("LOCPATH");
    GTEST_SKIP() << "the comma locale did not load";
  }
  // Proves that printf-style output really uses a comma now; without that the cases below would
  // pass while testing nothing.
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  ASSERT_STREQ(probe, "1,5") << "the locale under test must use a comma";

  // The expressions below hold constants and no field names, so a table without fields is enough
  // to build the record.
  FileHandle none;
  Table table(none, 3);
  table.init_without_fields();
  RecordBuffer record(table);
  // A conversion that followed the process locale would show up in the result: "2.5" read only as
  // far as its point is 2, and doubled gives 4.000000 instead of 5.000000.
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"1.5 + 1", "2.500000"},
      {"\"2.5\" * 2", "5.000000"},
      {"1.5 FFORMAT \"%.2f\"", "1.50"},
      {"\"x\" SFORMAT \"%s\" STRCAT 0.25", "x0.250000"},
  };
  ExprEnvironment environment;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Expression e(record, environment);
    ASSERT_TRUE(e.parse(c.text));
    Value v;
    ASSERT_TRUE(e.evaluate(v));
    EXPECT_EQ(v.text(), c.expected);
  }
  // Locale and environment belong to the whole process, so both are put back for the tests that
  // run afterwards.
  std::setlocale(LC_NUMERIC, saved.c_str());
  unsetenv("LOCPATH");
}

}  // namespace
}  // namespace tally

namespace tally {
namespace {

// Field texts are scanned as the C library's atof scans them, to the bit.
TEST(ScanNumber, AnswersWhatTheCLibraryAnswers) {
  // Several cases sit around the limit of 15 digits, up to which scan_number divides by itself:
  // 999999999999999 is within it, one more 9 goes to strtod_l. Leading zeros count as digits too.
  const char* const cases[] = {"  1250.50", "-0", "-.5", "+7.", "1.2.3", "12abc", "0x1A", "1e5",
                               "1E", "inf", "  -", "", ".", "999999999999999", "9999999999999999",
                               "0.000000000000001", "123456789.123456", "\t\n 42 ", "00000000000000012.5"};
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    const double want = strtod_l(text, nullptr, c_locale());
    const double got = scan_number(text);
    // Comparing bytes tells -0 from +0, which == would call equal.
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << got << " vs " << want;
  }
  // The fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937 random(20261222);
  // Digits fill 40 of the 45 places, so that many texts of up to 20 characters pass the 15-digit
  // limit; points, signs and spaces break up the others.
  const char alphabet[] = "0123456789012345678901234567890123456789.. -+";
  for (int i = 0; i < 200000; ++i) {
    std::string text(1 + random() % 20, ' ');
    // The -1 leaves out the array's closing NUL, which would cut the text short.
    for (char& c : text) c = alphabet[random() % (sizeof alphabet - 1)];
    const double want = strtod_l(text.c_str(), nullptr, c_locale());
    const double got = scan_number(text.c_str());
    ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << '"' << text << "\": " << got << " vs " << want;
  }
}

}  // namespace
}  // namespace tally
