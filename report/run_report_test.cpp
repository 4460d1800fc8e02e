/*
 * Runs small report texts over temporary tables and compares the written bytes, the reported
 * messages and the success flag with fixed expectations. A test creates a folder and a database in
 * it, then passes report text to a fixture runner or writes the files itself and calls run_report
 * directly. Messages and the last error code are shared by the whole process, so loops that expect
 * failures clear the messages before each case. The flag starts at the opposite of the expected
 * result in a test's first run, which makes a runner that leaves it unset fail the test.
 */
#include "report/run_report.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/report_fixture.h"
#include "support/error_sink.h"
#include "testing/testing.h"
#include "db/database.h"
#include "index/index_file.h"
#include "dbf/table.h"
#include "expr/environment.h"
#include "expr/expression.h"
#include "expr/variable.h"
#include "index/lookup.h"

namespace tally {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FieldSpec;
using testing::RowSpec;
using testing::TempDir;
using testing::TestDatabase;

// The widths show up in the expected texts: NAME prints as six characters, so KEN comes out
// followed by three blanks, and AMOUNT 2.5 fills six places as well.
const std::vector<FieldSpec> kFields = {{"NAME", 'C', 6}, {"AMOUNT", 'N', 6}, {"CODE", 'C', 2}};

// Three live records in record order; NAME is not in key order.
const std::vector<RowSpec> kRows = {
    {{"KEN", "10", "B"}},
    {{"ALF", "2.5", "A"}},
    {{"JO", "7", "B"}},
};

// Columns count from 1 and a tab only moves forward. In the first case =10 writes nine blanks and
// AB moves the column to 12, so =5 does nothing and C follows directly. The number 3 takes eight
// characters, which leaves one blank before the bar at column 10.
TEST(RunReport, TabAndColumnRules) {
  // The reset cases depend on /0 and /-4 putting the column back to 1 without writing a line end:
  // =3 then adds two blanks after AB. A line feed sent as a character code does not reset it: AB
  // and the code bring the column to 4, so =4 adds nothing.
  struct Case {
    const char* name;
    const char* cover;
    std::string output;
  } cases[] = {
      {"tab past the column writes nothing", "=10\n\"AB\"\n=5\n\"C\"\n", "         ABC"},
      {"/0 writes nothing but resets the column", "\"AB\"\n/0\n=3\n\"x\"\n", "AB  x"},
      {"a negative count resets the column too", "\"AB\"\n/-4\n=3\n\"x\"\n", "AB  x"},
      {"a number prints its six decimals", "3\n=10\n\"|\"\n", "3.000000 |"},
      {"a tab to the column itself writes nothing", "\"ABCD\"\n=5\n\"|\"\n", "ABCD|"},
      {"a printed line end still counts as a column", "\"AB\"\nASCII 10\n=4\n\"x\"\n", "AB\r\nx"},
      {"new lines are CR LF", "\"a\"\n/2\n\"b\"\n/1\n", "a\r\n\r\nb\r\n"},
      {"character codes advance the column; 0 writes nothing", "A 65,0,66\n=5\n\"|\"\n", "AB  |"},
      {"a line feed code is written as CR LF", "A 65,10,66\n", "A\r\nB"},
      {"a field prints padded", "NAME\n\"|\"\n", "KEN   |"},
      {"a piece of a field", "[NAME 2 1]\n", "E"},
      {"tab to a negative column", "=-3\n\"x\"\n", "x"},
  };
  // One database serves all the cases because a cover section just reads. It runs once, on the
  // first live record, so the two field cases print from KEN: the whole field, then the single
  // character at position 2.
  TempDir dir;
  TestDatabase data(dir, kFields, kRows);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool ok = false;
    EXPECT_EQ(testing::run_text(dir, data.db(), std::string(":COVER\n") + c.cover, ok), c.output);
    EXPECT_TRUE(ok);
    EXPECT_THAT(testing::message_texts(), IsEmpty());
  }
}

