#include "transfer/recalculation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/error_sink.h"
#include "testing/testing.h"
#include "db/database.h"
#include "index/index_file.h"
#include "dbf/table.h"
#include "testing/test_database.h"

namespace tally {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::deleted;
using testing::FieldSpec;
using testing::live;
using testing::LoadedTable;
using testing::message_texts;

// DOUBLE is recalculated from QTY and TRIPLE from DOUBLE, which comes first
// in the form; ADDED only applies when a record is added, NEVER never does.
const std::vector<FieldSpec> kFields = {
    {"NAME", 'C', 5},
    {"QTY", 'C', 3},
    {"DOUBLE", 'C', 10, 0, "(QTY * 2)*M"},
    {"TRIPLE", 'C', 4, 0, "(DOUBLE + QTY)"},
    {"ADDED", 'C', 3, 0, "\"add\"*A"},
    {"NEVER", 'C', 3, 0, "QTY*Q"},
};

// NAME, QTY, then the four calculated fields as stored before recalculation.
const std::string kOld = "oldold....tttt" "old" "...";

TEST(Recalculation, StoresModifyCalculationsInTheSelectedRecordsOnly) {
  LoadedTable t(kFields, {live("pear   3" + kOld), live("fig   12" + kOld), deleted("kiwi   5" + kOld),
                          live("lime   1" + kOld)});
  ASSERT_TRUE(recalculate_all(t.db, "QTY > 2"));
  EXPECT_THAT(message_texts(), IsEmpty());
  // The second calculation sees the first's new value; texts longer than
  // their field are cut, shorter ones padded.
  EXPECT_THAT(t.records(), ElementsAre(live("pear   3" "6.000000  " "9.00" "old" "..."),
                                       live("fig   12" "24.000000 " "36.0" "old" "..."),
                                       deleted("kiwi   5" + kOld), live("lime   1" + kOld)));
}

// A number for a numeric field is right-aligned and rounded to its
// decimals; one that does not fit stops the recalculation at that record,
// and then no record is changed, not even those before it.
TEST(Recalculation, NumbersAreRoundedIntoNumericFieldsOrStopTheRun) {
  const std::vector<FieldSpec> fields = {{"QTY", 'N', 6}, {"SHARE", 'N', 6, 2, "(QTY / 3)*M"}};
  {
    LoadedTable t(fields, {live("     2......"), live("     1......")});
    EXPECT_TRUE(recalculate_all(t.db, ""));
    EXPECT_THAT(t.records(), ElementsAre(live("     2  0.67"), live("     1  0.33")));
  }
  LoadedTable t(fields, {live("     2......"), live("999999......"), live("     1......")});
  EXPECT_FALSE(recalculate_all(t.db, ""));
  EXPECT_THAT(message_texts(), ElementsAre("Value 333333 does not fit field SHARE"));
  EXPECT_THAT(t.records(), ElementsAre(live("     2......"), live("999999......"), live("     1......")));
}

// An index keyed on a recalculated field follows the new values: it would
// otherwise find records by keys they no longer have.
TEST(Recalculation, ACalculatedKeyFieldRebuildsTheIndices) {
  LoadedTable t(kFields, {live("pear   3" + kOld), live("fig   12" + kOld)}, "DOUBLE");
  ASSERT_TRUE(recalculate_all(t.db, ""));
  EXPECT_EQ(t.records()[1], live("fig   12" "24.000000 " "36.0" "old" "..."));
  IndexFile index(t.index, "DOUBLE");
  ASSERT_TRUE(index.open_index());
  EXPECT_EQ(index.exact_find("oldold...."), 0u);
  EXPECT_EQ(index.exact_find("24.000000 "), 2u);
}

TEST(Recalculation, FailsWithoutChangesWhenThereIsNothingToDo) {
  struct Case {
    const char* name;
    std::vector<std::string> records;
    const char* criterion;
    bool message;
  } cases[] = {
      {"an empty table", {}, "", false},
      {"only deleted records", {deleted("pear   3" + kOld)}, "", false},
      {"a criterion that does not parse", {live("pear   3" + kOld)}, "PRICE > 1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedTable t(kFields, c.records);
    const std::string before = testing::read_file(t.table);
    EXPECT_FALSE(recalculate_all(t.db, c.criterion));
    EXPECT_EQ(message_texts().empty(), !c.message);
    EXPECT_EQ(testing::read_file(t.table), before);
  }
}

TEST(Recalculation, AnErrorReportedDuringARecordChangesNoRecord) {
  // The lookup of a missing table reports while fig's fields are computed.
  std::vector<FieldSpec> fields = kFields;
  fields[3].calc = "(QTY = 12 IFTRUE LU_DBF \"/nonexistent/none.dbf\", DOUBLE + QTY)";
  LoadedTable t(fields, {live("pear   3" + kOld), live("fig   12" + kOld), live("lime   1" + kOld)});
  const std::string before = testing::read_file(t.table);
  EXPECT_FALSE(recalculate_all(t.db, ""));
  EXPECT_THAT(message_texts(), ElementsAre("Could not open file /nonexistent/none.dbf\n"));
  EXPECT_EQ(testing::read_file(t.table), before) << "all or nothing: pear is not recalculated either";
  EXPECT_FALSE(std::filesystem::exists(t.table + ".new"));
}

}  // namespace
}  // namespace tally
