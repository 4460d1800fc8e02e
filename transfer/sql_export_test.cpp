/*
 * Checks how stored field bytes become exported values, how names, types and index keys become
 * SQL, and what whole scripts look like. The value and type tests build a table of one field in
 * memory and pass raw bytes through its codec to export_value. The script tests load a real table
 * from a temporary folder, run sql_export on it and compare the written file byte for byte. They
 * share the same five fields and four records, whose odd values each stand for one rule of the
 * export. Messages reported on the way are read back through message_texts.
 */
#include "transfer/sql_export.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dbf/codepage.h"
#include "dbf/field_codec.h"
#include "support/file_handle.h"
#include "dbf/table.h"
#include "testing/test_database.h"
#include "transfer/export_value.h"

namespace tally {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FieldSpec;
using testing::LoadedTable;
using testing::message_texts;
using testing::read_file;
using testing::write_file;

// The type of a field in a table of one field, made in memory.
struct Type {
  // The cases fill this struct by position, so the order of the members matters: Type{'N', 8, 2}
  // is a number 8 wide with 2 decimals, and a version can be given only after the decimals.
  char letter;
  int length;
  int decimals = 0;
  uint8_t version = 3;  // 0x30: Visual FoxPro
};

// A table of one field F, not on any disk, with its codec.
class OneField {
 public:
  // The codec is made in the body, after add_field, so that it is built over a table that already
  // has its field.
  explicit OneField(const Type& t) : table_(file_, t.version) {
    table_.add_field("F", t.letter, static_cast<uint8_t>(t.length), static_cast<uint8_t>(t.decimals));
    codec_ = std::make_unique<RecordCodec>(table_);
  }
  ExportColumn column() const { return export_column(*codec_, 0, Codepage::fallback()); }
  // The export's value of the field holding `bytes`.
  ValueState value(const std::string& bytes, std::string& out) const {
    // Two steps, as in an export: the codec reads the field's value from the bytes, then
    // export_value turns it into text. The bytes are the whole field, so the cases pad them to its
    // length.
    return export_value(column(), codec_->value(0, bytes.data(), bytes.size()), Codepage::fallback(), out);
  }

