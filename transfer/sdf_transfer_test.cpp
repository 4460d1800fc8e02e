/*
 * Pins down how a table travels to and from SDF text, where a record is one CR LF line of
 * fixed-width columns without separators. The tests build a fresh table, run the transfer and
 * compare the resulting bytes or records, deletion marks included. Failures are held to two
 * things: the messages they report and what they leave on disk. The by-key tests share a fixture
 * whose index on CODE leads from an input line to the record it updates.
 */
#include "transfer/sdf_transfer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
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
using testing::clear_messages;
using testing::deleted;
using testing::FileSizeLimit;
using testing::FieldSpec;
using testing::live;
using testing::LoadedTable;
using testing::message_texts;
using testing::read_file;
using testing::write_file;

// Fields of widths 10, 5 and 8: 23 data characters per record.
const std::vector<FieldSpec> kFields = {{"NAME", 'C', 10}, {"QTY", 'C', 5}, {"CODE", 'C', 8}};

// The data of one record of kFields: NAME left-aligned, QTY right-aligned.
std::string rec(const std::string& name, const std::string& qty, const std::string& code) {
  // The pads are unsigned differences, so a name over 10, a qty over 5 or a code over 8 characters
  // wraps to a huge count and the string constructor throws. For example, rec("fig", "12",
  // "ABC00003") is "fig", 7 blanks, 3 blanks, "12" and the code: 23 characters.
  return name + std::string(10 - name.size(), ' ') + std::string(5 - qty.size(), ' ') + qty + code +
         std::string(8 - code.size(), ' ');
}

// --- Export ---------------------------------------------------------------

TEST(SdfExport, WritesTheDataOfLiveRecordsInIndexOrderAsCrLfLines) {
  // The deleted record sorts first by NAME, so an export that forgot the deletion mark would show
  // it at the top. The live ones are stored pear, fig and must come out fig, pear.
  LoadedTable t(kFields, {live(rec("pear", "3", "ABC00001")), deleted(rec("apple", "9", "ABC00002")),
                          live(rec("fig", "12", "ABC00003"))},
                "NAME");
  const std::string out = t.dir.file("OUT.SDF");
  ASSERT_TRUE(sdf_export(t.db, "", out));
  EXPECT_EQ(read_file(out), rec("fig", "12", "ABC00003") + "\r\n" + rec("pear", "3", "ABC00001") + "\r\n");
  EXPECT_THAT(message_texts(), IsEmpty());
}

// Same records as the indexed test but no key argument, so the expected order flips back to the
// stored one, pear before fig.
TEST(SdfExport, WithoutAnIndexFollowsRecordOrderAndSkipsDeletedRecords) {
  LoadedTable t(kFields, {live(rec("pear", "3", "ABC00001")), deleted(rec("apple", "9", "ABC00002")),
                          live(rec("fig", "12", "ABC00003"))});
  const std::string out = t.dir.file("OUT.SDF");
  ASSERT_TRUE(sdf_export(t.db, "", out));
  EXPECT_EQ(read_file(out), rec("pear", "3", "ABC00001") + "\r\n" + rec("fig", "12", "ABC00003") + "\r\n");
}

TEST(SdfExport, TheCriterionSelectsByItsNumberRoundedToSinglePrecision) {
  LoadedTable t(kFields, {live(rec("pear", "3", "ABC00001")), live(rec("fig", "12", "ABC00003")),
                          live(rec("kiwi", "0", "ABC00004"))});
  struct Case {
    const char* criterion;
    std::string expected;
  } cases[] = {
      {"QTY > 5", rec("fig", "12", "ABC00003") + "\r\n"},
      {"QTY", rec("pear", "3", "ABC00001") + "\r\n" + rec("fig", "12", "ABC00003") + "\r\n"},
      {"QTY * 0.1", rec("pear", "3", "ABC00001") + "\r\n" + rec("fig", "12", "ABC00003") + "\r\n"},
      // Below the smallest single-precision magnitude: zero, so none.
      {"QTY * 1e-50", ""},
      {"QTY > 100", ""},
  };
  // All cases write to the same file, so each export also has to replace what the one before it
  // left; the cases expecting no output would fail otherwise.
  const std::string out = t.dir.file("OUT.SDF");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.criterion);
    ASSERT_TRUE(sdf_export(t.db, c.criterion, out));
    EXPECT_EQ(read_file(out), c.expected);
  }
}

