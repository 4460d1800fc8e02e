/*
 * Drives the menu commands that move or reshape whole tables (import, export, recalculate, pack,
 * modify structure) against a small database and compares everything the user would see or find on
 * disk. A test queues the answers on ui first, then run() plays one command, which takes them in
 * the order queued. Afterwards ui.dialogs holds the questions asked, ui.status the progress lines,
 * message_texts() the errors, and records() the table in stored order. The standard records are
 * stored as Carol, Alice, Bob but lead by name as Alice, Bob, Carol, so a wrong index shows up as
 * a wrong first record.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/error_sink.h"
#include "index/index_file.h"
#include "shell/commands.h"
#include "shell/menu.h"
#include "testing/shell_test.h"
#include "dbf/table.h"
#include "testing/test_database.h"

namespace tally {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tally::testing::clear_messages;
using tally::testing::deleted;
using tally::testing::live;
using tally::testing::message_texts;
using tally::testing::read_file;
using tally::testing::standard_records;
using tally::testing::table_records;
using tally::testing::write_file;
using tally::testing::write_table;

// The text of a complete import: each of the two phases ends with its own "..OK". Tests compare
// the whole string, so a missing or additional line fails them.
constexpr const char* kImportAndRebuild = "Importing records...\n..OK\nRebuilding indices...\n..OK\n";

// Adds to the shell fixture a look at the index through the user interface. Comparing records()
// alone would pass with an index that was never rebuilt, because it gives the stored order.
class TransferCommandsTest : public tally::testing::ShellTest {
 protected:
  // The record "&Modify records" shows first, in the order of the index.
  std::string first_record_shown() {
    // The command adds to ui.dialogs, so call this after the test has compared its own dialogs, or
    // clear them before the next comparison.
    const std::size_t before = ui.dialogs.size();
    // Three answers for one run: "First" in the chooser, Cancel on the form that opens, and a
    // cancel when the chooser returns. Nothing is saved, so the look leaves the records alone.
    ui.choose("First").page(PageButton::kCancel).cancel();
    run(kModifyRecords);
    // Entry `before` is the chooser and the one after it the form's page line. If the form never
    // opened there is no such entry, and the empty string makes the caller's comparison fail
    // instead of reading past the end.
    return ui.dialogs.size() > before + 1 ? ui.dialogs[before + 1] : "";
  }
};

TEST_F(TransferCommandsTest, ImportSdfAppendsAndRebuildsTheIndices) {
  const std::string sdf = dir.file("in.sdf");
  // One SDF row is the record's columns without the delete flag: 4 for CUSTNO, 10 for NAME, 4 for
  // COUNT, 18 in all, then the line end.
  write_file(sdf, "0004Aaron        7\r\n");
  ui.file(sdf).choose("Append new records");
  run(kImportSdf);
  EXPECT_THAT(ui.dialogs, ElementsAre("file Select SDF file to import from: *.sdf",
                                      "choose Append new records^Overwrite old records"));
  EXPECT_EQ(ui.status, kImportAndRebuild);
  EXPECT_THAT(message_texts(), IsEmpty());
  std::vector<std::string> expected = standard_records();
  // The import adds at the end of the table, so Aaron is stored as record 4, while the index check
  // below must find him first.
  expected.push_back(live("0004Aaron        7"));
  EXPECT_EQ(records(), expected);
  EXPECT_EQ(first_record_shown(), "page 0004|Aaron|7");
  EXPECT_EQ(frame.names().sdf_import, sdf);
}

TEST_F(TransferCommandsTest, OverwriteIsAskedTwice) {
  const std::string sdf = dir.file("in.sdf");
  write_file(sdf, "0009Zoe          1\r\n");
  // One conversation with its outcome. The answers follow the file chooser, which the loop scripts
  // itself for each case.
  struct Case {
    const char* name;
    std::vector<const char*> answers;  // nullptr: cancel
    const char* status;
    std::vector<std::string> records;
  };
  // The order matters: the cases share one table, and the last one replaces its records. Placed
  // earlier, it would break the others, which expect the standard records still there.
  const Case cases[] = {
      {"cancelled", {nullptr}, "", standard_records()},
      {"not really", {"Overwrite old records", "Don't really overwrite"}, "", standard_records()},
      {"second question cancelled", {"Overwrite old records", nullptr}, "", standard_records()},
      {"really", {"Overwrite old records", "Yes, really overwrite!"}, kImportAndRebuild, {live("0009Zoe          1")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each case, so that an expected "" shows that a conversation broken off wrote no
    // progress line at all.
    ui.status.clear();
    ui.file(sdf);
    for (const char* answer : c.answers) {
      if (answer == nullptr) ui.cancel();
      else ui.choose(answer);
    }
    run(kImportSdf);
    EXPECT_EQ(ui.status, c.status);
    EXPECT_EQ(records(), c.records);
  }
  EXPECT_THAT(message_texts(), IsEmpty());
  EXPECT_EQ(first_record_shown(), "page 0009|Zoe|1");
}

TEST_F(TransferCommandsTest, RecordSpecificSdfImportThatChangesAKeyRebuilds) {
  const std::string sdf = dir.file("keys.sdf");
  // The first line names the index, then where its key stands (column 1, width 10), then the field
  // to fill with its column and width (NAME, 11, 10). The row below thus looks up "Bob" and writes
  // "Abe" into that record's NAME.
  write_file(sdf, index + " 1 10 NAME 11 10\r\nBob       Abe       \r\n");
  ui.file(sdf);
  run(kImportSdfByKey);
  EXPECT_THAT(ui.dialogs, ElementsAre("file Select SDF file to import from: *.sdf"));
  EXPECT_EQ(ui.status, "Importing data...\n..OK\n");
  EXPECT_THAT(message_texts(), IsEmpty());
  // Bob's record is changed in place: still the third one stored, with CUSTNO and COUNT untouched.
  EXPECT_EQ(records()[2], live("0003Abe          0"));
  // Abe sorts before Alice, so he comes first only if the index took the new key. The status above
  // has no line for the indices, which makes this the one check of them here.
  EXPECT_EQ(first_record_shown(), "page 0003|Abe|0") << "the index holds the new key";
}

TEST_F(TransferCommandsTest, ImportDbfTakesACriterionAndRebuildsWhateverHappened) {
  const std::string source = dir.file("SRC.DBF");
  write_table(source, {{"CUSTNO", 'C', 4}, {"NAME", 'C', 10}, {"COUNT", 'N', 4}},
              {live("0007Aaron        0"), live("0008Zed          0")});
  // The criterion compares the character field with a number: "0007" equals 7, so Aaron is taken
  // and Zed (0008) is left out. Three records become four.
  ui.file(source).choose("Append new records").text("[CUSTNO] = 7");
  run(kImportDbf);
  EXPECT_THAT(ui.dialogs, ElementsAre("file Select DBF file to import from: *.dbf",
                                      "choose Append new records^Overwrite old records",
                                      "ask Enter selection criterion or leave blank to import all records"));
  EXPECT_EQ(ui.status, kImportAndRebuild);
  EXPECT_EQ(records().size(), 4u);
  EXPECT_EQ(records()[3], live("0007Aaron        0"));
  EXPECT_EQ(first_record_shown(), "page 0007|Aaron|0");

  ui.dialogs.clear();
  // The cancel answers the criterion prompt and counts as a blank answer: the command goes on and
  // fails only when it opens the file. ui.status is not cleared before this run, so the
  // expectation below also requires that the first import's lines are gone.
  ui.file(dir.file("none.dbf")).choose("Append new records").cancel();
  run(kImportDbf);
  // The rebuild after a failed import runs without its lines: no "..OK"
  // follows the failure.
  EXPECT_EQ(ui.status, "Importing records...\n");
  EXPECT_THAT(message_texts(), ElementsAre("Could not open file " + dir.file("none.dbf") + "\n"));
  EXPECT_EQ(first_record_shown(), "page 0007|Aaron|0") << "the indices were rebuilt";
  // The chosen name is remembered even though the file could not be opened.
  EXPECT_EQ(frame.names().dbf_import, dir.file("none.dbf"));
}

TEST_F(TransferCommandsTest, FieldSpecificImportMatchesFieldsByName) {
  const std::string source = dir.file("SRC.DBF");
  // The source differs in order, case and width: "name" is 6 wide, OTHER has no counterpart,
  // CUSTNO comes last. "Aaron XX0007" splits into "Aaron ", "XX" and "0007".
  write_table(source, {{"name", 'C', 6}, {"OTHER", 'C', 2}, {"CUSTNO", 'C', 4}}, {live("Aaron XX0007")});
  ui.file(source).choose("Overwrite old records").choose("Yes, really overwrite!").cancel();
  run(kImportDbfByName);
  EXPECT_EQ(ui.status, kImportAndRebuild);
  // NAME is padded from 6 to 10 columns, and COUNT, which the source lacks, stays blank: nine
  // blanks follow "Aaron", five of NAME and four of COUNT.
  EXPECT_THAT(records(), ElementsAre(live("0007Aaron         ")));
  // OTHER is dropped without a word, unlike an unknown column in a CSV import, which gets a
  // message.
  EXPECT_THAT(message_texts(), IsEmpty());
}

TEST_F(TransferCommandsTest, ExportsTakeTheCriterionOrEveryRecord) {
  const std::string sdf = dir.file("out.sdf");
  ui.file(sdf).cancel();
  run(kExportSdf);
  EXPECT_THAT(ui.dialogs, ElementsAre("file Select name of SDF file to export: *.sdf save [T.sdf]",
                                      "ask Enter selection criterion or leave blank to export all records"));
  EXPECT_EQ(ui.status, "Exporting records...\n..OK\n");
  // The rows come in index order, by name, not as stored.
  EXPECT_EQ(read_file(sdf), "0002Alice        0\r\n0003Bob          0\r\n0001Carol        0\r\n");

  const std::string dbf = dir.file("OUT.DBF");
  ui.dialogs.clear();
  ui.file(dbf).text("[CUSTNO] < 3");
  run(kExportDbf);
  EXPECT_THAT(ui.dialogs, ElementsAre("file Select name of DBF file to export: *.dbf save [T_copy.dbf]",
                                      "ask Enter selection criterion or leave blank to export all records"));
  // Bob (0003) fails the criterion. The copy is itself stored in index order, so Alice precedes
  // Carol here although the source table has them the other way round.
  EXPECT_THAT(table_records(dbf), ElementsAre(live("0002Alice        0"), live("0001Carol        0")));
  EXPECT_THAT(message_texts(), IsEmpty());

  // This single cancel answers the file chooser and ends the command there. A criterion prompt
  // after it would find no answer scripted.
  ui.cancel();
  run(kExportSdf);
  EXPECT_EQ(frame.names().export_name, "") << "emptied before the chooser";
}

// "Export CS&V" and "Im&port CSV" have the conversations of their SDF
// siblings.
TEST_F(TransferCommandsTest, CsvExportAndImportTalkAsTheSdfCommandsDo) {
  const std::string csv = dir.file("out.csv");
  ui.file(csv).text("[CUSTNO] > 1");
  run(kExportCsv);
  EXPECT_THAT(ui.dialogs, ElementsAre("file Select name of CSV file to export: *.csv save [T.csv]",
                                      "ask Enter selection criterion or leave blank to export all records"));
  EXPECT_EQ(ui.status, "Exporting records...\n..OK\n");
  // Values lose their padding on both sides, yet CUSTNO keeps its leading zeros because it is a
  // character field.
  EXPECT_EQ(read_file(csv), "CUSTNO,NAME,COUNT\r\n0002,Alice,0\r\n0003,Bob,0\r\n");
  EXPECT_EQ(frame.names().export_name, csv);

  // Columns are matched by the header row, whatever their order or case. "colour" matches no field
  // and is reported, and COUNT has no column, so it stays blank in the new record.
  write_file(csv, "name,custno,colour\r\nAaron,0004,red\r\n");
  ui.dialogs.clear();
  ui.status.clear();
  ui.file(csv).choose("Append new records").choose("Separator as the header row shows").choose("Text in UTF-8");
  run(kImportCsv);
  EXPECT_THAT(ui.dialogs, ElementsAre("file Select CSV file to import from: *.csv",
                                      "choose Append new records^Overwrite old records",
                                      "choose " + std::string(kCsvSeparators), "choose " + std::string(kCsvEncodings)));
  EXPECT_EQ(ui.status, kImportAndRebuild);
  EXPECT_THAT(message_texts(), ElementsAre("Column colour is not a field of " + table + ": skipped"));
  std::vector<std::string> expected = standard_records();
  expected.push_back(live("0004Aaron         "));
  EXPECT_EQ(records(), expected);
  EXPECT_EQ(first_record_shown(), "page 0004|Aaron|");
  EXPECT_EQ(frame.names().csv_import, csv);
}

// "Export S&QL" asks for the file, the engine and the criterion;
// "Expor&t XLSX spreadsheet" for the file and the criterion.
TEST_F(TransferCommandsTest, SqlAndXlsxExportsAskForTheFileTheEngineAndTheCriterion) {
  const std::string sql = dir.file("out.sql");
  ui.file(sql).choose("SQLite").text("[CUSTNO] > 1");
  run(kExportSql);
  EXPECT_THAT(ui.dialogs, ElementsAre("file Select name of SQL file to export: *.sql save", "choose PostgreSQL^SQLite",
                                      "ask Enter selection criterion or leave blank to export all records"));
  EXPECT_EQ(ui.status, "Exporting records...\n..OK\n");
  const std::string script = read_file(sql);
  // Character values are quoted and the number is bare. Only this part of the script is searched
  // for, so the statements around it may change without failing the test.
  EXPECT_NE(script.find("INSERT INTO t VALUES\n('0002','Alice',0),\n('0003','Bob',0);\n"), std::string::npos)
      << script;
  EXPECT_EQ(frame.names().export_name, sql);

  ui.dialogs.clear();
  // The cancel falls on the engine question. The criterion is then not asked, and the file already
  // chosen must not be created.
  ui.file(dir.file("cancelled.sql")).cancel();
  run(kExportSql);
  EXPECT_THAT(ui.dialogs, ElementsAre("file Select name of SQL file to export: *.sql save", "choose PostgreSQL^SQLite"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("cancelled.sql")));

  const std::string xlsx = dir.file("out.xlsx");
  ui.dialogs.clear();
  ui.status.clear();
  ui.file(xlsx).cancel();
  run(kExportXlsx);
  // The prompt has a history by now ("ask*").
  EXPECT_THAT(ui.dialogs, ElementsAre("file Select name of XLSX file to export: *.xlsx save",
                                      "ask* Enter selection criterion or leave blank to export all records"));
  EXPECT_EQ(ui.status, "Exporting records...\n..OK\n");
  // Only the signature that opens a zip archive is compared; the cells inside are not looked at.
  EXPECT_EQ(read_file(xlsx).substr(0, 2), "PK") << "a zip archive";
  EXPECT_THAT(message_texts(), IsEmpty());
}

// Another program deletes Alice between two commands, leaving the index
// as it was: the export refuses the index with its message and offers to
// rebuild at once; after the rebuild the export is right.
TEST_F(TransferCommandsTest, AnIndexAnotherProgramLeftBehindIsOfferedForARebuild) {
  std::string bytes = read_file(table);
  // By the DBF layout, bytes 8-9 hold the header length and 10-11 the record length, low byte
  // first. The casts matter: a header with three fields takes at least 32 + 3 * 32 + 1 = 129
  // bytes, and 0x81 in a signed char would be negative and spoil the sum.
  const std::size_t header = static_cast<unsigned char>(bytes[8]) | static_cast<unsigned char>(bytes[9]) << 8;
  const std::size_t length = static_cast<unsigned char>(bytes[10]) | static_cast<unsigned char>(bytes[11]) << 8;
  // Record n starts at header + (n - 1) * length, and its first byte is the delete flag, '*' for a
  // deleted record.
  bytes[header + length] = '*';  // Record 2, Alice.
  write_file(table, bytes);
  // Written after the index, as another program's change is.
  std::filesystem::last_write_time(index, std::filesystem::last_write_time(table) - std::chrono::seconds(2));
  const std::string sdf = dir.file("out.sdf");
  struct Case {
    const char* answer;
    const char* status;
  } cases[] = {
      {"Leave them as they are", "Exporting records...\n"},
      {"Rebuild the indices now", "Exporting records...\nRebuilding indices...\n..OK\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    ui.dialogs.clear();
    ui.status.clear();
    clear_messages();
    ui.file(sdf).text("").choose(c.answer);
    run(kExportSdf);
    EXPECT_THAT(message_texts(), ElementsAre("Index file " + index + " does not match its table " + table +
                                             " (record 2 is deleted): Reindex repairs it"));
    // The offer is the last question, after the file and the criterion.
    EXPECT_EQ(ui.dialogs.back(), "choose " + std::string(kRebuildOffer));
    EXPECT_EQ(ui.status, c.status);
  }
  ui.dialogs.clear();
  clear_messages();
  // Two answers are enough now: with the index rebuilt no offer is made. Alice is missing from the
  // file because deleted records are not exported.
  ui.file(sdf).text("");
  run(kExportSdf);
  EXPECT_THAT(message_texts(), IsEmpty());
  EXPECT_EQ(read_file(sdf), "0003Bob          0\r\n0001Carol        0\r\n");
}

// Opening the grid checks the index it follows inside the command, so the
// offer comes before the grid.
TEST_F(TransferCommandsTest, BrowsingWithAnIndexLeftBehindOffersARebuild) {
  std::string bytes = read_file(table);
  const std::size_t header = static_cast<unsigned char>(bytes[8]) | static_cast<unsigned char>(bytes[9]) << 8;
  const std::size_t length = static_cast<unsigned char>(bytes[10]) | static_cast<unsigned char>(bytes[11]) << 8;
  // Position header + 3 * length is just behind the third record. The text is 19 bytes: a blank
  // delete flag for a live record, then the 18 columns.
  bytes.insert(header + 3 * length, " 0004Aaron        0");
  // Byte 4 is the low byte of the record count. Without this the table would still claim three
  // records, and Aaron would lie beyond its end.
  bytes[4] = 4;  // The count: Aaron appended by another program.
  write_file(table, bytes);
  std::filesystem::last_write_time(index, std::filesystem::last_write_time(table) - std::chrono::seconds(2));
  ui.choose("Rebuild the indices now");
  // The outcome is still the grid: the message and the rebuild happen on the way and do not end
  // the command.
  EXPECT_EQ(run(kBrowseRecords), CommandFrame::Outcome::kBrowse);
  EXPECT_THAT(message_texts(), ElementsAre("Index file " + index + " does not match its table " + table +
                                           " (record 4 is not in it): Reindex repairs it"));
  EXPECT_THAT(ui.dialogs, ElementsAre("choose " + std::string(kRebuildOffer)));
  EXPECT_EQ(ui.status, "Rebuilding indices...\n..OK\n");
  EXPECT_EQ(first_record_shown(), "page 0004|Aaron|0");
}

TEST_F(TransferCommandsTest, RecalculateAppliesTheModifyCalculations) {
  // The definition's calculation for COUNT adds 1. With this criterion only Bob (0003) goes from 0
  // to 1; the cancelled prompt further down then visits everyone, giving 1, 1 and 2.
  ui.text("[CUSTNO] > 2");
  run(kRecalculateAll);
  EXPECT_THAT(ui.dialogs, ElementsAre("ask Enter selection criterion or leave blank to recalculate all records"));
  EXPECT_EQ(ui.status, "Recalculating records...\n..OK\n");
  EXPECT_THAT(records(), ElementsAre(live("0001Carol        0"), live("0002Alice        0"), live("0003Bob          1")));
  ui.cancel();
  run(kRecalculateAll);
  EXPECT_THAT(records(), ElementsAre(live("0001Carol        1"), live("0002Alice        1"), live("0003Bob          2")));
  EXPECT_THAT(message_texts(), IsEmpty());
}

// Pack asks first, giving the counts; "Don't pack" leaves the table as it
// was, the other answer removes the deleted records and rebuilds the index.
TEST_F(TransferCommandsTest, PackConfirmsWithTheCounts) {
  write_database({live("0001Carol        0"), deleted("0002Alice        0"), live("0003Bob          1")});
  start_with_definition();
  const std::string question = "choose Don't pack^Pack: remove 1 deleted records, keep 2";
  ui.choose("Don't pack");
  run(kPackTable);
  EXPECT_THAT(ui.dialogs, ElementsAre(question));
  // records() includes deleted records, so three means that nothing was removed.
  EXPECT_EQ(records().size(), 3u);
  ui.choose("Pack: remove 1 deleted records, keep 2");
  run(kPackTable);
  EXPECT_EQ(ui.status, "Packing records...\n..OK\n");
  EXPECT_THAT(records(), ElementsAre(live("0001Carol        0"), live("0003Bob          1")));
  // Packing moves Bob from record 3 to record 2. An index with the old numbers would no longer
  // lead to him, hence the check through the form.
  EXPECT_EQ(first_record_shown(), "page 0003|Bob|1");
  EXPECT_THAT(message_texts(), IsEmpty());
}

// "&Modify structure..." shows the fields to edit and asks first, saying
// what changes and how many records the table holds; "Change the
// structure" makes it: the records carried over, the definition's lines
// and key following, the form showing the new field.
TEST_F(TransferCommandsTest, ModifyStructureConfirmsWhatChangesAndTheRecordCount) {
  const std::string before = read_file(definition);
  const auto edit = [](std::vector<FieldRow>& rows) {
    // Only the name of this row changes, and the prompt reports a rename; the row added below
    // carries -1 as its last member and is reported as an addition.
    rows[1].name = "CLIENT";
    rows.push_back({"PHONE", 'C', 8, 0, -1});
  };
  ui.fields(edit).choose("Don't change");
  run(kModifyStructure);
  EXPECT_THAT(ui.dialogs, ElementsAre("fields CUSTNO C(4,0)|NAME C(10,0)|COUNT N(4,0)",
                                      "choose Don't change^Change the structure"));
  EXPECT_EQ(ui.prompts.back(), table + ", 3 records:\nRename NAME to CLIENT\nAdd PHONE C(8)");
  EXPECT_EQ(records(), standard_records());
  EXPECT_EQ(read_file(definition), before);

  // The same edit is scripted again, since the refusal left the structure unchanged and the editor
  // starts from the old fields.
  ui.fields(edit).choose("Change the structure");
  run(kModifyStructure);
  EXPECT_EQ(ui.status, "Altering records...\n..OK\n");
  EXPECT_THAT(message_texts(), IsEmpty());
  // Each record grows from 18 to 26 columns: eight blanks for PHONE at the end, the old values
  // where they were.
  EXPECT_THAT(records(), ElementsAre(live("0001Carol        0        "), live("0002Alice        0        "),
                                     live("0003Bob          0        ")));
  // The rename must reach both the index key and the field's own block, or the definition would
  // name a field the table no longer has. COUNT's calculation is carried over, and PHONE gets the
  // row after the last one, R6.
  EXPECT_EQ(read_file(definition), "DBF=" + table + "\nINDEX=" + index +
                                       " [CLIENT]\n"
                                       "NCUSTNO\nTC\nL4\nC12\nR3\n"
                                       "NCLIENT\nTC\nL10\nR4\n"
                                       "NCOUNT\nTN\nL4\nR5\n(([COUNT] + 1) FFORMAT \"%4.0f\")*M\n"
                                       "NPHONE\nTC\nL8\nC12\nR6\n");
  // In the order of the rebuilt index, with the new field on the form.
  EXPECT_EQ(first_record_shown(), "page 0002|Alice|0|");
}

// Without a table editor of its own, a Ui asks field by field: a field
// chosen is asked as a line (blank drops it), a badly written one is
// said, "Add a field..." asks for a new one.
TEST_F(TransferCommandsTest, ModifyStructureFieldByField) {
  const std::string fields = "choose CUSTNO C(4,0)^NAME C(10,0)^COUNT N(4,0)^Add a field...^Done";
  // Three ways of writing a field: "COUNT N(6)" gets 0 decimals, "PAID l" becomes type L with
  // length 1, and "PHONE" without a type is turned down with a box, after which the list returns
  // unchanged.
  ui.choose("COUNT N(4,0)").text("COUNT N(6)").choose("Add a field...").text("PAID l").choose("Add a field...")
      .text("PHONE").choose("Done").choose("Change the structure");
  run(kModifyStructure);
  EXPECT_THAT(ui.dialogs,
              ElementsAre(fields, "ask The field as NAME T(L,D), as PHONE C(15,0); blank drops it: [COUNT N(4,0)]",
                          "choose CUSTNO C(4,0)^NAME C(10,0)^COUNT N(6,0)^Add a field...^Done",
                          "ask The field as NAME T(L,D), as PHONE C(15,0); blank drops it:",
                          "choose CUSTNO C(4,0)^NAME C(10,0)^COUNT N(6,0)^PAID L(1,0)^Add a field...^Done",
                          "ask The field as NAME T(L,D), as PHONE C(15,0); blank drops it:",
                          "box Modify structure: Write the field as NAME T(L,D), as PHONE C(15,0)",
                          "choose CUSTNO C(4,0)^NAME C(10,0)^COUNT N(6,0)^PAID L(1,0)^Add a field...^Done",
                          "choose Don't change^Change the structure"));
  EXPECT_EQ(ui.prompts.back(), table + ", 3 records:\nChange COUNT N(4,0) to N(6,0)\nAdd PAID L");
  // COUNT is right-aligned again in its six columns, and the last blank is the still empty PAID.
  EXPECT_THAT(records(), ElementsAre(live("0001Carol          0 "), live("0002Alice          0 "),
                                     live("0003Bob            0 ")));
}

// A change alter refuses is said, and the editor comes back as the user
// left it; cancelling it then changes nothing.
TEST_F(TransferCommandsTest, ARefusedStructureShowsTheEditorAgain) {
  const std::string before = read_file(definition);
  // Row 1 is NAME, the field the index key is built on.
  ui.fields([](std::vector<FieldRow>& rows) { rows.erase(rows.begin() + 1); }).cancel();
  run(kModifyStructure);
  // The cancel is taken by Ui's own editor, which shows the rows as left.
  EXPECT_THAT(ui.dialogs, ElementsAre("fields CUSTNO C(4,0)|NAME C(10,0)|COUNT N(4,0)",
                                      "choose CUSTNO C(4,0)^COUNT N(4,0)^Add a field...^Done"));
  EXPECT_THAT(message_texts(),
              ElementsAre("Field NAME cannot be dropped: the key of index " + index + " uses it ([NAME])"));
  EXPECT_EQ(records(), standard_records());
  EXPECT_EQ(read_file(definition), before);
}

// A criterion longer than 999 characters, or with a character the table's
// code page cannot hold, is refused: neither cut nor taken as the blank
// answer that visits every record.
TEST_F(TransferCommandsTest, ACriterionRefusedEndsTheCommand) {
  std::string criterion = "[CUSTNO] > 2";
  // Blanks bring it to 1000 characters, one over the limit. Cut to 999 it would still be a valid
  // criterion and would recalculate Bob, so unchanged records show a real refusal.
  criterion.resize(1000, ' ');
  const std::string sdf = dir.file("out.sdf");
  // Answers for three commands in a row: the recalculation takes only a criterion, each export a
  // file and then a criterion. The last criterion is short but contains a Cyrillic letter.
  ui.text(criterion).file(sdf).text(criterion).file(sdf).text("[NAME] = \"\u0416\"");
  run(kRecalculateAll);
  run(kExportSdf);
  run(kExportSdf);
  // An assertion rather than an expectation, because the lines below index three messages and must
  // not run with fewer.
  ASSERT_EQ(message_texts().size(), 3u);
  EXPECT_EQ(message_texts()[0], "The selection criterion is longer than 999 characters");
  EXPECT_EQ(message_texts()[1], "The selection criterion is longer than 999 characters");
  EXPECT_THAT(message_texts()[2], ::testing::HasSubstr("cannot hold"));
  EXPECT_EQ(records(), tally::testing::standard_records());
  EXPECT_FALSE(std::filesystem::exists(sdf));
}

}  // namespace
}  // namespace tally