 private:
  // The order of these members matters: table_ is constructed from file_ and codec_ from table_,
  // and they are destroyed the other way round.
  FileHandle file_;
  Table table_;
  std::unique_ptr<RecordCodec> codec_;
};

// The table and its codec are gone when this returns, so callers can use only what the column
// itself holds.
ExportColumn column(char type, int length, int decimals = 0, uint8_t version = 3) {
  return OneField(Type{type, length, decimals, version}).column();
}

// The version decides how a type letter is read: B is a double in a table of this version and has
// kind kNone in one of version 3.
constexpr uint8_t kVfp = 0x30;

// Blank, NUL and star fillings all count as empty, which is not the same as invalid: an empty
// value is a plain NULL, while an invalid one is also reported when a table is exported.
TEST(ExportValue, EmptyMarkersOfEveryWriterHaveNoValueAndValuesAreMadePlain) {
  struct Case {
    const char* name;
    Type column;
    std::string bytes;
    ValueState state;
    std::string value;
  };
  // Made by count, because a string literal converted to std::string would end at its first NUL.
  // The cases with NULs inside give their length for the same reason.
  const std::string nuls(8, '\0');
  const Case cases[] = {
      {"text without its trailing blanks and NULs", Type{'C', 8}, std::string(" a b\0\0 ", 7) + " ",
       ValueState::kValue, " a b"},
      {"blank text", Type{'C', 4}, "    ", ValueState::kEmpty, ""},
      {"text of NULs", Type{'C', 4}, std::string(4, '\0'), ValueState::kEmpty, ""},
      {"text ends at a NUL", Type{'C', 4}, std::string("a\0b ", 4), ValueState::kValue, "a"},
      {"cp1252 text in UTF-8", Type{'C', 4}, "M\xFC\x80 ", ValueState::kValue, "M\xC3\xBC\xE2\x82\xAC"},
      {"a whole number", Type{'N', 6}, "  0042", ValueState::kValue, "42"},
      {"a plus sign", Type{'N', 6}, "   +12", ValueState::kValue, "12"},
      {"minus zero", Type{'N', 6}, "    -0", ValueState::kValue, "0"},
      {"zero decimals of a whole number", Type{'N', 6}, "  12.0", ValueState::kValue, "12"},
      {"a fraction in a whole number", Type{'N', 6}, "  12.5", ValueState::kInvalid, ""},
      {"a decimal", Type{'N', 8, 2}, "  -12.50", ValueState::kValue, "-12.50"},
      {"a decimal without its whole part", Type{'N', 8, 2}, "     .50", ValueState::kValue, "0.50"},
      {"a decimal comma", Type{'N', 8, 2}, "    1,25", ValueState::kValue, "1.25"},
      {"an exponent", Type{'F', 10, 2}, "  1.5E+003", ValueState::kValue, "1.5E003"},
      {"an exponent in a whole number", Type{'N', 6}, "  1E+3", ValueState::kInvalid, ""},
      {"a blank number", Type{'N', 6}, "      ", ValueState::kEmpty, ""},
      {"a number of NULs", Type{'N', 6}, std::string(6, '\0'), ValueState::kEmpty, ""},
      {"a number of stars (GDAL)", Type{'N', 6, 2}, "******", ValueState::kEmpty, ""},
      {"letters in a number", Type{'N', 6}, "   12a", ValueState::kInvalid, ""},
      {"a sign alone", Type{'N', 6}, "     -", ValueState::kInvalid, ""},
      {"a date", Type{'D', 8}, "20240229", ValueState::kValue, "2024-02-29"},
      {"a date of zeros", Type{'D', 8}, "00000000", ValueState::kEmpty, ""},
      {"a blank date", Type{'D', 8}, "        ", ValueState::kEmpty, ""},
      {"a date of NULs", Type{'D', 8}, nuls, ValueState::kEmpty, ""},
      {"a day that does not exist", Type{'D', 8}, "20230229", ValueState::kInvalid, ""},
      {"a date cut short", Type{'D', 8}, "2023    ", ValueState::kInvalid, ""},
      {"true", Type{'L', 1}, "t", ValueState::kValue, "1"},
      {"yes", Type{'L', 1}, "Y", ValueState::kValue, "1"},
      {"false", Type{'L', 1}, "F", ValueState::kValue, "0"},
      {"no", Type{'L', 1}, "n", ValueState::kValue, "0"},
      {"unknown", Type{'L', 1}, "?", ValueState::kEmpty, ""},
      {"a blank logical", Type{'L', 1}, " ", ValueState::kEmpty, ""},
      {"a NUL logical", Type{'L', 1}, std::string(1, '\0'), ValueState::kEmpty, ""},
      {"another letter", Type{'L', 1}, "X", ValueState::kInvalid, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The text starts with a mark to show that export_value appends: what stood there stays, and
    // an empty or invalid value adds nothing after it.
    std::string out = "<";
    EXPECT_EQ(OneField(c.column).value(c.bytes, out), c.state);
    EXPECT_EQ(out, "<" + c.value);
  }
}

// The same letter can give different kinds: N is an integer without decimals and a decimal with
// them, and B depends on the table's version.
TEST(ExportValue, ColumnKindsFollowTheFieldTypes) {
  EXPECT_EQ(column('C', 10).kind, ColumnKind::kText);
  EXPECT_EQ(column('N', 10).kind, ColumnKind::kInteger);
  EXPECT_EQ(column('F', 10).kind, ColumnKind::kInteger);
  EXPECT_EQ(column('N', 10, 2).kind, ColumnKind::kDecimal);
  EXPECT_EQ(column('D', 8).kind, ColumnKind::kDate);
  EXPECT_EQ(column('L', 1).kind, ColumnKind::kLogical);
  EXPECT_EQ(column('I', 4, 0, kVfp).kind, ColumnKind::kInteger);
  EXPECT_EQ(column('Y', 8, 4, kVfp).kind, ColumnKind::kDecimal);
  EXPECT_EQ(column('B', 8, 0, kVfp).kind, ColumnKind::kDouble);
  EXPECT_EQ(column('T', 8, 0, kVfp).kind, ColumnKind::kTimestamp);
  EXPECT_EQ(column('V', 10, 0, kVfp).kind, ColumnKind::kText);
  EXPECT_EQ(column('0', 1, 0, kVfp).kind, ColumnKind::kSystem);
  // A memo is a text column of its memo's text, of no width.
  EXPECT_EQ(column('M', 10).kind, ColumnKind::kText);
  // The kind alone does not tell a memo from a character field, so the flag is checked too. It is
  // what makes the type text instead of varchar(10), 10 being only the size of the memo reference
  // in the record.
  EXPECT_TRUE(column('M', 10).memo);
  EXPECT_EQ(sql_column_type(column('M', 10), SqlDialect::kPostgres), "text");
  // Bytes whose values are not read here: dBASE's B, a pointer to binary
  // data.
  EXPECT_EQ(column('B', 10).kind, ColumnKind::kNone);
  EXPECT_EQ(column('G', 10, 0, kVfp).kind, ColumnKind::kNone);
}

TEST(ExportValue, FoxProBinaryTypesAreReadByTheirLayouts) {
  struct Case {
    const char* name;
    Type column;
    std::string bytes;
    ValueState state;
    std::string value;
  };
  // The bytes are little-endian. FE FF FF FF is -2. Currency counts ten-thousandths in 64 bits: 4E
  // 61 BC is 12345678, so 1234.5678, and its four decimals appear although the field is declared
  // with none. A date and time is two 32-bit numbers, the day and then the milliseconds: D2 8A 25
  // 00 is 2460370 and B8 6A F3 02 is 49507000.
  const Case cases[] = {
      {"an integer", Type{'I', 4, 0, kVfp}, std::string("\xFE\xFF\xFF\xFF", 4), ValueState::kValue, "-2"},
      {"the least integer", Type{'I', 4, 0, kVfp}, std::string("\0\0\0\x80", 4), ValueState::kValue, "-2147483648"},
      {"currency", Type{'Y', 8, 0, kVfp}, std::string("\x4E\x61\xBC\0\0\0\0\0", 8), ValueState::kValue, "1234.5678"},
      {"negative currency", Type{'Y', 8, 0, kVfp}, std::string("\xFB\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8), ValueState::kValue,
       "-0.0005"},
      {"a double", Type{'B', 8, 0, kVfp}, std::string("\0\0\0\0\0\0\xF8\x3F", 8), ValueState::kValue, "1.5"},
      {"not a number", Type{'B', 8, 0, kVfp}, std::string("\0\0\0\0\0\0\xF8\x7F", 8), ValueState::kInvalid, ""},
      // Julian day 2460370 is 2024-02-29; 49507000 ms is 13:45:07.
      {"a date and time", Type{'T', 8, 0, kVfp}, std::string("\xD2\x8A\x25\0\xB8\x6A\xF3\x02", 8), ValueState::kValue,
       "2024-02-29 13:45:07"},
      {"milliseconds", Type{'T', 8, 0, kVfp}, std::string("\xD2\x8A\x25\0\x01\0\0\0", 8), ValueState::kValue,
       "2024-02-29 00:00:00.001"},
      {"an empty date and time", Type{'T', 8, 0, kVfp}, std::string(8, '\0'), ValueState::kEmpty, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    EXPECT_EQ(OneField(c.column).value(c.bytes, out), c.state);
    EXPECT_EQ(out, c.value);
  }
}

// Each quoted case breaks the plain form in its own way: a reserved word, a capital letter, a
// digit in front, a blank with quotes inside, and bytes outside ASCII.
TEST(SqlNames, PlainLowerCaseNamesStayAsTheyAreOthersAreQuoted) {
  EXPECT_EQ(sql_identifier("custno"), "custno");
  EXPECT_EQ(sql_identifier("_x2"), "_x2");
  EXPECT_EQ(sql_identifier("order"), "\"order\"");
  EXPECT_EQ(sql_identifier("user"), "\"user\"");
  EXPECT_EQ(sql_identifier("Stock"), "\"Stock\"");
  EXPECT_EQ(sql_identifier("2024"), "\"2024\"");
  EXPECT_EQ(sql_identifier("a \"b\""), "\"a \"\"b\"\"\"");
  // The literal is split before the last e because a hex escape takes every hex digit that
  // follows, and e is one.
  EXPECT_EQ(sql_identifier("gr\xC3\xB6\xC3\x9F" "e"), "\"gr\xC3\xB6\xC3\x9F" "e\"");
}

TEST(SqlTypes, EachKindHasItsTypeInBothDialects) {
  struct Case {
    ExportColumn column;
    const char* postgres;
    const char* sqlite;
  };
  // The widths 9, 10, 18 and 19 lie on both sides of each limit. A 32-bit integer ends at
  // 2147483647, so not every number of 10 digits fits; a 64-bit one ends at 19 digits, so 18
  // always fit. Currency is numeric(19,4) because its 64-bit count has up to 19 digits, whatever
  // the field's stored length of 8.
  const Case cases[] = {
      {column('C', 30), "varchar(30)", "TEXT"},       {column('N', 9), "integer", "INTEGER"},
      {column('N', 10), "bigint", "INTEGER"},         {column('N', 18), "bigint", "INTEGER"},
      {column('N', 19), "numeric(19,0)", "NUMERIC"},  {column('N', 10, 2), "numeric(10,2)", "REAL"},
      {column('F', 20, 10), "numeric(20,10)", "REAL"}, {column('D', 8), "date", "DATE"},
      {column('L', 1), "boolean", "BOOLEAN"},
      {column('I', 4, 0, kVfp), "integer", "INTEGER"},
      {column('Y', 8, 4, kVfp), "numeric(19,4)", "REAL"},
      {column('B', 8, 0, kVfp), "double precision", "REAL"},
      {column('T', 8, 0, kVfp), "timestamp", "DATETIME"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.postgres);
    EXPECT_EQ(sql_column_type(c.column, SqlDialect::kPostgres), c.postgres);
    EXPECT_EQ(sql_column_type(c.column, SqlDialect::kSqlite), c.sqlite);
  }
}

TEST(SqlIndices, KeysOfAFieldOrAFunctionOfOneAreIndexedOthersAreNot) {
  // Columns made by column() are all called F, so the names are set by hand.
  std::vector<ExportColumn> columns = {column('C', 10), column('N', 5)};
  columns[0].name = "NAME";
  columns[1].name = "QTY";
  // Runs parallel to the columns: names[i] is the SQL name of columns[i].
  const std::vector<std::string> names = {"name", "qty"};
  struct Case {
    const char* key;
    const char* expression;  // nullptr: not indexed
  };
  // Brackets, blanks and case make no difference to a key. Functions are taken from the outside
  // in, and one without effect on the field falls away: STRUPR TRUNC NAME gives upper(name), and
  // STRUPR of the number QTY gives just qty. A part of a field, a joined key, arithmetic, an
  // unknown field and an empty key are not indexed.
  const Case cases[] = {
      {"NAME", "name"},
      {"[name]", "name"},
      {" STRUPR [NAME] ", "upper(name)"},
      {"strlwr(NAME)", "lower(name)"},
      {"TRUNC [NAME]", "name"},
      {"STRUPR TRUNC NAME", "upper(name)"},
      {"STRUPR QTY", "qty"},
      {"[NAME 1 3]", nullptr},
      {"NAME STRCAT QTY", nullptr},
      {"QTY + 1", nullptr},
      {"CITY", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    std::string expression;
    EXPECT_EQ(sql_index_expression(c.key, columns, names, expression), c.expression != nullptr);
    // The expression is compared only when the key was accepted; what it holds after false is not
    // fixed here.
    if (c.expression != nullptr) {
      EXPECT_EQ(expression, c.expression);
    }
  }
}

// NAME C8, QTY N4, PRICE N6.2, BORN D8, PAID L1.
const std::vector<FieldSpec> kFields = {
    {"NAME", 'C', 8}, {"QTY", 'N', 4}, {"PRICE", 'N', 6, 2}, {"BORN", 'D', 8}, {"PAID", 'L', 1}};
// A record of kFields: each value padded to its field (numbers aligned right).
std::string rec(char flag, std::string name, std::string qty, std::string price, std::string born, std::string paid) {
  // Text is padded on the right, and a name longer than 8 would be cut.
  name.resize(8, ' ');
  // Numbers are padded on the left. The count is unsigned, so a quantity of more than 4
  // characters, or a price of more than 6, would wrap round to a huge count and throw.
  qty.insert(0, 4 - qty.size(), ' ');
  price.insert(0, 6 - price.size(), ' ');
  born.resize(8, ' ');
  paid.resize(1, ' ');
  // The flag comes first, a blank for a live record and a star for a deleted one. A record is 1 +
  // 8 + 4 + 6 + 8 + 1 = 28 bytes.
  return std::string(1, flag) + name + qty + price + born + paid;
}

// The first record needs escaping, the second has a line break and an empty marker in every other
// field, the third is deleted, and the fourth has a blank name and a quantity that is no number.
const std::vector<std::string> kRecords = {
    rec(' ', "O'Hara\\\t", "12", "-1.50", "20240314", "T"),
    rec(' ', "a\r\nb", "****", "", "00000000", "?"),
    rec('*', "gone", "1", "1.00", "19990101", "F"),
    rec(' ', "", "x0", "2.00", "", "n"),
};

TEST(SqlExport, PostgresScriptCopiesEscapedTextAndNulls) {
  LoadedTable t(kFields, kRecords);
  const std::string out = t.dir.file("out.sql");
  ASSERT_TRUE(sql_export(t.db, "", out, SqlExportOptions{}));
  // The message says record 4 although only three rows are written, since the deleted record keeps
  // its number. A value that cannot be read does not fail the export: it is written as \N.
  EXPECT_THAT(message_texts(), ElementsAre("Record 4: field QTY holds x0, which is no whole number: exported empty"));
  // In the first row the name's own backslash and tab come out as two-character escapes, while the
  // real tab after them separates the columns.
  EXPECT_EQ(read_file(out),
            "-- T.DBF as written by tally export-sql\n"
            "SET client_encoding = 'UTF8';\n"
            "SET standard_conforming_strings = on;\n"
            "BEGIN;\n"
            "CREATE TABLE t (\n"
            "  name varchar(8),\n"
            "  qty integer,\n"
            "  price numeric(6,2),\n"
            "  born date,\n"
            "  paid boolean\n"
            ");\n"
            "COPY t (name, qty, price, born, paid) FROM stdin;\n"
            "O'Hara\\\\\\t\t12\t-1.50\t2024-03-14\tt\n"
            "a\\r\\nb\t\\N\t\\N\t\\N\t\\N\n"
            "\\N\t\\N\t2.00\t\\N\tf\n"
            "\\.\n"
            "COMMIT;\n");
}

TEST(SqlExport, SqliteScriptInsertsInOneTransaction) {
  // The index sets the order of the rows: the blank name comes before O'HARA, so record 4 is
  // written ahead of record 1.
  LoadedTable t(kFields, kRecords, "STRUPR [NAME]");
  const std::string out = t.dir.file("out.sql");
  SqlExportOptions options;
  options.dialect = SqlDialect::kSqlite;
  options.table_name = "Stock";
  options.create_indexes = true;
  // The criterion takes records 1 and 4 only; record 2 has ? in PAID and record 3 has F.
  ASSERT_TRUE(sql_export(t.db, "PAID = \"T\" | PAID = \"n\"", out, options));
  // Only the single quote is doubled here. The backslash and the tab stand as they are, because
  // SQLite has no backslash escapes in its strings.
  EXPECT_EQ(read_file(out),
            "-- T.DBF as written by tally export-sql\n"
            "BEGIN;\n"
            "CREATE TABLE \"Stock\" (\n"
            "  name TEXT,\n"
            "  qty INTEGER,\n"
            "  price REAL,\n"
            "  born DATE,\n"
            "  paid BOOLEAN\n"
            ");\n"
            "INSERT INTO \"Stock\" VALUES\n"
            "(NULL,NULL,2.00,NULL,0),\n"
            "('O''Hara\\\t',12,-1.50,'2024-03-14',1);\n"
            "CREATE INDEX stock_t ON \"Stock\" (upper(name));\n"
            "COMMIT;\n");
}

TEST(SqlExport, RefusalsLeaveTheTargetAsItWasAndNothingBesideIt) {
  LoadedTable t(kFields, kRecords);
  const std::string out = t.dir.file("out.sql");
  // Old content in the target shows whether a refused export touched it.
  write_file(out, "old");
  EXPECT_FALSE(sql_export(t.db, "QTY +", out, SqlExportOptions{}));
  SqlExportOptions options;
  options.definition_path = t.definition;
  EXPECT_FALSE(sql_export(t.db, "", t.definition, options));
  EXPECT_FALSE(sql_export(t.db, "", t.table, options));
  // Only the last message is compared, as the refusals before it have reported theirs too.
  EXPECT_EQ(message_texts().back(), "Cannot export to " + t.table + ": that file is the table " + t.table);
  EXPECT_EQ(read_file(out), "old");
  // The script is built under this name beside the target, so a file left here would mean that the
  // export had begun to write.
  EXPECT_FALSE(std::filesystem::exists(out + ".new"));
  EXPECT_FALSE(std::filesystem::exists(t.definition + ".new"));
}

TEST(SqlExport, ManyRowsAreSplitIntoInsertsOfAFewHundred) {
  // One row more than fits in a statement: 501 rows must give one INSERT of 500 and one of a
  // single row.
  std::vector<std::string> records(kSqliteRowsPerInsert + 1, rec(' ', "x", "1", "1.00", "20000101", "T"));
  LoadedTable t(kFields, records);
  const std::string out = t.dir.file("out.sql");
  SqlExportOptions options;
  options.dialect = SqlDialect::kSqlite;
  ASSERT_TRUE(sql_export(t.db, "", out, options));
  const std::string script = read_file(out);
  std::size_t inserts = 0;
  for (std::size_t at = script.find("INSERT"); at != std::string::npos; at = script.find("INSERT", at + 1)) ++inserts;
  EXPECT_EQ(inserts, 2u);
  // The first statement must end in a semicolon, not a comma, with the next INSERT on the
  // following line. On failure only the start of the long script is printed.
  EXPECT_NE(script.find("('x',1,1.00,'2000-01-01',1);\nINSERT"), std::string::npos) << script.substr(0, 300);
}

}  // namespace
}  // namespace tally