// Covers all three sections together. The index on NAME puts the detail lines in the order ALF,
// JO, KEN although the table holds KEN first, and the two variables carry their values from the
// detail pass into the total section.
TEST(RunReport, ListingWithCoverDetailAndTotalsByteForByte) {
  TempDir dir;
  TestDatabase data(dir, kFields, kRows, {{"name.idx", "NAME"}});
  bool ok = false;
  std::string out = testing::run_text(dir, data.db(),
                                      "FDECLARE SUM\n"
                                      "FDECLARE COUNT\n"
                                      ":COVER\n"
                                      "\"Listing\"\n"
                                      "/2\n"
                                      ":DETAIL\n"
                                      "NAME\n"
                                      "=10\n"
                                      "AMOUNT\n"
                                      "SUM := SUM + AMOUNT ::\n"
                                      "COUNT := COUNT + 1 :: one more\n"
                                      "/1\n"
                                      ":TOTAL\n"
                                      "\"Total\"\n"
                                      "=10\n"
                                      "SUM FFORMAT \"%6.2f\"\n"
                                      "\" in \"\n"
                                      "COUNT\n"
                                      "/1\n",
                                      ok);
  EXPECT_TRUE(ok);
  // In a detail line NAME ends at column 7, so =10 adds three blanks. SUM is 10 + 2.5 + 7 = 19.5,
  // which %6.2f prints with a leading blank; after the four blanks of the tab, five stand between
  // Total and 19.50. COUNT has no format and prints six decimals.
  EXPECT_EQ(out,
            "Listing\r\n\r\n"
            "ALF      2.5   \r\n"
            "JO       7     \r\n"
            "KEN      10    \r\n"
            "Total     19.50 in 3.000000\r\n");
}

// An assignment both prints its value and stores it; a :: on the line suppresses the printing and
// leaves the storing. A plain expression with a :: is evaluated and prints nothing.
TEST(RunReport, AssignmentsPrintUnlessTheLineHoldsANote) {
  TempDir dir;
  TestDatabase data(dir, kFields, kRows);
  const char* text =
      "FDECLARE X\n"
      "SDECLARE S\n"
      ":COVER\n"
      "\"{\"\n"
      "S\n"
      "X\n"
      "\"}\"\n"
      "X := 5 :: note\n"
      "\"[\"\n"
      "X\n"
      "\"]\"\n"
      "X := 7\n"
      "5 :: note\n"
      "S := NAME STRCAT \"!\" ::\n"
      "\"<\"\n"
      "S\n"
      "\">\"\n";
  // Variables start from their initial values (empty, 0) at every parse,
  // so a second run writes the same.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    bool ok = false;
    // S is empty and X is 0 at first, hence {0.000000}. X := 5 is silent and shows up between the
    // brackets, X := 7 prints itself, and the line with 5 prints nothing. STRCAT keeps the field's
    // padding, so S holds KEN, three blanks and the exclamation mark.
    EXPECT_EQ(testing::run_text(dir, data.db(), text, ok), "{0.000000}[5.000000]7.000000<KEN   !>");
    EXPECT_TRUE(ok);
  }
}

TEST(RunReport, AnAssignmentTargetIsAVariableEvenWhenAFieldHasItsName) {
  // The field TOTAL wins inside the expression; the target is the variable.
  // TOTALX reaches the variable: no field has that name, and the variable
  // TOTAL is the beginning of it.
  TempDir dir;
  // A single record makes the detail section run once, so the arithmetic can be checked from one
  // value.
  TestDatabase data(dir, {{"TOTAL", 'N', 4}}, {{{"12"}}});
  bool ok = false;
  std::string out =
      testing::run_text(dir, data.db(), "FDECLARE TOTAL\n:DETAIL\nTOTAL := TOTAL + 1 ::\n:TOTAL\nTOTALX\n", ok);
  EXPECT_TRUE(ok);
  // 12 + 1 gives 13. A result of 1.000000 would mean that the expression had read the variable,
  // still 0, instead of the field.
  EXPECT_EQ(out, "13.000000");
}

