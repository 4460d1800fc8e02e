/*
 * Checks how report text is parsed into lists of statements. The fixture's parse writes a text to
 * a file and gives it to Report::parse with the record buffer, the environment that holds the
 * variables, and an output; the tests then look into the cover, detail and total lists, the
 * variables and the messages. Many tests parse several texts with one Report, which works because
 * a new parse drops the lists and variables of the one before. Pointers taken from the report or
 * the environment are therefore good only until the next parse.
 */
#include "report/report.h"

#include "expr/environment.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "expr/expression.h"
#include "expr/variable.h"
#include "testing/report_fixture.h"
#include "support/error_sink.h"
#include "support/file_handle.h"
#include "testing/testing.h"
#include "dbf/table.h"

namespace tally {
namespace {

using ::testing::ElementsAre;
using testing::FieldSpec;
using testing::TempDir;
using testing::TestDatabase;

// Parses report texts against a one-field table; statements write to a
// scratch file.
class ReportParse : public ::testing::Test {
 protected:
  ReportParse() : database_(dir_, {{"NAME", 'C', 10}, {"TOTAL", 'N', 8}}, {{{"SMITH", "12"}}}) {
    // Opened after output_ was built on the same handle, which works because nothing is written
    // until a statement runs. Of these tests, only DeepNestingCostsNoStack runs any.
    output_file_.open(dir_.file("scratch.txt"), "w");
  }

  // Parses text as a report and returns what Report::parse returns. The file handle lasts only for
  // this call, so the lists must stand without it. A failed open is an EXPECT because ASSERT
  // cannot be used in a function that returns a value.
  bool parse(const std::string& text) {
    testing::write_file(dir_.file("r.rep"), text);
    FileHandle file;
    EXPECT_TRUE(file.open(dir_.file("r.rep"), "r"));
    return report_.parse(file, *database_.db().record_buffer(), database_.db().environment(), output_);
  }

