#include "transfer/sql_export.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dbf/codepage.h"
#include "dbf/table.h"
#include "testing/loaded_table.h"
#include "transfer/export_value.h"

namespace tally {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::FieldLine;
using testing::LoadedTable;
using testing::message_texts;
using testing::read_file;
using testing::write_file;

ExportColumn column(char type, int length, int decimals = 0) {
  const FieldDesc field("F", type, static_cast<uint16_t>(length), 0, static_cast<uint8_t>(decimals));
  return export_column(field, 0, Codepage::fallback());
}

TEST(ExportValue, EmptyMarkersOfEveryWriterHaveNoValueAndValuesAreMadePlain) {
  struct Case {
    const char* name;
    ExportColumn column;
    std::string bytes;
    ValueState state;
    std::string value;
  };
  const std::string nuls(8, '\0');
  const Case cases[] = {
      {"text without its trailing blanks and NULs", column('C', 8), std::string(" a b\0\0 ", 7) + " ",
       ValueState::kValue, " a b"},
      {"blank text", column('C', 4), "    ", ValueState::kEmpty, ""},
      {"text of NULs", column('C', 4), std::string(4, '\0'), ValueState::kEmpty, ""},
      {"a NUL inside text is dropped", column('C', 4), std::string("a\0b ", 4), ValueState::kValue, "ab"},
      {"cp1252 text in UTF-8", column('C', 4), "M\xFC\x80 ", ValueState::kValue, "M\xC3\xBC\xE2\x82\xAC"},
      {"a whole number", column('N', 6), "  0042", ValueState::kValue, "42"},
      {"a plus sign", column('N', 6), "   +12", ValueState::kValue, "12"},
      {"minus zero", column('N', 6), "    -0", ValueState::kValue, "0"},
      {"zero decimals of a whole number", column('N', 6), "  12.0", ValueState::kValue, "12"},
      {"a fraction in a whole number", column('N', 6), "  12.5", ValueState::kInvalid, ""},
      {"a decimal", column('N', 8, 2), "  -12.50", ValueState::kValue, "-12.50"},
      {"a decimal without its whole part", column('N', 8, 2), "     .50", ValueState::kValue, "0.50"},
      {"a decimal comma", column('N', 8, 2), "    1,25", ValueState::kValue, "1.25"},
      {"an exponent", column('F', 10, 2), "  1.5E+003", ValueState::kValue, "1.5E003"},
      {"an exponent in a whole number", column('N', 6), "  1E+3", ValueState::kInvalid, ""},
      {"a blank number", column('N', 6), "      ", ValueState::kEmpty, ""},
      {"a number of NULs", column('N', 6), std::string(6, '\0'), ValueState::kEmpty, ""},
      {"a number of stars (GDAL)", column('N', 6, 2), "******", ValueState::kEmpty, ""},
      {"letters in a number", column('N', 6), "   12a", ValueState::kInvalid, ""},
      {"a sign alone", column('N', 6), "     -", ValueState::kInvalid, ""},
      {"a date", column('D', 8), "20240229", ValueState::kValue, "2024-02-29"},
      {"a date of zeros", column('D', 8), "00000000", ValueState::kEmpty, ""},
      {"a blank date", column('D', 8), "        ", ValueState::kEmpty, ""},
      {"a date of NULs", column('D', 8), nuls, ValueState::kEmpty, ""},
      {"a day that does not exist", column('D', 8), "20230229", ValueState::kInvalid, ""},
      {"a date cut short", column('D', 8), "2023    ", ValueState::kInvalid, ""},
      {"true", column('L', 1), "t", ValueState::kValue, "1"},
      {"yes", column('L', 1), "Y", ValueState::kValue, "1"},
      {"false", column('L', 1), "F", ValueState::kValue, "0"},
      {"no", column('L', 1), "n", ValueState::kValue, "0"},
      {"unknown", column('L', 1), "?", ValueState::kEmpty, ""},
      {"a blank logical", column('L', 1), " ", ValueState::kEmpty, ""},
      {"a NUL logical", column('L', 1), std::string(1, '\0'), ValueState::kEmpty, ""},
      {"another letter", column('L', 1), "X", ValueState::kInvalid, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = "<";
    EXPECT_EQ(export_value(c.column, c.bytes, Codepage::fallback(), out), c.state);
    EXPECT_EQ(out, "<" + c.value);
  }
}

TEST(ExportValue, ColumnKindsFollowTheFieldTypes) {
  EXPECT_EQ(column('C', 10).kind, ColumnKind::kText);
  EXPECT_EQ(column('N', 10).kind, ColumnKind::kInteger);
  EXPECT_EQ(column('F', 10).kind, ColumnKind::kInteger);
  EXPECT_EQ(column('N', 10, 2).kind, ColumnKind::kDecimal);
  EXPECT_EQ(column('D', 8).kind, ColumnKind::kDate);
  EXPECT_EQ(column('L', 1).kind, ColumnKind::kLogical);
  // A memo is a text column of its memo's text, of no width.
  EXPECT_EQ(column('M', 10).kind, ColumnKind::kText);
  EXPECT_TRUE(column('M', 10).memo);
  EXPECT_EQ(sql_column_type(column('M', 10), SqlDialect::kPostgres), "text");
  // Bytes that are no text: a binary integer.
  EXPECT_EQ(column('I', 4).kind, ColumnKind::kNone);
}

TEST(SqlNames, PlainLowerCaseNamesStayAsTheyAreOthersAreQuoted) {
  EXPECT_EQ(sql_identifier("custno"), "custno");
  EXPECT_EQ(sql_identifier("_x2"), "_x2");
  EXPECT_EQ(sql_identifier("order"), "\"order\"");
  EXPECT_EQ(sql_identifier("user"), "\"user\"");
  EXPECT_EQ(sql_identifier("Stock"), "\"Stock\"");
  EXPECT_EQ(sql_identifier("2024"), "\"2024\"");
  EXPECT_EQ(sql_identifier("a \"b\""), "\"a \"\"b\"\"\"");
  EXPECT_EQ(sql_identifier("gr\xC3\xB6\xC3\x9F" "e"), "\"gr\xC3\xB6\xC3\x9F" "e\"");
}

TEST(SqlTypes, EachKindHasItsTypeInBothDialects) {
  struct Case {
    ExportColumn column;
    const char* postgres;
    const char* sqlite;
  };
  const Case cases[] = {
      {column('C', 30), "varchar(30)", "TEXT"},       {column('N', 9), "integer", "INTEGER"},
      {column('N', 10), "bigint", "INTEGER"},         {column('N', 18), "bigint", "INTEGER"},
      {column('N', 19), "numeric(19,0)", "NUMERIC"},  {column('N', 10, 2), "numeric(10,2)", "REAL"},
      {column('F', 20, 10), "numeric(20,10)", "REAL"}, {column('D', 8), "date", "DATE"},
      {column('L', 1), "boolean", "BOOLEAN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.postgres);
    EXPECT_EQ(sql_column_type(c.column, SqlDialect::kPostgres), c.postgres);
    EXPECT_EQ(sql_column_type(c.column, SqlDialect::kSqlite), c.sqlite);
  }
}

TEST(SqlIndices, KeysOfAFieldOrAFunctionOfOneAreIndexedOthersAreNot) {
  std::vector<ExportColumn> columns = {column('C', 10), column('N', 5)};
  columns[0].name = "NAME";
  columns[1].name = "QTY";
  const std::vector<std::string> names = {"name", "qty"};
  struct Case {
    const char* key;
    const char* expression;  // nullptr: not indexed
  };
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
    if (c.expression != nullptr) EXPECT_EQ(expression, c.expression);
  }
}

// NAME C8, QTY N4, PRICE N6.2, BORN D8, PAID L1.
const std::vector<FieldLine> kFields = {
    {"NAME", 8, ""}, {"QTY", 4, "", 'N'}, {"PRICE", 6, "", 'N', 2}, {"BORN", 8, "", 'D'}, {"PAID", 1, "", 'L'}};
// A record of kFields: each value padded to its field (numbers aligned right).
std::string rec(char flag, std::string name, std::string qty, std::string price, std::string born, std::string paid) {
  name.resize(8, ' ');
  qty.insert(0, 4 - qty.size(), ' ');
  price.insert(0, 6 - price.size(), ' ');
  born.resize(8, ' ');
  paid.resize(1, ' ');
  return std::string(1, flag) + name + qty + price + born + paid;
}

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
  EXPECT_THAT(message_texts(), ElementsAre("Record 4: field QTY holds x0, which is no whole number: exported empty"));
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
            "COPY t (name, qty, price, born, paid) FROM stdin WITH (FREEZE);\n"
            "O'Hara\\\\\\t\t12\t-1.50\t2024-03-14\tt\n"
            "a\\r\\nb\t\\N\t\\N\t\\N\t\\N\n"
            "\\N\t\\N\t2.00\t\\N\tf\n"
            "\\.\n"
            "COMMIT;\n");
}