// The cover record and the first detail record are found in different ways, so the rows are
// arranged to make them differ: KEN is the first live record, while ALF comes first by key.
TEST(RunReport, CoverRecordIsTheFirstLivePhysicalRecordWhateverTheIndex) {
  // Record 1 is deleted; record 7 has the lowest key.
  std::vector<RowSpec> rows = {
      {{"AAA", "0", ""}, true}, {{"KEN", "1", ""}}, {{"JO", "2", ""}}, {{"MAX", "3", ""}},
      {{"NED", "4", ""}},       {{"OLA", "5", ""}}, {{"ALF", "6", ""}},
  };
  TempDir dir;
  TestDatabase data(dir, kFields, rows, {{"name.idx", "NAME"}});
  const char* text =
      ":COVER\n\"cover \"\nNAME\n/1\n"
      ":DETAIL\nNAME\n\",\"\n"
      ":TOTAL\n/1\n\"total \"\nNAME\n";
  bool ok = false;
  // The total section prints OLA because the index pass ends on the highest key. The cover record
  // does not carry over once the detail pass has read a record.
  EXPECT_EQ(testing::run_text(dir, data.db(), text, ok),
            "cover KEN   \r\nALF   ,JO    ,KEN   ,MAX   ,NED   ,OLA   ,\r\ntotal OLA   ");
  EXPECT_TRUE(ok);

  // Without an index: record order, the deleted record passed over.
  ASSERT_TRUE(data.db().set_current_index(nullptr));
  // The cover stays KEN, since it never depended on the index. The last record read is now ALF,
  // the last one in the table, and the total line changes with it.
  EXPECT_EQ(testing::run_text(dir, data.db(), text, ok),
            "cover KEN   \r\nKEN   ,JO    ,MAX   ,NED   ,OLA   ,ALF   ,\r\ntotal ALF   ");
  EXPECT_TRUE(ok);
}

TEST(RunReport, TablesWithoutLiveRecordsRunCoverAndTotalOnceOnABlankRecord) {
  // The detail section prints a constant, so it would show up even if it ran on a blank record.
  // NAME prints as six blanks between the brackets, not as an empty text.
  const char* text = ":COVER\n\"[\"\nNAME\n\"]\"\n:DETAIL\n\"detail\"\n:TOTAL\n\"(\"\nNAME\n\")\"\n";
  struct Case {
    const char* name;
    std::vector<RowSpec> rows;
    bool indexed;
  } cases[] = {
      {"empty table", {}, false},
      {"empty table with an index", {}, true},
      {"all records deleted", {{{"KEN", "1", ""}, true}, {{"JO", "2", ""}, true}}, false},
      {"all records deleted, with an index", {{{"KEN", "1", ""}, true}, {{"JO", "2", ""}, true}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<testing::IndexSpec> indices;
    // Passing through an index and passing in record order are separate ways to reach the end
    // without a record, so both are tried on an empty table and on one with deleted records alone.
    if (c.indexed) indices.push_back({"name.idx", "NAME"});
    TestDatabase data(dir, kFields, c.rows, indices);
    bool ok = false;
    EXPECT_EQ(testing::run_text(dir, data.db(), text, ok), "[      ](      )");
    EXPECT_TRUE(ok);
    EXPECT_THAT(testing::message_texts(), IsEmpty());
  }
}

TEST(RunReport, TotalSeesTheLastRecordTheDetailPassRead) {
  // The last live record is read even when the criterion passes it over;
  // the deleted record after it is not.
  std::vector<RowSpec> rows = {{{"A", "1", ""}}, {{"B", "2", ""}}, {{"C", "3", ""}, true}};
  TempDir dir;
  TestDatabase data(dir, kFields, rows);
  bool ok = false;
  // Record 1 matches and prints A. Record 2 is read, fails the criterion and prints nothing, but
  // stays in the buffer, so the total section prints B. Record 3 is deleted and never becomes the
  // current one.
  EXPECT_EQ(testing::run_text(dir, data.db(), ":DETAIL\nNAME\n:TOTAL\n\"/\"\nNAME\n", ok, "NAME = \"A\""),
            "A     /B     ");
  EXPECT_TRUE(ok);
  // Records are numbered from 1, so 2 is B. The total section neither moves the table nor goes
  // back to the last record that was selected.
  EXPECT_EQ(data.db().table()->current(), 2u);
}

// A record is selected when the criterion's number, as a float, is not zero. A fraction such as
// 0.5 therefore selects, minus zero does not, and AMOUNT - 2.5 drops ALF alone because its result
// is exactly 0.
TEST(RunReport, CriterionIsRoundedToSinglePrecision) {
  struct Case {
    const char* criterion;
    const char* output;
  } cases[] = {
      {"", "KEN,ALF,JO,"},
      {"0.5", "KEN,ALF,JO,"},
      {"1e-40", "KEN,ALF,JO,"},  // A float subnormal: not zero.
      {"1e-50", ""},             // Below every float: rounds to zero.
      {"0", ""},
      {"- 0", ""},
      {"AMOUNT > 5", "KEN,JO,"},
      {"CODE = \"b\"", "KEN,JO,"},
      {"AMOUNT - 2.5", "KEN,JO,"},
      {"AMOUNT > 5\n", "KEN,JO,"},  // As read from a criterion file.
  };
  TempDir dir;
  TestDatabase data(dir, kFields, kRows);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.criterion);
    bool ok = false;
    // TRUNC removes the padding, so the expected text reads as a plain list of the selected names.
    // An empty text means that no record was selected, and the run must still succeed.
    EXPECT_EQ(testing::run_text(dir, data.db(), ":DETAIL\nTRUNC NAME\n\",\"\n", ok, c.criterion), c.output);
    EXPECT_TRUE(ok);
  }
}