TEST(SdfExport, FailuresLeaveWhatTheUserCanSee) {
  {
    SCOPED_TRACE("an empty table: an empty file and failure, without a message");
    // No record at all differs from a criterion that selects none: the latter succeeds with an
    // empty file in the test above, while this one answers false.
    LoadedTable t(kFields, {});
    const std::string out = t.dir.file("OUT.SDF");
    EXPECT_FALSE(sdf_export(t.db, "", out));
    EXPECT_EQ(read_file(out), "");
    EXPECT_THAT(message_texts(), IsEmpty());
  }
  {
    SCOPED_TRACE("a criterion that does not parse: no file is written");
    LoadedTable t(kFields, {live(rec("pear", "3", "ABC00001"))});
    const std::string out = t.dir.file("OUT.SDF");
    // The criterion has to be parsed before the output file is created, or the check for a missing
    // file below would fail.
    EXPECT_FALSE(sdf_export(t.db, "NOSUCHFIELD > 1", out));
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_FALSE(message_texts().empty());
  }
}

// --- Import ---------------------------------------------------------------

TEST(SdfImport, ShortLinesArePaddedLongLinesCutAndNothingIsInterpreted) {
  // The record already there shows that the import appends. Each expected record has 23
  // characters: "short" gains 18 blanks, the empty line becomes a blank record, and the last line,
  // 22 characters without a line end, still counts and gains one blank.
  LoadedTable t(kFields, {live(rec("old", "1", "ABC00001"))});
  const std::string in = t.dir.file("IN.SDF");
  write_file(in,
             "short\r\n"
             "exactly23-characters-xy\r\n"
             "this line is longer than the record\r\n"
             "\r\n"
             "no line end at the end");
  ASSERT_TRUE(sdf_import(t.db, false, in));
  EXPECT_THAT(t.records(), ElementsAre(live(rec("old", "1", "ABC00001")), live("short" + std::string(18, ' ')),
                                       live("exactly23-characters-xy"), live("this line is longer tha"),
                                       live(std::string(23, ' ')), live("no line end at the end ")));
  EXPECT_EQ(t.db.table()->record_count(), 6u);
  EXPECT_THAT(message_texts(), IsEmpty());
}

TEST(SdfImport, ALineOfAnyLengthIsOneRecord) {
  // 24 fields of 250 characters: records of 6000, longer than a line read
  // at a time.
  std::vector<FieldSpec> wide;
  // The field names F0 to F23 differ only to keep them distinct; the width is what matters, 24 *
  // 250 = 6000.
  for (int i = 0; i < 24; ++i) wide.push_back({"F" + std::to_string(i), 'C', 250});
  LoadedTable t(wide, {});
  std::string line;
  for (int i = 0; i < 6000; ++i) line += static_cast<char>('a' + i % 26);
  // Guards the test itself: were the limit raised to 6000 or more, the first line would fit in one
  // read and the test would no longer reach the case it is meant for.
  ASSERT_GT(line.size(), kSdfLineLimit);
  // As long as the record, then longer (cut), then much longer (cut), then
  // shorter (padded): four lines, four records.
  write_file(t.dir.file("IN.SDF"), line + "\r\n" + line + "XYZ\r\n" + line + std::string(20000, 'q') + "\r\nab\r\n");
  // The surplus of a long line must be read and dropped. If the 20000 q's were taken as further
  // lines, they would show up as extra records between the third and the last.
  ASSERT_TRUE(sdf_import(t.db, false, t.dir.file("IN.SDF")));
  EXPECT_THAT(t.records(), ElementsAre(live(line), live(line), live(line), live("ab" + std::string(5998, ' '))));
}

