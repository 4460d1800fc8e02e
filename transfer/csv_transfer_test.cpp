#include "transfer/csv_transfer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbf/codepage.h"
#include "dbf/table.h"
#include "testing/test_database.h"

namespace tally {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::clear_messages;
using testing::FieldSpec;
using testing::LoadedTable;
using testing::message_texts;
using testing::read_file;
using testing::write_file;

// NAME C10, NOTE C12, QTY N8.2, BORN D8, PAID L1.
const std::vector<FieldSpec> kFields = {{"NAME", 'C', 10},
                                        {"NOTE", 'C', 12},
                                        {"QTY", 'N', 8, 2},
                                        {"BORN", 'D', 8},
                                        {"PAID", 'L', 1}};

// A record of kFields: each value padded to its field.
std::string rec(char flag, std::string name, std::string note, std::string qty, std::string born, std::string paid) {
  name.resize(10, ' ');
  note.resize(12, ' ');
  qty.insert(0, 8 - qty.size(), ' ');
  born.resize(8, ' ');
  paid.resize(1, ' ');
  return std::string(1, flag) + name + note + qty + born + paid;
}

// Records whose values need quoting, line breaks (a lone CR too, in ASCII
// text and in text that is decoded), cp1252 text, blanks.
const std::vector<std::string> kRecords = {
    rec(' ', "M\xFCller", "a, \"b\"", "1234.56", "20240314", "T"),
    rec(' ', " Zo\x80", "two\r\nlines", "-0.50", "", "?"),
    rec('*', "gone", "x", "1.00", "19990101", "F"),
    rec(' ', "", "\"", "0.00", "19000101", ""),
    rec(' ', "lone\rcr", "\xE9\rx", "2.00", "20000101", "N"),
};

TEST(CsvExport, WritesAHeaderRowAndQuotedValuesInUtf8) {
  LoadedTable t(kFields, kRecords);
  const std::string out = t.dir.file("out.csv");
  ASSERT_TRUE(csv_export(t.db, "", out, Codepage::utf8()));
  EXPECT_THAT(message_texts(), IsEmpty());
  EXPECT_EQ(read_file(out),
            "NAME,NOTE,QTY,BORN,PAID\r\n"
            "M\xC3\xBCller,\"a, \"\"b\"\"\",1234.56,2024-03-14,T\r\n"
            // A logical '?' is no value: it goes out empty.
            " Zo\xE2\x82\xAC,\"two\r\nlines\",-0.50,,\r\n"
            ",\"\"\"\",0.00,1900-01-01,\r\n"
            "\"lone\rcr\",\"\xC3\xA9\rx\",2.00,2000-01-01,N\r\n");
}

// Export, then import into an empty table: the records come back byte for
// byte, in the file's UTF-8 and in an 8-bit page.
TEST(CsvImport, ARoundTripGivesTheRecordsBack) {
  for (const char* encoding : {"utf-8", "cp1252", "latin1"}) {
    SCOPED_TRACE(encoding);
    const Codepage& page = *Codepage::by_name(encoding);
    LoadedTable source(kFields, kRecords);
    const std::string csv = source.dir.file("out.csv");
    if (page.name() == "iso-8859-1") {
      // Latin-1 has no euro sign: the export says which record holds it.
      EXPECT_FALSE(csv_export(source.db, "", csv, page));
      EXPECT_THAT(message_texts(), ElementsAre("Record 2: field NAME holds a character that iso-8859-1 cannot hold"));
      continue;
    }
    ASSERT_TRUE(csv_export(source.db, "", csv, page));
    LoadedTable target(kFields, {});
    ASSERT_TRUE(csv_import(target.db, false, csv, page));
    EXPECT_THAT(message_texts(), IsEmpty());
    // The '?' of record 2 was exported empty, so it comes back blank.
    EXPECT_THAT(target.records(), ElementsAre(kRecords[0], rec(' ', " Zo\x80", "two\r\nlines", "-0.50", "", ""),
                                              kRecords[3], kRecords[4]));
  }
}

// A bad row ends the import with its line; the rows before it go too.
TEST(CsvImport, ABadRowIsReportedWithItsLineAndNothingIsImported) {
  struct Case {
    const char* name;
    std::string csv;
    std::string message;
    std::size_t kept;
  };
  const Case cases[] = {
      {"a value that is no number", "name,qty\r\nAnn,1\r\nBob,abc\r\n",
       "Line 3: Value abc is not a number for field QTY", 1},
      {"lines in a quoted value count", "name,note,qty\r\n\"A\nB\",\"x\r\ny\",2\r\nBob,,1x5\r\n",
       "Line 5: Value 1x5 is not a number for field QTY", 1},
      {"a number too wide", "qty\n123456.789\n", "Line 2: Value 123456.789 does not fit field QTY", 0},
      {"a date that does not exist", "born\n2023-02-29\n", "Line 2: Date 2023-02-29 is not a valid date for field BORN",
       0},
      {"a logical word", "paid\nmaybe\n", "Line 2: Value maybe is not T, F, Y, N or ? for field PAID", 0},
      {"a time of day", "born\n2024-03-14 10:30:00\n",
       "Line 2: Value 2024-03-14 10:30:00 holds a time of day, which date field BORN cannot hold", 0},
      {"not UTF-8 without a page", "name\nAnn\nM\xFCller\n",
       "Line 3 of " + std::string("in.csv") + " is not UTF-8 text: name its code page (--encoding cp1252)", 1},
      {"a character cp1252 lacks", "name\nAnn\n\xD0\x96uk\n",
       "Line 3: Field NAME cannot hold the character \xD0\x96 (U+0416) in codepage cp1252", 1},
      {"a text longer than its field", "name\nAnn\nABCDEFGHIJK\n",
       "Line 3: the text of field NAME is longer than its 10 characters", 1},
      {"too few values", "name,qty\nAnn,1\nBob\n", "Line 3: 1 values where the header row has 2", 1},
      {"a quote left open", "name,qty\nAnn,1\n\"Bob,2\n", "Line 3: a quoted value is not closed", 1},
      {"text after a closing quote", "name\n\"Ann\"x\nBob\n", "Line 2: text after the closing quote of a value", 0},
      {"no header row", "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedTable t(kFields, {});
    const std::string csv = t.dir.file("in.csv");
    write_file(csv, c.csv);
    EXPECT_FALSE(csv_import(t.db, false, csv, Codepage::utf8()));
    std::string message = c.message.empty() ? csv + " is empty!" : c.message;
    if (const std::size_t at = message.find(" of in.csv"); at != std::string::npos) message.replace(at + 4, 6, csv);
    EXPECT_THAT(message_texts(), ElementsAre(message));
    // All or nothing: the rows before the bad one are not kept either.
    EXPECT_THAT(t.records(), IsEmpty()) << c.kept << " row(s) before the bad one";
    EXPECT_EQ(t.db.table()->record_count(), 0u);
  }
}

// The width counts characters in the table's page, not UTF-8 bytes, and
// not the trailing blanks a writer padded with.
TEST(CsvImport, TextAsLongAsItsFieldIsTakenWhole) {
  LoadedTable t(kFields, {});
  const std::string csv = t.dir.file("in.csv");
  write_file(csv, "name,note\nM\xC3\xBCllerABCD,twelve chars\nAnn         ,\n");
  ASSERT_TRUE(csv_import(t.db, false, csv, Codepage::utf8()));
  EXPECT_THAT(message_texts(), IsEmpty());
  EXPECT_THAT(t.records(), ElementsAre(rec(' ', "M\xFCllerABCD", "twelve chars", "", "", ""),
                                       rec(' ', "Ann", "", "", "", "")));
}

TEST(CsvImport, ColumnsAreMatchedByNameAndTheRestIsBlank) {
  LoadedTable t(kFields, {rec(' ', "old", "old", "1.00", "19990101", "F")});
  const std::string csv = t.dir.file("in.csv");
  // A byte order mark, names in any case and order, an unknown column, a
  // blank line, a row ending at the end of the file without a line end, and
  // dates as a person writes them.
  write_file(csv, "\xEF\xBB\xBFpaid,Born,colour,QTY\r\ny,14/03/24,red,7\r\n\r\nn,20240315,,\r\n?,,blue,-3.456");
  ASSERT_TRUE(csv_import(t.db, true, csv, Codepage::utf8()));
  EXPECT_THAT(message_texts(), ElementsAre("Column colour is not a field of " + t.table + ": skipped"));
  EXPECT_THAT(t.records(), ElementsAre(rec(' ', "", "", "7.00", "20240314", "Y"), rec(' ', "", "", "", "20240315", "N"),
                                       rec(' ', "", "", "-3.46", "", "?")));
}

// What spreadsheets and databases write, read as they mean it.
TEST(CsvImport, ReadsTheFilesOtherProgramsWrite) {
  struct Case {
    const char* name;
    std::string csv;
    CsvReadOptions options;
    std::vector<std::string> records;
    std::vector<std::string> messages;  // "%f" stands for the file's path.
  };
  CsvReadOptions mdy, ymd, comma, tab, point, cp1252;
  mdy.date_order = DateOrder::kMonthDayYear;
  ymd.date_order = DateOrder::kYearMonthDay;
  comma.decimal_comma = 1;
  tab.separator = '\t';
  point.decimal_comma = 0;
  cp1252.encoding = Codepage::by_name("cp1252");
  const Case cases[] = {
      {"a semicolon file with decimal commas (a European spreadsheet)", "NAME;QTY;BORN\r\nAnn;1234,5;14.03.2024\r\n",
       {}, {rec(' ', "Ann", "", "1234.50", "20240314", "")}, {"Separator ';' found in the header row of %f"}},
      {"a tab-separated file", "NAME\tQTY\nA,b\t2.5\n", {}, {rec(' ', "A,b", "", "2.50", "", "")},
       {"Separator tab found in the header row of %f"}},
      {"lines ending in CR alone, the separator found", "NAME;QTY\rAnn;2\rBob;3\r", {},
       {rec(' ', "Ann", "", "2.00", "", ""), rec(' ', "Bob", "", "3.00", "", "")},
       {"Separator ';' found in the header row of %f"}},
      {"a separator named: nothing is said", "NAME\tQTY\nAnn\t2\n", tab, {rec(' ', "Ann", "", "2.00", "", "")}, {}},
      {"a semicolon file with decimal points when told", "NAME;QTY\nAnn;2.5\n", point,
       {rec(' ', "Ann", "", "2.50", "", "")}, {"Separator ';' found in the header row of %f"}},
      {"LibreOffice's dBASE names, quoted", "\"NAME,C,10\",\"QTY,N,8,2\"\nAnn,1.5\n", {},
       {rec(' ', "Ann", "", "1.50", "", "")}, {}},
      {"LibreOffice's dBASE names between semicolons", "NAME,C,10;QTY,N,8,2\nAnn;1,5\n", {},
       {rec(' ', "Ann", "", "1.50", "", "")}, {"Separator ';' found in the header row of %f"}},
      {"logicals in every spelling",
       "paid\ntrue\nFALSE\nt\nF\nyes\nNo\ny\nn\n1\n0\n.T.\n.f.\n?\n\"\"\n",
       {},
       {rec(' ', "", "", "", "", "T"), rec(' ', "", "", "", "", "F"), rec(' ', "", "", "", "", "T"),
        rec(' ', "", "", "", "", "F"), rec(' ', "", "", "", "", "Y"), rec(' ', "", "", "", "", "N"),
        rec(' ', "", "", "", "", "Y"), rec(' ', "", "", "", "", "N"), rec(' ', "", "", "", "", "T"),
        rec(' ', "", "", "", "", "F"), rec(' ', "", "", "", "", "T"), rec(' ', "", "", "", "", "F"),
        rec(' ', "", "", "", "", "?"), rec(' ', "", "", "", "", "")},
       {}},
      {"timestamps at midnight",
       "born\n2024-03-14 00:00:00\n2024-03-15T00:00\n2024-03-16 00:00:00.000+01:00\n17/03/2024 00:00\n", {},
       {rec(' ', "", "", "", "20240314", ""), rec(' ', "", "", "", "20240315", ""), rec(' ', "", "", "", "20240316", ""),
        rec(' ', "", "", "", "20240317", "")},
       {}},
      {"day/month/year by default", "born\n02/01/96\n2024-02-01\n", {},
       {rec(' ', "", "", "", "19960102", ""), rec(' ', "", "", "", "20240201", "")},
       {"Line 2: slashed dates are read as day/month/year (--date-order mdy reads month/day/year)"}},
      {"month/day/year when told; ISO still ISO", "born\n02/01/96\n12/31/2001\n2024-02-01\n", mdy,
       {rec(' ', "", "", "", "19960201", ""), rec(' ', "", "", "", "20011231", ""),
        rec(' ', "", "", "", "20240201", "")},
       {}},
      {"year/month/day when told", "born\n96/02/01\n", ymd, {rec(' ', "", "", "", "19960201", "")}, {}},
      {"numbers with an exponent", "qty\n1.166785e+001\n-2E-3\n", {},
       {rec(' ', "", "", "11.67", "", ""), rec(' ', "", "", "0.00", "", "")}, {}},
      {"a decimal comma with commas separating", "qty\n\"1,25\"\n", comma, {rec(' ', "", "", "1.25", "", "")}, {}},
      {"Latin-1 text when the page is named", "name\nM\xFCller\n", cp1252,
       {rec(' ', "M\xFCller", "", "", "", "")}, {}},
      {"a first line naming the separator, as written for a spreadsheet", "sep=;\r\nNAME;QTY\r\nAnn;2,5\r\n", {},
       {rec(' ', "Ann", "", "2.50", "", "")}, {"Separator ';' named by the first line of %f"}},
      {"the same after a byte order mark, a tab named", "\xEF\xBB\xBFsep=\t\nNAME\tQTY\nAnn\t2\n", {},
       {rec(' ', "Ann", "", "2.00", "", "")}, {"Separator tab named by the first line of %f"}},
      {"skipped columns listed once", "a,name,b\n1,Ann,2\n3,Bob,4\n", {},
       {rec(' ', "Ann", "", "", "", ""), rec(' ', "Bob", "", "", "", "")},
       {"Columns a, b are not fields of %t: skipped"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedTable t(kFields, {});
    const std::string csv = t.dir.file("in.csv");
    write_file(csv, c.csv);
    EXPECT_TRUE(csv_import(t.db, false, csv, c.options));
    std::vector<std::string> messages;
    for (std::string m : c.messages) {
      if (const std::size_t at = m.find("%f"); at != std::string::npos) m.replace(at, 2, csv);
      if (const std::size_t at = m.find("%t"); at != std::string::npos) m.replace(at, 2, t.table);
      messages.push_back(m);
    }
    EXPECT_EQ(message_texts(), messages);
    EXPECT_EQ(t.records(), c.records);
  }
}

// A decimal comma makes a point a thousands separator, refused rather than
// read as a decimal point a thousand times off.
TEST(CsvImport, APointIsRefusedWhereTheDecimalMarkIsAComma) {
  LoadedTable t(kFields, {});
  const std::string csv = t.dir.file("in.csv");
  write_file(csv, "NAME;QTY\nAnn;1.234,5\n");
  EXPECT_FALSE(csv_import(t.db, false, csv, CsvReadOptions()));
  EXPECT_THAT(message_texts(), ElementsAre("Separator ';' found in the header row of " + csv,
                                           "Line 2: Value 1.234,5 is not a number for field QTY (the decimal mark "
                                           "is a comma here)"));
  EXPECT_THAT(t.records(), IsEmpty());
}

// A header row that names no field (the wrong separator, a file of another
// table) changes nothing, even when the import was to overwrite.
TEST(CsvImport, AHeaderRowNamingNoFieldChangesNothing) {
  for (const bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite);
    const std::vector<std::string> old = {rec(' ', "old", "", "1.00", "", "")};
    LoadedTable t(kFields, old);
    const std::string csv = t.dir.file("in.csv");
    write_file(csv, "NAME;QTY\nAnn;1\n");
    CsvReadOptions options;
    options.separator = ',';
    EXPECT_FALSE(csv_import(t.db, overwrite, csv, options));
    EXPECT_THAT(message_texts(),
                ElementsAre("No column of " + csv + " names a field of " + t.table + ": nothing was imported"));
    EXPECT_EQ(t.records(), old);
  }
}

// UTF-16 text as a spreadsheet saves it: the byte order mark, then each
// unit little-endian.
std::string utf16le(std::u16string_view text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t u : text) {
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  }
  return bytes;
}

// "Unicode text" from a spreadsheet is UTF-16 with tabs between the values;
// text that is no UTF-16 after all is refused with its line, nothing taken.
TEST(CsvImport, UnicodeTextFromASpreadsheetIsReadAsUtf16) {
  const std::vector<std::string> old = {rec(' ', "old", "", "1.00", "", "")};
  {
    LoadedTable t(kFields, old);
    const std::string csv = t.dir.file("unicode.txt");
    write_file(csv, utf16le(u"NAME\tQTY\r\nM\u00FCller\t2\r\nZo\u20AC\t3.5\r\n"));
    EXPECT_TRUE(csv_import(t.db, false, csv, CsvReadOptions()));
    EXPECT_THAT(message_texts(), ElementsAre(csv + " is read as UTF-16 text (its byte order mark)",
                                             "Separator tab found in the header row of " + csv));
    EXPECT_THAT(t.records(), ElementsAre(old[0], rec(' ', "M\xFC" "ller", "", "2.00", "", ""),
                                         rec(' ', "Zo\x80", "", "3.50", "", "")));
  }
  {
    LoadedTable t(kFields, old);
    const std::string csv = t.dir.file("broken.txt");
    std::u16string text = u"NAME\r\nAnn\r\nB";
    text += static_cast<char16_t>(0xDC00);
    write_file(csv, utf16le(text + u"b\r\n"));
    EXPECT_FALSE(csv_import(t.db, false, csv, CsvReadOptions()));
    EXPECT_EQ(message_texts().back(), "Line 3 of " + csv + " is not UTF-16 text: a surrogate without its pair");
    EXPECT_EQ(t.records(), old);
  }
  {
    LoadedTable t(kFields, old);
    const std::string csv = t.dir.file("nomark.txt");
    write_file(csv, utf16le(u"NAME\r\nAnn\r\n").substr(2));
    EXPECT_FALSE(csv_import(t.db, false, csv, CsvReadOptions()));
    EXPECT_THAT(message_texts(), ElementsAre("The header row of " + csv +
                                             " holds NUL bytes: if it is UTF-16 text, save it with its byte order "
                                             "mark or as UTF-8"));
    EXPECT_EQ(t.records(), old);
  }
}

}  // namespace
}  // namespace tally
