#include "dbf/field_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "dbf/codepage.h"
#include "dbf/table.h"

namespace tally {
namespace {

// Two-digit years: the year ending in them within this year - 79 .. this
// year + 20.
TEST(FieldValue, TwoDigitYearsSlideWithThisYear) {
  struct Case {
    int two_digits;
    int this_year;
    int year;
  };
  const Case cases[] = {
      {46, 2026, 2046}, {47, 2026, 1947}, {0, 2026, 2000}, {99, 2026, 1999},
      {20, 2000, 2020}, {21, 2000, 1921}, {0, 2085, 2100}, {6, 2085, 2006},
      {5, 2085, 2105}, {99, 2085, 2099},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.two_digits) + " in " + std::to_string(c.this_year));
    EXPECT_EQ(window_year(c.two_digits, c.this_year), c.year);
  }
}

// A calculation's number: the shortest text that reads back as the double,
// rounded as a typed number is.
TEST(FieldValue, CalculatedNumbersAreRoundedAndRightAligned) {
  struct Case {
    double value;
    int length;
    int decimals;
    std::string stored;  // "" when refused.
    std::string message;
  };
  const Case cases[] = {
      {2.675, 6, 2, "  2.68", ""},
      {1234.56, 10, 2, "   1234.56", ""},
      {1234.56, 6, 0, "  1235", ""},
      {-0.004, 6, 2, "  0.00", ""},
      {1e15, 16, 0, "1000000000000000", ""},
      {123456789012.0, 10, 0, "", "Value 123456789012 does not fit field F"},
      {99999.995, 8, 2, "", "Value 99999.995 does not fit field F"},
      {std::numeric_limits<double>::quiet_NaN(), 8, 0, "", "Value nan is not a number for field F"},
      {-std::numeric_limits<double>::infinity(), 8, 0, "", "Value -inf is not a number for field F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const FieldDesc field("F", 'N', static_cast<uint16_t>(c.length), 0, static_cast<uint8_t>(c.decimals));
    std::string out = "untouched", message;
    EXPECT_EQ(number_bytes(field, c.value, out, message), c.message.empty());
    EXPECT_EQ(message, c.message);
    if (c.message.empty()) {
      EXPECT_EQ(out, c.stored);
    }
  }
}

// In a utf-8 table a text is cut before a character that would not fit
// whole; line breaks are kept (a CSV value may hold them).
TEST(FieldValue, Utf8TextIsCutBetweenCharacters) {
  const FieldDesc field("NAME", 'C', 6, 0, 0);
  std::string out, message;
  ASSERT_TRUE(field_bytes_from_text(field, Codepage::utf8(), "Z\xC3\xBCric\xC3\xA9", 2026, out, message));
  EXPECT_EQ(out, "Z\xC3\xBCric");
  ASSERT_TRUE(field_bytes_from_text(field, Codepage::utf8(), "ab\xE2\x82\xAC\xE2\x82\xAC", 2026, out, message));
  EXPECT_EQ(out, "ab\xE2\x82\xAC ");
  ASSERT_TRUE(field_bytes_from_text(field, Codepage::fallback(), "a\nb", 2026, out, message));
  EXPECT_EQ(out, "a\nb   ");
}

}  // namespace
}  // namespace tally