// Appending keeps the deleted record together with its mark, whereas overwriting removes live and
// deleted records alike. Each turn of the loop builds its own table, so the first import cannot
// influence the second.
TEST(SdfImport, OverwriteLeavesOnlyTheImportedRecordsAppendKeepsTheOthers) {
  for (bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "overwrite" : "append");
    LoadedTable t(kFields, {live(rec("old", "1", "ABC00001")), deleted(rec("gone", "2", "ABC00002"))});
    const std::string in = t.dir.file("IN.SDF");
    write_file(in, rec("new", "7", "XYZ00009") + "\r\n");
    ASSERT_TRUE(sdf_import(t.db, overwrite, in));
    if (overwrite) {
      EXPECT_THAT(t.records(), ElementsAre(live(rec("new", "7", "XYZ00009"))));
    } else {
      EXPECT_THAT(t.records(), ElementsAre(live(rec("old", "1", "ABC00001")), deleted(rec("gone", "2", "ABC00002")),
                                           live(rec("new", "7", "XYZ00009"))));
    }
  }
}

// The input has to be opened before the table is emptied. Comparing the whole file's bytes also
// catches a changed header, which a comparison of records would miss.
TEST(SdfImport, AFileThatCannotBeOpenedLeavesTheTableUntouchedEvenWithOverwrite) {
  LoadedTable t(kFields, {live(rec("old", "1", "ABC00001"))});
  const std::string before = read_file(t.table);
  EXPECT_FALSE(sdf_import(t.db, true, t.dir.file("MISSING.SDF")));
  EXPECT_EQ(read_file(t.table), before);
  EXPECT_THAT(message_texts(), ElementsAre("Could not open file " + t.dir.file("MISSING.SDF") + "\n"));
}

// The source is walked by NAME, giving date, fig, pear, and the target has no index, so its stored
// order is the order of the lines. "1.5e3" and "0042" would change if either direction converted
// them to numbers; they must pass as text.
TEST(SdfRoundTrip, ExportThenImportIntoAnEmptyTableReproducesTheLiveRecordsInExportOrder) {
  LoadedTable source(kFields, {live(rec("pear", "3", "ABC00001")), deleted(rec("apple", "9", "ABC00002")),
                               live(rec("fig", "12", "ABC00003")), live(rec("date", "1.5e3", "0042"))},
                     "NAME");
  const std::string sdf = source.dir.file("OUT.SDF");
  ASSERT_TRUE(sdf_export(source.db, "", sdf));
  LoadedTable target(kFields, {});
  ASSERT_TRUE(sdf_import(target.db, false, sdf));
  EXPECT_THAT(target.records(), ElementsAre(live(rec("date", "1.5e3", "0042")), live(rec("fig", "12", "ABC00003")),
                                            live(rec("pear", "3", "ABC00001"))));
}

// --- Record-specific import -----------------------------------------------

// A keyed table: CODE is the key of T.IDX.
class SdfByKey : public ::testing::Test {
 protected:
  // The records are stored in key order as numbers 1 to 3, which the tests rely on when they look
  // at records()[0] or records()[1].
  SdfByKey()
      : t_(kFields, {live(rec("pear", "3", "ABC00001")), live(rec("fig", "12", "ABC00002")), live(rec("kiwi", "5", "ABC00003"))},
           "CODE") {}

  // Writes the record-specific file: the layout line names T.IDX.
  std::string write_updates(const std::string& layout_rest, const std::string& data_lines) {
    // The first line reads: index path, key column, key length, then name, column and length for
    // each field. Columns count from 1, so "1 8 QTY 9 5" takes the key from characters 1 to 8 and
    // QTY from 9 to 13.
    const std::string path = t_.dir.file("UPD.SDF");
    write_file(path, t_.index + " " + layout_rest + "\r\n" + data_lines);
    return path;
  }

  // GoogleTest constructs the fixture anew for each test, so updates made by one never reach
  // another.
  LoadedTable t_;
};