// Every input is checked before the output is opened: a criterion that
// does not parse, whatever the report's sections, or a report that does not
// parse leaves an existing output byte for byte.
TEST(RunReport, InputsAreCheckedBeforeTheOutputIsOpened) {
  TempDir dir;
  TestDatabase data(dir, kFields, kRows);
  TempDir empty_dir;
  // With no records the detail pass would never evaluate the criterion, so a check left until then
  // would miss the error. This table proves that the criterion is parsed beforehand.
  TestDatabase empty(empty_dir, kFields, {});
  struct Case {
    const char* name;
    Database& db;
    const TempDir& folder;
    const char* report;
    const char* criterion;
  } cases[] = {
      {"criterion, with a detail pass", data.db(), dir, ":COVER\n\"c\"\n:DETAIL\nNAME\n:TOTAL\n\"t\"\n", "1 +"},
      {"criterion, without a detail pass", data.db(), dir, ":COVER\n\"c\"\n:TOTAL\n\"t\"\n", "1 +"},
      {"criterion, on an empty table", empty.db(), empty_dir, ":DETAIL\nNAME\n:TOTAL\n\"t\"\n", "1 +"},
      {"report", data.db(), dir, ":COVER\n\"x\"\n.ENDIF\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::clear_messages();
    const std::string out = c.folder.file("out.txt");
    // The old content has a CR LF and a control byte at its end, so a rewrite or a text conversion
    // of the file would show up in the comparison as well as an emptied file.
    const std::string old = "old output\r\n\x1A";
    testing::write_file(out, old);
    testing::write_file(c.folder.file("r.rep"), c.report);
    EXPECT_FALSE(run_report(c.db, c.criterion, out, c.folder.file("r.rep")));
    EXPECT_EQ(testing::read_file(out), old);
    // One message exactly: zero would be a silent refusal, and two would mean that two layers
    // reported the same failure.
    EXPECT_EQ(testing::message_texts().size(), 1u) << ::testing::PrintToString(testing::message_texts());
  }
}

TEST(RunReport, AnEvaluationErrorStopsTheReport) {
  TempDir dir;
  TestDatabase data(dir, kFields, kRows);
  // This file is never created, so LU_DBF on it reports an error and the evaluation fails.
  std::string missing = dir.file("missing.dbf");
  struct Case {
    const char* name;
    std::string text;
    std::string output;
  } cases[] = {
      {"inside a condition: neither branch runs",
       ":COVER\n\"a\"\n.IF LU_DBF \"" + missing + "\"\n\"then\"\n.ELSE\n\"else\"\n.ENDIF\n\"b\"\n", "a"},
      {"in an expression statement, which then prints nothing",
       ":COVER\n\"a\"\nLU_DBF \"" + missing + "\"\n\"b\"\n", "a"},
      {"inside an assignment, which then stores nothing",
       "FDECLARE X\n:COVER\nX := 5 ::\nX := LU_DBF \"" + missing + "\" ::\n:TOTAL\nX\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::clear_messages();
    // A last code other than 0 stops a report at its next expression, so each case starts from a
    // cleared code.
    clear_last_code();
    bool ok = true;
    // Text written before the failure must still come out, hence the a. In the third case the
    // silent assignment of 5 works, the next one fails, and the total section that would print X
    // is not reached, so the output is empty.
    EXPECT_EQ(testing::run_text_through_pipe(dir, data.db(), c.text, ok), c.output);
    EXPECT_FALSE(ok);
    EXPECT_THAT(testing::message_texts(), ElementsAre("Could not open file " + missing + "\n"));
  }

  // An error reported by the criterion stops the report at that record,
  // before its detail runs.
  testing::clear_messages();
  bool ok = true;
  // The criterion ends in 1, so by its value the record would be selected; the error alone has to
  // stop the run. The detail section begins with a tab, which evaluates nothing and would write
  // two blanks if the error were noticed only at the next expression.
  EXPECT_EQ(testing::run_text_through_pipe(dir, data.db(), ":COVER\n\"c\"\n:DETAIL\n=3\nNAME\n", ok, "LU_DBF \"" + missing + "\", 1"),
            "c");
  EXPECT_FALSE(ok);
  EXPECT_THAT(testing::message_texts(), ElementsAre("Could not open file " + missing + "\n"));
}

// A nested branch must return to the statement after its own .ENDIF. ALF takes the outer .ELSE,
// finds minus zero false, goes on to print small, and then reaches the /1 that follows the outer
// .ENDIF.
TEST(RunReport, ConditionalsChooseTheirBranchByTheNumber) {
  TempDir dir;
  TestDatabase data(dir, kFields, kRows);
  bool ok = false;
  std::string out = testing::run_text(dir, data.db(),
                                      ":DETAIL\n"
                                      ".IF AMOUNT > 5\n"
                                      "  .IF CODE = \"B\"\n"
                                      "    \"big B\"\n"
                                      "  .ELSE\n"
                                      "    \"big\"\n"
                                      "  .ENDIF\n"
                                      ".ELSE\n"
                                      "  .IF - 0\n"
                                      "    \"minus zero is true?\"\n"
                                      "  .ENDIF\n"
                                      "  \"small\"\n"
                                      ".ENDIF\n"
                                      "/1\n",
                                      ok);
  EXPECT_TRUE(ok);
  // KEN (10, B) and JO (7, B) pass both conditions. ALF has 2.5 and goes to the outer .ELSE.
  EXPECT_EQ(out, "big B\r\nsmall\r\nbig B\r\n");
}

TEST(RunReport, LooksUpAFieldOfASecondTableThroughItsIndex) {
  TempDir dir;
  // The second table lives in the same folder, so it is given its own base name to keep its file
  // apart from the main table's.
  TestDatabase codes(dir, {{"CODE", 'C', 2}, {"TITLE", 'C', 8}}, {{{"A", "Alpha"}}, {{"B", "Bravo"}}},
                     {{"codes.idx", "CODE"}}, "codes");
  TestDatabase data(dir, kFields, kRows);
  // The parts are evaluated from left to right: open the table, choose its index, seek the CODE of
  // the current report record, fetch TITLE. The chain prints the value of its last part alone, so
  // the results of the earlier steps do not appear in the output.
  std::string chain = "LU_DBF \"" + codes.table_file() + "\", LU_IDC \"" + dir.file("codes.idx") +
                      "\", LU_KEY CODE, LU_FIELD \"TITLE\"";
  bool ok = false;
  std::string out = testing::run_text(dir, data.db(), ":DETAIL\nNAME\n" + chain + "\n/1\n", ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(out, "KEN   Bravo   \r\nALF   Alpha   \r\nJO    Bravo   \r\n");
  EXPECT_THAT(testing::message_texts(), IsEmpty());
}

TEST(RunReport, AnOutputThatIsOneOfTheInputsIsRefusedBeforeAnythingIsWritten) {
  TempDir dir;
  TestDatabase data(dir, kFields, kRows, {{"name.idx", "NAME"}});
  const std::string report = dir.file("r.rep");
  const std::string text = ":COVER\n\"x\"\n";
  testing::write_file(report, text);
  // The link gives the table a second name, so comparing path texts would not recognise it; the
  // guard has to identify the file itself. The path with the extra dot does the same for the
  // report file.
  std::filesystem::create_symlink(data.table_file(), dir.file("link.dbf"));
  const std::string table_bytes = testing::read_file(data.table_file());
  const std::string index_bytes = testing::read_file(dir.file("name.idx"));
  struct Case {
    const char* name;
    std::string output;
    std::string message;
  } cases[] = {
      {"the report file, spelled otherwise", dir.path().string() + "/./r.rep",
       "Cannot write the report to " + dir.path().string() + "/./r.rep: that file is the report file " + report},
      {"the table, through a link", dir.file("link.dbf"),
       "Cannot write the report to " + dir.file("link.dbf") + ": that file is the table " + data.table_file()},
      {"an index file", dir.file("name.idx"),
       "Cannot write the report to " + dir.file("name.idx") + ": that file is the index file " + dir.file("name.idx")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::clear_messages();
    EXPECT_FALSE(run_report(data.db(), "", c.output, report));
    ASSERT_EQ(testing::messages().size(), 1u);
    EXPECT_EQ(testing::messages()[0].text, c.message);
    EXPECT_EQ(testing::messages()[0].code, 1);
    // All three inputs are read again after each case, because opening one of them for writing
    // would already have emptied it, even without a byte written.
    EXPECT_EQ(testing::read_file(report), text);
    EXPECT_EQ(testing::read_file(data.table_file()), table_bytes);
    EXPECT_EQ(testing::read_file(dir.file("name.idx")), index_bytes);
  }
}

// A report with no statements still counts as a successful run. The output is opened and emptied,
// so the old text must be gone although no section wrote anything.
TEST(RunReport, AnEmptyReportFileWritesAnEmptyOutput) {
  TempDir dir;
  TestDatabase data(dir, kFields, kRows);
  testing::write_file(dir.file("out.txt"), "old text");
  testing::write_file(dir.file("r.rep"), "; nothing but a comment\r\n");
  EXPECT_TRUE(run_report(data.db(), "", dir.file("out.txt"), dir.file("r.rep")));
  EXPECT_EQ(testing::read_file(dir.file("out.txt")), "");
  EXPECT_THAT(testing::message_texts(), IsEmpty());
}

TEST(RunReport, FilesThatCannotBeOpenedOrParsed) {
  TempDir dir;
  TestDatabase data(dir, kFields, kRows);
  const std::string out = dir.file("out.txt");

  // A missing report file leaves the output untouched.
  testing::write_file(out, "old");
  // The report file is opened before the output, so a missing one cannot cost the user the old
  // output.
  EXPECT_FALSE(run_report(data.db(), "", out, dir.file("none.rep")));
  EXPECT_THAT(testing::message_texts(), ElementsAre("Could not open file " + dir.file("none.rep") + "\n"));
  EXPECT_EQ(testing::read_file(out), "old");

  // An output that cannot be opened.
  testing::clear_messages();
  // The report has to be valid here, since the output is opened only after the report has been
  // parsed.
  testing::write_file(dir.file("r.rep"), ":COVER\n\"x\"\n");
  EXPECT_FALSE(run_report(data.db(), "", dir.file("no/such/out.txt"), dir.file("r.rep")));
  EXPECT_THAT(testing::message_texts(), ElementsAre("Could not open file " + dir.file("no/such/out.txt") + "\n"));

  // A parse error: the output is not touched and nothing is run.
  testing::clear_messages();
  bool ok = true;
  EXPECT_EQ(testing::run_text(dir, data.db(), ":COVER\n\"x\"\n.ENDIF\n", ok), "");
  EXPECT_FALSE(ok);
  EXPECT_FALSE(std::filesystem::exists(dir.file("out.txt")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("out.txt.new")));
  // Report lines are counted from 1, and .ENDIF stands on the third.
  EXPECT_THAT(testing::message_texts(), ElementsAre("Unexpected .ENDIF on line 3 of report"));
}

TEST(RunReport, AWriteErrorIsReportedOnceAndFailsTheRun) {
  // On Linux this device accepts being opened and fails writes with a full-disk error, which gives
  // a write failure without filling a real disk. Systems that lack it skip the test.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // The two cases fail at different moments: the first when the buffered text is flushed at the
  // end, the second in the middle of a section. The counts of 30000 stay below 32767, the largest
  // value the statements' 16-bit numbers can hold.
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      // A little text stays in the buffers until the end of the run.
      {"found when the output is finished", ":DETAIL\nNAME\n/1\n"},
      // Some 90 KB overflow the output's buffer at the third statement.
      {"found when the buffer fills", ":COVER\n/30000\n=30000\n/30000\n:TOTAL\n\"t\"\n"},
  };
  TempDir dir;
  TestDatabase data(dir, kFields, kRows);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::clear_messages();
    testing::write_file(dir.file("r.rep"), c.text);
    EXPECT_FALSE(run_report(data.db(), "", "/dev/full", dir.file("r.rep")));
    // A failure in the middle of the run also leaves a broken output to be finished, and finishing
    // it must not report the error a second time.
    EXPECT_THAT(testing::message_texts(), ElementsAre("Problem writing to report output file"));
    EXPECT_EQ(last_code(), 1);
  }
}


// Two databases in one process: a report's variables and the lookups'
// open table belong to the database whose expressions made them.
TEST(TwoDatabases, NeitherSeesTheOthersVariablesOrLookups) {
  TempDir dir;
  TestDatabase a(dir, {{"NAME", 'C', 6}}, {{{"ann"}}}, {}, "a");
  TestDatabase b(dir, {{"NAME", 'C', 6}}, {{{"bob"}}}, {}, "b");
  bool ok = false;
  EXPECT_EQ(testing::run_text(dir, a.db(), "SDECLARE LABEL\n:COVER\nLABEL := \"x\" ::\n", ok, ""), "");
  ASSERT_TRUE(ok);
  // Variables outlive the run that declared them and stay until the next report is parsed, so
  // LABEL can be looked up here. Without this check, its absence from the other database would
  // prove nothing.
  ASSERT_NE(a.db().environment().variables().find("LABEL"), nullptr);
  EXPECT_EQ(b.db().environment().variables().find("LABEL"), nullptr);

  // Evaluates a text against the given database's own record buffer and environment. A failed
  // parse or evaluation returns a text that matches none of the expected values.
  const auto value_in = [](TestDatabase& data, const std::string& text) {
    Expression e(*data.db().record_buffer(), data.db().environment());
    Value v;
    if (!e.parse(text) || !e.evaluate(v)) return std::string("<none>");
    return std::string(v.text());
  };
  // This must come first: it opens a table for the lookups of the first database, and the next two
  // checks depend on that.
  EXPECT_EQ(value_in(a, "LU_DBF \"" + a.table_file() + "\""), "1.000000");
  // The first database now has a lookup table but no index, so it gets the index marker. The
  // second has opened nothing and gets the table marker; shared lookup state would have given both
  // the same answer.
  EXPECT_EQ(value_in(a, "LU_FIELD \"NAME\""), kBadIdcMarker);
  EXPECT_EQ(value_in(b, "LU_FIELD \"NAME\""), kBadDbfMarker);
  // The markers are ordinary values of a lookup that is not set up, not reported errors.
  EXPECT_THAT(testing::message_texts(), IsEmpty());
}

}  // namespace
}  // namespace tally