TEST(SqlExport, SqliteScriptInsertsInOneTransaction) {
  LoadedTable t(kFields, kRecords, "STRUPR [NAME]");
  const std::string out = t.dir.file("out.sql");
  SqlExportOptions options;
  options.dialect = SqlDialect::kSqlite;
  options.table_name = "Stock";
  options.create_indexes = true;
  ASSERT_TRUE(sql_export(t.db, "PAID = \"T\" | PAID = \"n\"", out, options));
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
  write_file(out, "old");
  EXPECT_FALSE(sql_export(t.db, "QTY +", out, SqlExportOptions{}));
  SqlExportOptions options;
  options.definition_path = t.definition;
  EXPECT_FALSE(sql_export(t.db, "", t.definition, options));
  EXPECT_FALSE(sql_export(t.db, "", t.table, options));
  EXPECT_EQ(message_texts().back(), "Cannot export to " + t.table + ": that file is the table " + t.table);
  EXPECT_EQ(read_file(out), "old");
  EXPECT_FALSE(std::filesystem::exists(out + ".new"));
  EXPECT_FALSE(std::filesystem::exists(t.definition + ".new"));
}

TEST(SqlExport, ManyRowsAreSplitIntoInsertsOfAFewHundred) {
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
  EXPECT_NE(script.find("('x',1,1.00,'2000-01-01',1);\nINSERT"), std::string::npos) << script.substr(0, 300);
}

}  // namespace
}  // namespace tally