TEST_F(SdfByKey, UpdatesTheNamedFieldsOfTheRecordsFoundByKey) {
  // Lower-case field names find the fields stored in upper case; the first
  // line is too short for its key and is skipped; the third ends inside the
  // NAME columns, whose line end becomes a blank.
  const std::string path = write_updates("1 8 qty 9 5 Name 14 10",
                                         "ABC0\r\n"
                                         "ABC00003   42Kiwifruit!\r\n"
                                         "ABC00001   77Pe\r\n");
  ASSERT_TRUE(sdf_import_by_key(t_.db, path));
  // The lines come as record 3, then record 1, yet both land where their key points. Record 2 is
  // named by no line and keeps its values.
  EXPECT_THAT(t_.records(), ElementsAre(live(rec("Pe", "77", "ABC00001")), live(rec("fig", "12", "ABC00002")),
                                        live(rec("Kiwifruit!", "42", "ABC00003"))));
  EXPECT_THAT(message_texts(), IsEmpty());
}

TEST_F(SdfByKey, AFieldStartingPastTheLineEndStopsTheFieldsOfThatLine) {
  const std::string path = write_updates("1 8 NAME 20 4 QTY 9 5", "ABC00002   99\r\n");
  ASSERT_TRUE(sdf_import_by_key(t_.db, path));
  // The line holds 13 characters and its line end: NAME's column 20 lies
  // past it, so neither NAME nor the QTY after it changes.
  EXPECT_THAT(t_.records()[1], live(rec("fig", "12", "ABC00002")));
}

// The import is not undone on failure: pear has its new QTY of 1, while kiwi keeps 5 because the
// line after the unmatched one is never applied.
TEST_F(SdfByKey, TheFirstUnmatchedKeyStopsTheImportAndEarlierLinesStayUpdated) {
  const std::string path = write_updates("1 8 QTY 9 5",
                                         "ABC00001    1\r\n"
                                         "ABC99999    2\r\n"
                                         "ABC00003    3\r\n");
  EXPECT_FALSE(sdf_import_by_key(t_.db, path));
  EXPECT_THAT(message_texts(), ElementsAre("No match for key: ABC99999, in line: ABC99999    2\n"));
  EXPECT_THAT(t_.records(), ElementsAre(live(rec("pear", "1", "ABC00001")), live(rec("fig", "12", "ABC00002")),
                                        live(rec("kiwi", "5", "ABC00003"))));
}

// The index would otherwise find the record by its old key and miss it by
// its new one.
TEST_F(SdfByKey, ChangingAKeyFieldRebuildsTheIndex) {
  // Characters 1 to 8 find the record by its old code and 9 to 16 replace that same code.
  const std::string path = write_updates("1 8 CODE 9 8", "ABC00001ZZZ00001\r\n");
  ASSERT_TRUE(sdf_import_by_key(t_.db, path));
  EXPECT_EQ(t_.records()[0], live(rec("pear", "3", "ZZZ00001")));
  // A separate IndexFile object is opened on the same path, so the check sees what was written to
  // the file and not only what the open database holds in memory. The expected results are 0 for a
  // key that is gone and 1, the record's number, for the new one.
  IndexFile index(t_.index, "CODE");
  ASSERT_TRUE(index.open_index());
  EXPECT_EQ(index.exact_find("ABC00001"), 0u);
  EXPECT_EQ(index.exact_find("ZZZ00001"), 1u);
}

TEST_F(SdfByKey, BadLayoutLinesAreReportedAndNothingChanges) {
  const std::string empty = t_.dir.file("EMPTY.SDF");
  write_file(empty, "");
  struct Case {
    const char* name;
    std::string layout;  // Whole first line, without its line end.
    std::string message;
  } cases[] = {
      {"no key length", t_.index + " 1", "%F has bad first line:\n %I 1\n"},
      {"a key column before the line", t_.index + " 0 8", "%F has bad first line:\n %I 0 8\n"},
      {"a negative field length", t_.index + " 1 8 QTY 9 -5", "%F has bad first line:\n %I 1 8 QTY 9 -5\n"},
      {"an unknown field", t_.index + " 1 8 QTY 9 5 PRICE 1 2", "Unrecognised field name PRICE in %F"},
      {"an index that is not there", t_.dir.file("NONE.IDX") + " 1 8",
       "Could not open index file " + t_.dir.file("NONE.IDX")},
  };
  // The data line below holds a valid key and a QTY of 55, so a layout that was wrongly accepted,
  // even for its first field only, would alter these bytes.
  const std::string before = read_file(t_.table);
  const std::string path = t_.dir.file("UPD.SDF");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path, c.layout + "\r\nABC00001   55\r\n");
    clear_messages();
    EXPECT_FALSE(sdf_import_by_key(t_.db, path));
    std::string expected = c.message;
    for (std::size_t at; (at = expected.find("%F")) != std::string::npos;) expected.replace(at, 2, path);
    for (std::size_t at; (at = expected.find("%I")) != std::string::npos;) expected.replace(at, 2, t_.index);
    EXPECT_THAT(message_texts(), ElementsAre(expected));
    EXPECT_EQ(read_file(t_.table), before);
  }
  clear_messages();
  // An empty file has no layout line to quote, so it gets a message of its own.
  EXPECT_FALSE(sdf_import_by_key(t_.db, empty));
  EXPECT_THAT(message_texts(), ElementsAre(empty + " is empty!"));
}

