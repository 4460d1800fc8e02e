/*
 * Checks the criterion file functions, the test of a criterion's number, and a Criterion set and
 * evaluated over a one-record table. The file tests write real files in a temporary folder and
 * compare both the text read back and the exact messages reported. Those messages gather in the
 * error sink, so a test clears them before it expects the next list.
 */
#include "db/criterion.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/test_database.h"
#include "support/error_sink.h"
#include "testing/testing.h"
#include "db/database.h"
#include "dbf/table.h"

namespace tally {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::TempDir;

TEST(CriterionFile, IsWrittenWithoutALineEndAndReadBack) {
  TempDir dir;
  const std::string path = dir.file("c.sel");
  ASSERT_TRUE(write_criterion_file(path, "X>5"));
  EXPECT_EQ(testing::read_file(path), "X>5");
  // The old text shows that a read replaces what the string held.
  std::string criterion = "old";
  ASSERT_TRUE(read_criterion_file(path, criterion));
  EXPECT_EQ(criterion, "X>5");

  // Saving again empties the file first.
  ASSERT_TRUE(write_criterion_file(path, "1"));
  EXPECT_EQ(testing::read_file(path), "1");
  EXPECT_THAT(testing::message_texts(), IsEmpty());
}

// The read asks for at most 1000 characters. A line of 999 and its line end fills that exactly,
// and the line end is dropped to keep the limit; shorter lines keep theirs, so "A\nB" gives "A\n".
TEST(CriterionFile, ReadingTakesTheFirstLineOnlyAndRefusesALongerOne) {
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
    std::string criterion;
  } cases[] = {
      {"CR LF is one line end, kept", "AMOUNT > 5\r\nCODE = \"B\"\r\n", true, "AMOUNT > 5\n"},
      {"a lone LF", "A\nB", true, "A\n"},
      {"Ctrl-Z ends the file", "A > 1\x1a" "B", true, "A > 1"},
      {"the longest criterion", std::string(999, '1') + "\r\n", true, std::string(999, '1')},
      {"one of 999 characters and its LF", std::string(999, '3') + "\n", true, std::string(999, '3')},
      {"an empty first line is a line", "\r\nA\r\n", true, "\n"},
      {"an empty file has no line", "", false, ""},
      {"nor has a file that starts with Ctrl-Z", "\x1a" "A", false, ""},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_file(dir.file("c.sel"), c.bytes);
    std::string criterion = "old";
    EXPECT_EQ(read_criterion_file(dir.file("c.sel"), criterion), c.ok);
    // Checked for the failing rows too: the string is emptied before the file is opened, so "old"
    // never survives.
    EXPECT_EQ(criterion, c.criterion);
    EXPECT_THAT(testing::message_texts(), IsEmpty());
  }
  // A longer criterion is refused, as a typed one is, never cut.
  testing::write_file(dir.file("c.sel"), std::string(1000, '2') + "\r\n");
  std::string criterion = "old";
  // The 1000 characters read end in '2', not a line end, which is what tells this line from one of
  // 999.
  EXPECT_FALSE(read_criterion_file(dir.file("c.sel"), criterion));
  EXPECT_EQ(criterion, "");
  EXPECT_THAT(testing::message_texts(), ElementsAre("The selection criterion is longer than 999 characters"));
  testing::clear_messages();
}

TEST(CriterionFile, FailuresAreReported) {
  TempDir dir;
  std::string criterion;
  EXPECT_FALSE(read_criterion_file(dir.file("none.sel"), criterion));
  EXPECT_THAT(testing::message_texts(), ElementsAre("Could not open file " + dir.file("none.sel") + "\n"));
  EXPECT_EQ(last_code(), 2);

  testing::clear_messages();
  EXPECT_FALSE(write_criterion_file(dir.file("no/such.sel"), "1"));
  EXPECT_THAT(testing::message_texts(), ElementsAre("Could not open file " + dir.file("no/such.sel") + "\n"));

  // This device opens but refuses the data. So short a text can wait in the stream's buffer, so
  // the failure may show only at the flush. Systems without the device skip the check.
  if (std::filesystem::exists("/dev/full")) {
    testing::clear_messages();
    EXPECT_FALSE(write_criterion_file("/dev/full", "X>5"));
    EXPECT_THAT(testing::message_texts(), ElementsAre("Problem writing file /dev/full"));
    EXPECT_EQ(last_code(), 1);
  }
}

TEST(CriterionNumber, IsRoundedToSinglePrecision) {
  struct Case {
    double value;
    bool selects;
  } cases[] = {
      {0.0, false},
      {-0.0, false},
      {0.5, true},
      {-3.0, true},
      {1e-40, true},   // A float subnormal.
      {1e-46, false},  // Below half the smallest float: rounds to zero.
      {1e-50, false},
      {1e300, true},   // Beyond the float range: an infinity, not zero.
      {-1e300, true},
      {std::numeric_limits<double>::infinity(), true},
      {std::nan(""), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // NaN and values beyond the float range are answered before the conversion, which is not
    // defined for such large values.
    EXPECT_EQ(selects_number(c.value), c.selects);
  }
}

TEST(Criterion, EmptyTextIsNoCriterionAndABadTextIsReported) {
  TempDir dir;
  testing::TestDatabase data(dir, {{"QTY", 'N', 4}}, {{{"12"}}});
  RecordBuffer& buffer = *data.db().record_buffer();
  // The criterion tests whatever record the buffer holds, so the record with QTY 12 is read first;
  // both comparisons below use it.
  ASSERT_TRUE(data.db().table()->read_record(buffer, 1));

  Criterion criterion(buffer, data.db().environment());
  ASSERT_TRUE(criterion.set(""));
  EXPECT_FALSE(criterion.active());
  EXPECT_TRUE(criterion.selects());

  ASSERT_TRUE(criterion.set("QTY > 10"));
  EXPECT_TRUE(criterion.active());
  EXPECT_TRUE(criterion.selects());
  ASSERT_TRUE(criterion.set("QTY > 20"));
  EXPECT_FALSE(criterion.selects());

  // A text of blanks is a criterion, and it does not parse.
  EXPECT_FALSE(criterion.set("  "));
  // Setting drops the earlier criterion before parsing, so a failed text leaves none, not "QTY >
  // 20".
  EXPECT_FALSE(criterion.active());
  EXPECT_THAT(testing::message_texts(), ElementsAre("No recognisable tokens in string:   "));
}

}  // namespace
}  // namespace tally
