/*
 * Runs the three report commands against a scripted user interface and checks what they ask, show
 * and write. A test queues the answers in the order the command asks its questions, calls run()
 * with a menu id, then compares the dialog log, the status text, the reported messages or the
 * files on disk. The output name chosen in one run is proposed in the next, so the order of runs
 * inside a test matters.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/error_sink.h"
#include "shell/menu.h"
#include "testing/shell_test.h"

namespace tally {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tally::testing::clear_messages;
using tally::testing::message_texts;
using tally::testing::read_file;
using tally::testing::write_file;

constexpr const char* kReportChooser = "file Select file containing report commands: *.rep";
// The name in brackets is the proposal built from the table's name, T, and ".txt". It appears
// while no output name is remembered; a later run in the same test shows the earlier output path
// there.
constexpr const char* kOutputChooser = "file Select file to write output to: *.* save [T.txt]";

class ReportCommandsTest : public tally::testing::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    report_file = dir.file("list.rep");
    output = dir.file("out.txt");
    // Each selected record gives one line, the customer number and then the name from the sixth
    // column, as in "0002 Alice". The tests tell from these lines which records a criterion let
    // through.
    write_file(report_file, ":DETAIL\nCUSTNO\n=6\nNAME\n/1\n");
  }

  std::string report_file;
  std::string output;
};

TEST_F(ReportCommandsTest, AllRecordsNeverAsksForACriterion) {
  ui.file(report_file).file(output);
  run(kReportAllRecords);
  EXPECT_THAT(ui.dialogs, ElementsAre(kReportChooser, kOutputChooser));
  EXPECT_EQ(ui.status, "Generating report...\n..OK\nReport written to " + output + "\n");
  EXPECT_EQ(frame.report_written(), output);
  EXPECT_THAT(message_texts(), IsEmpty());
  // Customer numbers 2, 3, 1: the expected text pins the order of the records and the CR LF line
  // ends as well as the selection.
  EXPECT_EQ(read_file(output), "0002 Alice     \r\n0003 Bob       \r\n0001 Carol     \r\n");
  EXPECT_EQ(frame.names().report, report_file);
  EXPECT_EQ(frame.names().report_output, output);
}

TEST_F(ReportCommandsTest, ATypedCriterionIsSavedWithoutALineEndAndReadBack) {
  const std::string saved = dir.file("crit.sel");
  ui.file(report_file).text("[CUSTNO] > 1").file(output).file(saved);
  run(kReportInputCriterion);
  EXPECT_THAT(ui.dialogs, ElementsAre(kReportChooser, "ask Enter expression to select records:", kOutputChooser,
                                      "file If desired select file to save selection criterion to: *.sel save [T.sel]"));
  EXPECT_EQ(ui.status, "Generating report...\n..OK\nReport written to " + output + "\n");
  EXPECT_EQ(frame.report_written(), output);
  EXPECT_EQ(read_file(output), "0002 Alice     \r\n0003 Bob       \r\n");
  EXPECT_EQ(read_file(saved), "[CUSTNO] > 1");

  // A different output file for the second run keeps the first report intact, so that the two can
  // be compared below.
  const std::string again = dir.file("again.txt");
  ui.dialogs.clear();
  ui.file(report_file).file(saved).file(again);
  run(kReportCriterionFromFile);
  EXPECT_THAT(ui.dialogs, ElementsAre(kReportChooser, "file Select file to read selection criterion from: *.sel",
                                      "file Select file to write output to: *.* save [" + output + "]"));
  EXPECT_EQ(read_file(again), read_file(output));
  EXPECT_THAT(message_texts(), IsEmpty());
}

TEST_F(ReportCommandsTest, CriterionFromFileTakesTheFirstLineOnly) {
  const std::string criterion = dir.file("dos.sel");
  // The two lines select differently: "> 2" leaves customer 3 alone, while "> 0" would let all
  // three through. The single line expected in the output therefore proves which one was used.
  write_file(criterion, "[CUSTNO] > 2\r\n[CUSTNO] > 0\r\n");
  ui.file(report_file).file(criterion).file(output);
  run(kReportCriterionFromFile);
  EXPECT_THAT(message_texts(), IsEmpty());
  EXPECT_EQ(read_file(output), "0003 Bob       \r\n");

  // A criterion is at most 999 characters: a longer one is refused, never
  // cut (cut, this one would select every record but the first).
  std::string head = "([CUSTNO] > 1)";
  // Padding with blanks brings the expression to exactly the limit without changing what it
  // selects, customers 2 and 3.
  head.resize(999, ' ');
  write_file(criterion, head + "\r\n");
  ui.file(report_file).file(criterion).file(output);
  run(kReportCriterionFromFile);
  EXPECT_THAT(message_texts(), IsEmpty()) << "999 characters and the line end";
  EXPECT_EQ(read_file(output), "0002 Alice     \r\n0003 Bob       \r\n");
  write_file(criterion, head + "& 0");
  // Known content in the output file shows whether a refused criterion still started a report. No
  // output name is queued either, because the command has to return before that question.
  write_file(output, "kept");
  ui.file(report_file).file(criterion);
  run(kReportCriterionFromFile);
  EXPECT_THAT(message_texts(), ElementsAre("The selection criterion is longer than 999 characters"));
  EXPECT_EQ(read_file(output), "kept");
  // Typed, the same.
  clear_messages();
  ui.file(report_file).text(head + "& 0");
  run(kReportInputCriterion);
  EXPECT_THAT(message_texts(), ElementsAre("The selection criterion is longer than 999 characters"));
  EXPECT_EQ(read_file(output), "kept");
}

TEST_F(ReportCommandsTest, NoCriterionMeansNoReport) {
  const std::string empty = dir.file("empty.sel");
  write_file(empty, "");
  struct Case {
    const char* name;
    std::string criterion_file;
    std::vector<std::string> messages;
  };
  // Both cases end the command, but an empty file does so silently: read_criterion() finds no line
  // and reports nothing, whereas a file that does not open is reported.
  const Case cases[] = {
      {"an empty criterion file", empty, {}},
      {"a missing one", dir.file("none.sel"), {"Could not open file " + dir.file("none.sel") + "\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear_messages();
    ui.dialogs.clear();
    ui.file(report_file).file(c.criterion_file);
    run(kReportCriterionFromFile);
    EXPECT_EQ(ui.dialogs.size(), 2u) << "no output chooser";
    EXPECT_EQ(message_texts(), c.messages);
    EXPECT_FALSE(std::filesystem::exists(output));
  }
}

TEST_F(ReportCommandsTest, AFailedReportWithholdsItsOkLineAndTheSaving) {
  // The chooser accepts the missing name, so the failure comes from run_report(), after the
  // announcement is already in the status text. The three dialogs are report, criterion and
  // output; saving would be the fourth.
  ui.file(dir.file("missing.rep")).text("[CUSTNO] > 1").file(output);
  run(kReportInputCriterion);
  EXPECT_EQ(ui.status, "Generating report...\n");
  EXPECT_THAT(message_texts(), ElementsAre("Could not open file " + dir.file("missing.rep") + "\n"));
  EXPECT_EQ(ui.dialogs.size(), 3u) << "the criterion is not offered for saving";
  EXPECT_EQ(frame.report_written(), "") << "nothing to show";
}

// Saving opens its target with "w", which would empty the table or the report file. The report
// itself succeeds in both rounds, so the one message expected comes from the refused save.
TEST_F(ReportCommandsTest, TheCriterionIsNotSavedOverTheTableOrTheReport) {
  const std::string table_bytes = read_file(table);
  const std::string report_bytes = read_file(report_file);
  for (const std::string& target : {table, report_file}) {
    SCOPED_TRACE(target);
    clear_messages();
    ui.file(report_file).text("[CUSTNO] > 1").file(output).file(target);
    run(kReportInputCriterion);
    ASSERT_EQ(message_texts().size(), 1u);
    EXPECT_EQ(message_texts()[0].rfind("Cannot save the selection criterion to " + target + ": that file is the ", 0), 0u)
        << message_texts()[0];
  }
  EXPECT_EQ(read_file(table), table_bytes);
  EXPECT_EQ(read_file(report_file), report_bytes);
}

}  // namespace
}  // namespace tally