// NAME, complete at 14 4, is still applied: "Date" replaces "fig" and the rest of the field is
// blanked. QTY stays 12 although the line has 99 in its columns.
TEST_F(SdfByKey, FieldSpecificationsEndAtTheFirstIncompleteOne) {
  // "QTY 9" lacks its length: scanning stops there without a message.
  const std::string path = write_updates("1 8 NAME 14 4 QTY 9", "ABC00002   99Date\r\n");
  ASSERT_TRUE(sdf_import_by_key(t_.db, path));
  EXPECT_EQ(t_.records()[1], live(rec("Date", "12", "ABC00002")));
}

// --- Guards and failed writes -----------------------------------------------

TEST(SdfGuards, TransfersRefuseToOverwriteOrReadTheOpenDatabaseUnderAnySpelling) {
  LoadedTable t(kFields, {live(rec("pear", "3", "ABC00001"))}, "NAME");
  const std::string table_bytes = read_file(t.table);
  const std::string index_bytes = read_file(t.index);
  // Neither spelling equals the path the table was opened with, so comparing the strings would not
  // recognise them; the check has to see that both lead to the same file.
  const std::string other_table = t.dir.path().string() + "/./T.DBF";
  const std::string other_index = t.dir.path().string() + "/../" + t.dir.path().filename().string() + "/T.IDX";

  EXPECT_FALSE(sdf_export(t.db, "", other_table));
  EXPECT_FALSE(sdf_export(t.db, "", other_index));
  // Overwrite is set on purpose: if the guard came after the emptying, the table would be lost
  // before the refusal.
  EXPECT_FALSE(sdf_import(t.db, true, other_table));
  EXPECT_FALSE(sdf_import_by_key(t.db, other_table));
  const std::string is_table = ": that file is the table " + t.table;
  EXPECT_THAT(message_texts(), ElementsAre("Cannot export to " + other_table + is_table,
                                           "Cannot export to " + other_index + ": that file is the index file " + t.index,
                                           "Cannot import from " + other_table + is_table,
                                           "Cannot import from " + other_table + is_table));
  EXPECT_EQ(read_file(t.table), table_bytes);
  EXPECT_EQ(read_file(t.index), index_bytes);
}

TEST(SdfImportOnAFullDisk, ChangesNothingWhenAWriteFails) {
  LoadedTable t(kFields, {live(rec("old", "1", "ABC00001"))});
  const std::string in = t.dir.file("IN.SDF");
  std::string lines;
  for (int i = 0; i < 10; ++i) lines += rec("new", std::to_string(i), "XYZ00000") + "\r\n";
  write_file(in, lines);
  const uint64_t header = t.db.table()->header_length();
  {
    // Room for three more records and part of a fourth.
    FileSizeLimit limit(header + 4 * 24 + 10);
    EXPECT_FALSE(sdf_import(t.db, false, in));
  }
  EXPECT_THAT(message_texts(), ElementsAre("Problem saving record"));
  // The three records that did fit must be withdrawn too, from the count as well as from the
  // file's length.
  EXPECT_EQ(t.db.table()->record_count(), 1u);
  EXPECT_THAT(t.records(), ElementsAre(live(rec("old", "1", "ABC00001"))));
  EXPECT_EQ(std::filesystem::file_size(t.table), header + 24) << "no record past the counted one";
}

}  // namespace
}  // namespace tally