  // The order of these members matters: they are built from the top down and destroyed from the
  // bottom up. database_ is made in dir_, output_ is tied to output_file_, and report_, whose
  // statements are bound to output_, is destroyed first.
  TempDir dir_;
  TestDatabase database_;
  FileHandle output_file_;
  ReportOutput output_{output_file_};
  Report report_;
};

// Gives nullptr when the statement is of another kind, so the tests check the result with
// ASSERT_NE before they use it; a wrong kind then fails the test instead of crashing it.
template <typename T>
T* as(Statement& s) {
  return dynamic_cast<T*>(&s);
}

// The sections stand in the order total, cover, detail, to show that a header, not its position,
// decides which list the lines after it join.
TEST_F(ReportParse, EveryStatementKindLandsInItsSection) {
  ASSERT_TRUE(parse(
      "SDECLARE LABEL\n"
      "fdeclare TOT\n"
      "; a comment\n"
      "\n"
      "PCF 27\n"
      ":TOTAL\n"
      "TOT\n"
      ":COVER\n"
      "  =10\n"
      "/2\n"
      "A 27,69\n"
      "\"Title\"\n"
      "TOT := 1 :: note\n"
      "LABEL := \"x\"\n"
      ":DETAIL\n"
      ".IF 1\n"
      "\"yes\"\n"
      ".ELSE\n"
      "\"no\"\n"
      ".ENDIF\n"));
  // Comments and blank lines count too, which keeps the line numbers in messages equal to those in
  // the file.
  EXPECT_EQ(report_.line_count(), 20);
  ASSERT_EQ(database_.db().environment().variables().count(), 2);
  Variable* label = database_.db().environment().variables().find("LABEL");
  Variable* tot = database_.db().environment().variables().find("TOT");
  // dynamic_cast of a null pointer is null, so this also fails when find did not find the name.
  // SDECLARE makes a string variable and FDECLARE a number variable.
  ASSERT_NE(dynamic_cast<StringVariable*>(label), nullptr);
  ASSERT_NE(dynamic_cast<NumberVariable*>(tot), nullptr);

  ASSERT_NE(report_.cover(), nullptr);
  const StatementList& cover = *report_.cover();
  // Six statements for the six lines between :COVER and :DETAIL. The PCF line stands before the
  // first section and adds to no list.
  ASSERT_EQ(cover.size(), 6u);
  ASSERT_NE(as<TabStatement>(cover.at(0)), nullptr);
  EXPECT_EQ(as<TabStatement>(cover.at(0))->column(), 10);
  ASSERT_NE(as<NewLineStatement>(cover.at(1)), nullptr);
  EXPECT_EQ(as<NewLineStatement>(cover.at(1))->count(), 2);
  ASSERT_NE(as<CharCodeStatement>(cover.at(2)), nullptr);
  EXPECT_THAT(as<CharCodeStatement>(cover.at(2))->codes(), ElementsAre(27, 69));
  auto* title = as<ExpressionStatement>(cover.at(3));
  ASSERT_NE(title, nullptr);
  EXPECT_TRUE(title->print());
  EXPECT_EQ(title->target(), nullptr);
  auto* assign = as<ExpressionStatement>(cover.at(4));
  ASSERT_NE(assign, nullptr);
  // The "::" after the expression turns printing off; the LABEL line below has none, so it both
  // assigns and prints.
  EXPECT_FALSE(assign->print());
  EXPECT_EQ(assign->target(), tot);
  auto* printed_assign = as<ExpressionStatement>(cover.at(5));
  ASSERT_NE(printed_assign, nullptr);
  EXPECT_TRUE(printed_assign->print());
  EXPECT_EQ(printed_assign->target(), label);

  ASSERT_NE(report_.detail(), nullptr);
  // The whole conditional is one statement of the section; the lines inside it are in its own two
  // lists.
  ASSERT_EQ(report_.detail()->size(), 1u);
  auto* conditional = as<IfStatement>(report_.detail()->at(0));
  ASSERT_NE(conditional, nullptr);
  EXPECT_EQ(conditional->then_list().size(), 1u);
  ASSERT_NE(conditional->else_list(), nullptr);
  EXPECT_EQ(conditional->else_list()->size(), 1u);

  ASSERT_NE(report_.total(), nullptr);
  EXPECT_EQ(report_.total()->size(), 1u);
}

// A section that is not in the text is nullptr, not an empty list. run_parsed_report relies on
// this to pass over it.
TEST_F(ReportParse, EmptyFileAndDeclarationsOnlyGiveNoSections) {
  ASSERT_TRUE(parse(""));
  EXPECT_EQ(report_.cover(), nullptr);
  EXPECT_EQ(report_.detail(), nullptr);
  EXPECT_EQ(report_.total(), nullptr);

  ASSERT_TRUE(parse("FDECLARE A\r\nSDECLARE B\r\n"));
  EXPECT_EQ(report_.cover(), nullptr);
  EXPECT_EQ(database_.db().environment().variables().count(), 2);
  EXPECT_TRUE(testing::messages().empty());
}

// Lists and variables have to go together: the old cover statement uses A, which the second parse
// removes.
TEST_F(ReportParse, ANewParseEmptiesTheVariablesAndDropsTheOldLists) {
  ASSERT_TRUE(parse("FDECLARE A\n:COVER\nA\n"));
  ASSERT_NE(report_.cover(), nullptr);
  ASSERT_TRUE(parse("FDECLARE B\n:TOTAL\n"));
  EXPECT_EQ(report_.cover(), nullptr);
  ASSERT_NE(report_.total(), nullptr);
  EXPECT_EQ(database_.db().environment().variables().count(), 1);
  EXPECT_EQ(database_.db().environment().variables().find("A"), nullptr);
}

// The keyword is matched as a beginning, so ":COVERS" opens the cover. The last row also shows
// that the cover and detail of the row before are gone.
TEST_F(ReportParse, SectionHeadersMatchTheirKeywordInAnyCaseWithTextAfterIt) {
  struct Case {
    const char* name;
    const char* text;
    bool cover, detail, total;
  } cases[] = {
      {"lower case", ":cover\n", true, false, false},
      {"text after the keyword", ":COVERS\n:Detail of the records\n", true, true, false},
      {"indented", "   \t:total\n", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(parse(c.text));
    EXPECT_EQ(report_.cover() != nullptr, c.cover);
    EXPECT_EQ(report_.detail() != nullptr, c.detail);
    EXPECT_EQ(report_.total() != nullptr, c.total);
  }
}

// The numbers of "=", "/" and "A " lines, read as atoi reads them and kept
// in 16 (tab, new line) or 8 bits (codes).
TEST_F(ReportParse, NumbersOfTabNewLineAndCharacterCodeLines) {
  // The value -1000 marks "not this kind" because 0 is a real result: "=" alone gives column 0.
  // Values too large keep their low bits: 70000 - 65536 = 4464 for a tab, 300 - 256 = 44 for a
  // code, and -1 becomes 255. In a code list, text after a number is skipped up to the next comma
  // ("65 x,66" gives both), but a piece without a number ends the list ("65,,66" gives 65 alone).
  struct Case {
    const char* line;
    int tab;      // -1000 when no TabStatement is expected.
    int lines;    // -1000 when no NewLineStatement is expected.
    std::vector<int> codes;  // Checked when the line is a character-code line.
  } cases[] = {
      {"=", 0, -1000, {}},
      {"=0", 0, -1000, {}},
      {"=  12abc", 12, -1000, {}},
      {"=-3", -3, -1000, {}},
      {"=+7", 7, -1000, {}},
      {"=x5", 0, -1000, {}},
      {"=70000", 4464, -1000, {}},
      {"/", -1000, 0, {}},
      {"/3", -1000, 3, {}},
      {"/ -2", -1000, -2, {}},
      {"A 27,69", -1000, -1000, {27, 69}},
      {"a 27, 69,13", -1000, -1000, {27, 69, 13}},
      {"A 27 69", -1000, -1000, {27}},
      {"A 300", -1000, -1000, {44}},
      {"A -1", -1000, -1000, {255}},
      {"A 65,,66", -1000, -1000, {65}},
      {"A 65 x,66", -1000, -1000, {65, 66}},
      {"A x", -1000, -1000, {}},
      {"A 0", -1000, -1000, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_TRUE(parse(std::string(":DETAIL\n") + c.line + "\n"));
    // One statement is expected even for "A x", whose list of codes is empty.
    ASSERT_EQ(report_.detail()->size(), 1u);
    Statement& s = report_.detail()->at(0);
    if (c.tab != -1000) {
      ASSERT_NE(as<TabStatement>(s), nullptr);
      EXPECT_EQ(as<TabStatement>(s)->column(), c.tab);
    } else if (c.lines != -1000) {
      ASSERT_NE(as<NewLineStatement>(s), nullptr);
      EXPECT_EQ(as<NewLineStatement>(s)->count(), c.lines);
    } else {
      ASSERT_NE(as<CharCodeStatement>(s), nullptr);
      // Copied into a vector of int, the type of the expected codes, so that the two can be
      // compared.
      std::vector<int> codes(as<CharCodeStatement>(s)->codes().begin(), as<CharCodeStatement>(s)->codes().end());
      EXPECT_EQ(codes, c.codes);
    }
  }
}

TEST_F(ReportParse, PrintFlagAndTargetFromTheLineText) {
  struct Case {
    const char* line;
    bool print;
    // Kept as a name, not a pointer, because the variable is made anew by the parse in each row.
    const char* target;  // nullptr: none.
  } cases[] = {
      {"X := 5 :: note", false, "X"},
      {"X := 5", true, "X"},
      {"5 :: note", false, nullptr},
      {"  XRAY:=5", true, "X"},  // Found by the beginning of the word.
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_TRUE(parse(std::string("FDECLARE X\n:DETAIL\n") + c.line + "\n"));
    auto* s = as<ExpressionStatement>(report_.detail()->at(0));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->print(), c.print);
    EXPECT_EQ(s->target(), c.target == nullptr ? nullptr : database_.db().environment().variables().find(c.target));
  }
}

TEST_F(ReportParse, MessagesWithTheirLineNumbers) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;
    int code;
  } cases[] = {
      {"end of file inside a conditional", ":DETAIL\n.IF 1\n\"a\"\n", "Missing .ENDIF on line 4 of report\n", 1},
      {"end of file inside an else-part", ":DETAIL\n.IF 1\n.ELSE\n", "Missing .ENDIF on line 4 of report\n", 1},
      {"section header inside a conditional", ":DETAIL\n.IF 1\n:TOTAL\n.ENDIF\n",
       "Missing .ENDIF on line 3 of report\n", 1},
      {"second cover", ":COVER\n:DETAIL\n:cover\n", "Second :COVER line on line 3 of report\n", 1},
      {"second total", ":TOTAL\n\n:TOTAL\n", "Second :TOTAL line on line 3 of report\n", 1},
      {"second detail", ":DETAIL\n:DETAIL\n", "Second :DETAIL line on line 2 of report\n", 1},
      {"endif outside a conditional", ":DETAIL\n\"a\"\n.ENDIF\n", "Unexpected .ENDIF on line 3 of report", 1},
      {"else outside a conditional", ":DETAIL\n.ELSE\n", "Unexpected .ELSE on line 2 of report", 1},
      {"second else", ":DETAIL\n.IF 1\n.ELSE\n; c\n.ELSE\n.ENDIF\n", "Unexpected .ELSE on line 5 of report", 1},
      {"else before any section", ".ELSE\n", "Unexpected .ELSE on line 1 of report", 1},
      {"endif before any section", "\n.ENDIF\n", "Unexpected .ENDIF on line 2 of report", 1},
      {"statement before the first section", "; c\n  \"a\"\n:COVER\n",
       "Statement before :COVER line on line 2 of report:\n\"a\"\n", 1},
      {"conditional before the first section", ".IF 1\n:COVER\n",
       "Statement before :COVER line on line 1 of report:\n.IF 1\n", 1},
      {"declaration after the first section", ":COVER\nSDECLARE X\n", "No field SDECLARE in data.dbf", 1},
      {"undeclared variable", "FDECLARE SUM\n:TOTAL\nTOTAL := SUM + 1\n",
       "Undeclared variable:\nTOTAL :=  SUM + 1\n", 1},
      // The split at "::" is textual: inside a string it cuts the line too,
      // leaving a string without its closing quote.
      {"quoted ::", ":COVER\n\"a::b\"\n", "Missing \": \"a", 1},
      {"assignment without a name", "FDECLARE X\n:TOTAL\n := 1\n", "Undeclared variable:\n :=  1\n", 1},
      {"declaration without a name", "FDECLARE  \n", "Missing variable name on line 1 of report", 1},
      {"line beginning with ::", ":COVER\n:: a note\n", "Blank line", 2},
      {"lower-case pcf in a section", ":COVER\npcf 27\n", "No field pcf in data.dbf", 1},
      {"condition that does not parse", ":COVER\n.IF (1\n", "expected ')': nothing follows \" (1\"", 1},
      {"empty condition", ":COVER\n.IF\n", "No recognisable tokens in string: \n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the messages of earlier rows would add up and the count of one below would
    // fail.
    testing::clear_messages();
    EXPECT_FALSE(parse(c.text));
    ASSERT_EQ(testing::messages().size(), 1u);
    EXPECT_EQ(testing::messages()[0].text, c.message);
    EXPECT_EQ(testing::messages()[0].code, c.code);
  }
}

// The parse stops at the stray .ENDIF: the detail list is there but empty, and "b" is never added.
// run_report gives up on a failed parse, so such partial lists are not run there.
TEST_F(ReportParse, AnErrorKeepsTheListsBuiltSoFar) {
  EXPECT_FALSE(parse(":COVER\n\"a\"\n:DETAIL\n.ENDIF\n\"b\"\n"));
  ASSERT_NE(report_.cover(), nullptr);
  EXPECT_EQ(report_.cover()->size(), 1u);
  ASSERT_NE(report_.detail(), nullptr);
  EXPECT_EQ(report_.detail()->size(), 0u);
}

TEST_F(ReportParse, LinesLongerThanTheBufferAreReadInPieces) {
  // A comment of 239 characters fills the buffer; the rest of the line,
  // "=12", is read as the next line (and counted).
  std::string comment = ";" + std::string(238, 'x');
  ASSERT_TRUE(parse(":DETAIL\n" + comment + "=12\n"));
  ASSERT_EQ(report_.detail()->size(), 1u);
  ASSERT_NE(as<TabStatement>(report_.detail()->at(0)), nullptr);
  EXPECT_EQ(as<TabStatement>(report_.detail()->at(0))->column(), 12);

  testing::clear_messages();
  EXPECT_FALSE(parse(":DETAIL\n" + comment + "=12\n.ENDIF\n"));
  EXPECT_THAT(testing::message_texts(), ElementsAre("Unexpected .ENDIF on line 4 of report"));

  // 239 characters and the line end: the line end comes as a line of its own.
  ASSERT_TRUE(parse(":DETAIL\n" + std::string(239, '=') + "\n"));
  EXPECT_EQ(report_.line_count(), 3);
}

// An .ELSE or .ENDIF belongs to the innermost conditional still open. After the second .ENDIF the
// parse is back in the first conditional's then-list, so "d" lands there beside the nested .IF,
// and "/1" follows the last .ENDIF in the section itself.
TEST_F(ReportParse, ConditionalsNestWithTheirOwnElseLists) {
  ASSERT_TRUE(parse(
      ":DETAIL\n"
      ".IF 1\n"
      "  .IF 2\n"
      "    .IF 3\n"
      "      \"a\"\n"
      "    .ELSE\n"
      "      \"b\"\n"
      "      \"c\"\n"
      "    .ENDIF\n"
      "  .ELSE\n"
      "  .ENDIF\n"
      "  \"d\"\n"
      ".ELSE\n"
      "  =3\n"
      ".ENDIF\n"
      "/1\n"));
  const StatementList& detail = *report_.detail();
  ASSERT_EQ(detail.size(), 2u);
  auto* one = as<IfStatement>(detail.at(0));
  ASSERT_NE(one, nullptr);
  ASSERT_NE(as<NewLineStatement>(detail.at(1)), nullptr);
  ASSERT_EQ(one->then_list().size(), 2u);
  ASSERT_NE(one->else_list(), nullptr);
  ASSERT_EQ(one->else_list()->size(), 1u);
  EXPECT_NE(as<TabStatement>(one->else_list()->at(0)), nullptr);
  auto* two = as<IfStatement>(one->then_list().at(0));
  ASSERT_NE(two, nullptr);
  EXPECT_NE(as<ExpressionStatement>(one->then_list().at(1)), nullptr);
  ASSERT_EQ(two->then_list().size(), 1u);
  ASSERT_NE(two->else_list(), nullptr);
  // An .ELSE with nothing after it gives an empty list, unlike a conditional without .ELSE, whose
  // else_list is nullptr.
  EXPECT_EQ(two->else_list()->size(), 0u);
  auto* three = as<IfStatement>(two->then_list().at(0));
  ASSERT_NE(three, nullptr);
  EXPECT_EQ(three->then_list().size(), 1u);
  ASSERT_NE(three->else_list(), nullptr);
  EXPECT_EQ(three->else_list()->size(), 2u);
}

TEST_F(ReportParse, DeepNestingCostsNoStack) {
  // Deep enough to exhaust the stack of a parser, a run or a destructor that
  // recursed once per level.
  constexpr int kDepth = 200000;
  std::string text = ":DETAIL\n";
  for (int i = 0; i < kDepth; ++i) text += ".IF 1\n";
  text += "\"deep\"\n";
  for (int i = 0; i < kDepth; ++i) text += ".ENDIF\n";
  ASSERT_TRUE(parse(text));
  EXPECT_TRUE(report_.detail()->run());
  // The output can still hold the last of the text after the run, so finish and close must both
  // come before the file is read back.
  EXPECT_TRUE(output_.finish());
  output_file_.close();
  EXPECT_EQ(testing::read_file(dir_.file("scratch.txt")), "deep");
  ASSERT_TRUE(parse(""));  // Destroys the nested lists.
}

}  // namespace
}  // namespace tally
