#include "index/lookup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "expr/expression.h"
#include "support/error_sink.h"
#include "support/file_handle.h"
#include "testing/testing.h"
#include "index/index_file.h"
#include "dbf/record_appender.h"
#include "dbf/table.h"

namespace tally {
namespace {

using ::testing::ElementsAre;
using tally::testing::message_texts;

// Lookup tables of two fields, CODE (2) and NAME (12), each with an index on
// CODE, and a one-field table whose record buffer the expressions are
// parsed for (so that its field names do not hide anything).
class LookupTest : public ::testing::Test {
 protected:
  using Rows = std::vector<std::pair<const char*, const char*>>;

  void SetUp() override {
    lookups_ = install_lookup_functions(environment_);
    ASSERT_NE(lookups_, nullptr);
    tally::testing::clear_messages();
    clear_last_code();
    ASSERT_TRUE(own_file_.open(dir_.file("own.dbf"), "w+b"));
    own_table_ = std::make_unique<Table>(own_file_, 3);
    own_table_->add_field("QTY", 'N', 4);
    ASSERT_TRUE(own_table_->write_header());
    ASSERT_TRUE(own_table_->read_header());
    own_record_ = std::make_unique<RecordBuffer>(*own_table_);
  }

  // Writes `name`.dbf with `rows` and `name`.idx over CODE; answers the paths.
  std::pair<std::string, std::string> write_lookup_table(const std::string& name, const Rows& rows) {
    std::string dbf = dir_.file(name + ".dbf"), idx = dir_.file(name + ".idx");
    FileHandle file;
    EXPECT_TRUE(file.open(dbf, "w+b"));
    Table table(file, 3);
    table.add_field("CODE", 'C', 2);
    table.add_field("NAME", 'C', 12);
    EXPECT_TRUE(table.write_header());
    RecordBuffer record(table);
    IndexFile index(idx, "CODE");
    EXPECT_TRUE(index.create_index());
    for (const auto& [code, city] : rows) {
      record.clear();
      record.set_field(0, code);
      record.set_field(1, city);
      EXPECT_TRUE(append_record(table, record));
      EXPECT_TRUE(index.add(code, table.record_count()));
    }
    return {dbf, idx};
  }

  // Parses and evaluates `text` for the own record buffer; the value's text,
  // or a note when there is none.
  std::string eval(const std::string& text) {
    Expression e(*own_record_, environment_);
    if (!e.parse(text)) return "<no parse>";
    Value v;
    if (!e.evaluate(v)) return "<no value>";
    return std::string(v.text());
  }

  static std::string q(const std::string& s) { return "\"" + s + "\""; }

  tally::testing::TempDir dir_;
  FileHandle own_file_;
  std::unique_ptr<Table> own_table_;
  std::unique_ptr<RecordBuffer> own_record_;
  ExprEnvironment environment_;
  LookupContext* lookups_ = nullptr;  // Owned by environment_.
};

TEST_F(LookupTest, AChainFetchesTheFieldAndEachMissingStepHasItsMarker) {
  auto [dbf, idx] = write_lookup_table("cities", {{"AB", "Abbotsford"}, {"CD", "Cardiff"}});
  struct Step {
    std::string text;
    std::string value;
  } steps[] = {
      {"LU_FIELD " + q("NAME"), "!!!BAD DBF!!!"},
      {"LU_DBF " + q(dbf), "1.000000"},
      {"LU_FIELD " + q("NAME"), "!!!BAD IDC!!!"},
      {"LU_IDC " + q(idx), "1.000000"},
      {"LU_FIELD " + q("NAME"), "!!!BAD KEY!!!"},
      {"LU_KEY " + q("CD"), "1.000000"},
      {"LU_FIELD " + q("NAME"), "Cardiff     "},  // the whole field as stored
      {"lu_field " + q("name"), "Cardiff     "},  // operator and field names ignore case
      {"LU_FIELD " + q("ALL_FIELDS"), "CDCardiff     "},
      {"LU_FIELD " + q("NOSUCH"), "!!!BAD FIELD!!!"},
      {"LU_KEY " + q("XY"), "0.000000"},  // absent: no error
      {"LU_FIELD " + q("NAME"), "!!!BAD KEY!!!"},
      {"LU_KEY " + q("cd"), "0.000000"},  // keys are compared exactly
      {"LU_KEY " + q("CD "), "0.000000"},
      {"LU_DBF " + q(dbf) + ", LU_IDC " + q(idx) + ", LU_KEY " + q("AB") + ", LU_FIELD " + q("NAME"),
       "Abbotsford  "},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.text);
    EXPECT_EQ(eval(s.text), s.value);
  }
  EXPECT_TRUE(message_texts().empty());
  EXPECT_EQ(last_code(), 0);
}

TEST_F(LookupTest, UnchangedNamesOpenNothingAgain) {
  auto [dbf, idx] = write_lookup_table("cities", {{"AB", "Abbotsford"}});
  std::string chain = "LU_DBF " + q(dbf) + ", LU_IDC " + q(idx) + ", LU_KEY " + q("AB") + ", LU_FIELD " + q("NAME");
  ASSERT_EQ(eval(chain), "Abbotsford  ");
  // With both files moved away, the same names still answer from what is
  // open: nothing was opened again.
  std::filesystem::rename(dbf, dir_.file("moved.dbf"));
  std::filesystem::rename(idx, dir_.file("moved.idx"));
  EXPECT_EQ(eval(chain), "Abbotsford  ");
  EXPECT_TRUE(message_texts().empty());

  // The same file named in other letter case is another name: opened again,
  // and here it is gone. The failure leaves no table usable.
  std::string upper = dir_.file("CITIES.DBF");
  EXPECT_EQ(eval("LU_DBF " + q(upper)), "0.000000");
  EXPECT_THAT(message_texts(), ElementsAre("Could not open file " + upper + "\n"));
  EXPECT_EQ(last_code(), 2);
  EXPECT_EQ(eval("LU_FIELD " + q("NAME")), "!!!BAD DBF!!!");
  EXPECT_EQ(lookups_->table_name(), "");
}

TEST_F(LookupTest, TheKeySearchesOnlyWhenItChanges) {
  auto [dbf, idx] = write_lookup_table("cities", {{"AB", "Abbotsford"}, {"CD", "Cardiff"}});
  std::string prefix = "LU_DBF " + q(dbf) + ", LU_IDC " + q(idx) + ", LU_KEY ";
  ASSERT_EQ(eval(prefix + q("AB") + ", LU_FIELD " + q("NAME")), "Abbotsford  ");

  // Change record 1 on disk behind the lookup's back.
  {
    FileHandle file;
    ASSERT_TRUE(file.open(dbf, "r+b"));
    Table table(file, 3);
    ASSERT_TRUE(table.read_header());
    RecordBuffer record(table);
    ASSERT_TRUE(table.read_record(record, 1));
    record.set_field(1, "Aberdeen");
    ASSERT_TRUE(table.write_record(record, 1));
  }
  // The same key reads nothing: the loaded record is what it was.
  EXPECT_EQ(eval(prefix + q("AB") + ", LU_FIELD " + q("NAME")), "Abbotsford  ");
  // Another key and back: searched and read again.
  EXPECT_EQ(eval(prefix + q("CD") + ", LU_FIELD " + q("NAME")), "Cardiff     ");
  EXPECT_EQ(eval(prefix + q("AB") + ", LU_FIELD " + q("NAME")), "Aberdeen    ");
  EXPECT_TRUE(message_texts().empty());
}

TEST_F(LookupTest, KeysSearchedBeforeAreServedUntilTheProgramWritesAFile) {
  auto [dbf, idx] = write_lookup_table("cities", {{"AB", "Abbotsford"}, {"CD", "Cardiff"}});
  std::string prefix = "LU_DBF " + q(dbf) + ", LU_IDC " + q(idx) + ", LU_KEY ";
  auto name_of = [&](const char* key) { return eval(prefix + q(key) + ", LU_FIELD " + q("NAME")); };
  ASSERT_EQ(name_of("AB"), "Abbotsford  ");
  ASSERT_EQ(name_of("XY"), "!!!BAD KEY!!!");

  // Bytes changed by another program: a key searched before still answers
  // from the copy taken then (record 1 starts after the 97-byte header).
  {
    std::FILE* raw = std::fopen(dbf.c_str(), "r+b");
    ASSERT_NE(raw, nullptr);
    std::fseek(raw, 97 + 3, SEEK_SET);
    std::fputs("Zermatt   ", raw);
    std::fclose(raw);
  }
  EXPECT_EQ(name_of("CD"), "Cardiff     ");
  EXPECT_EQ(name_of("AB"), "Abbotsford  ");
  EXPECT_EQ(name_of("XY"), "!!!BAD KEY!!!");

  // Any write of this program to a table or index drops the copies.
  auto [other_dbf, other_idx] = write_lookup_table("other", {{"XY", "Xanten"}});
  EXPECT_EQ(name_of("CD"), "Cardiff     ");
  EXPECT_EQ(name_of("AB"), "Zermatt     ");
  EXPECT_TRUE(message_texts().empty());
}

// An index entry past the records the lookup table counts (its count cut
// by another program, the bytes still there) finds no record; a record
// appended since the table was opened is found.
TEST_F(LookupTest, AnEntryPastTheCountIsNoRecordButAnAppendedOneIs) {
  auto [dbf, idx] = write_lookup_table("cities", {{"AB", "Abbotsford"}, {"CD", "Cardiff"}, {"EF", "Exeter"}});
  std::string prefix = "LU_DBF " + q(dbf) + ", LU_IDC " + q(idx) + ", LU_KEY ";
  auto name_of = [&](const char* key) { return eval(prefix + q(key) + ", LU_FIELD " + q("NAME")); };
  // The count (offset 4) cut to 1 before the lookup opens the table.
  auto set_count = [&](char count) {
    std::FILE* raw = std::fopen(dbf.c_str(), "r+b");
    ASSERT_NE(raw, nullptr);
    std::fseek(raw, 4, SEEK_SET);
    std::fputc(count, raw);
    std::fclose(raw);
  };
  set_count(1);
  EXPECT_EQ(name_of("AB"), "Abbotsford  ");
  EXPECT_EQ(name_of("CD"), "!!!BAD KEY!!!");
  // Counted again, as an append through another handle leaves it.
  set_count(2);
  EXPECT_EQ(name_of("CD"), "Cardiff     ");
  EXPECT_EQ(name_of("EF"), "!!!BAD KEY!!!");
  EXPECT_TRUE(message_texts().empty());
}

TEST_F(LookupTest, SwitchingTableOrIndexMakesTheKeySearchAgain) {
  auto [towns_dbf, towns_idx] = write_lookup_table("towns", {{"AB", "Abingdon"}, {"CD", "Cowes"}});
  auto [ports_dbf, ports_idx] = write_lookup_table("ports", {{"CD", "Dover"}, {"AB", "Poole"}});
  auto field = [&] { return eval("LU_FIELD " + q("NAME")); };

  ASSERT_EQ(eval("LU_DBF " + q(towns_dbf) + ", LU_IDC " + q(towns_idx) + ", LU_KEY " + q("AB")), "1.000000");
  EXPECT_EQ(field(), "Abingdon    ");

  // Another table with the same index and key: the record is read anew,
  // from the new table (record 1 of ports is Dover).
  EXPECT_EQ(eval("LU_DBF " + q(ports_dbf)), "1.000000");
  EXPECT_EQ(field(), "!!!BAD KEY!!!");
  EXPECT_EQ(eval("LU_KEY " + q("AB")), "1.000000");
  EXPECT_EQ(field(), "Dover       ");

  // Its own index with the same key: searched again (AB is record 2 there).
  EXPECT_EQ(eval("LU_IDC " + q(ports_idx)), "1.000000");
  EXPECT_EQ(field(), "!!!BAD KEY!!!");
  EXPECT_EQ(eval("LU_KEY " + q("AB")), "1.000000");
  EXPECT_EQ(field(), "Poole       ");

  // Loading a definition forgets the names: the next LU_DBF opens the file
  // again (here it is gone, so it fails).
  std::filesystem::remove(ports_dbf);
  lookups_->forget_names();
  EXPECT_EQ(field(), "!!!BAD DBF!!!");
  EXPECT_EQ(eval("LU_DBF " + q(ports_dbf)), "0.000000");
  EXPECT_THAT(message_texts(), ElementsAre("Could not open file " + ports_dbf + "\n"));
}

TEST_F(LookupTest, FailuresOfTheLayersBelowAreTheirMessagesAndYieldZero) {
  auto [dbf, idx] = write_lookup_table("cities", {{"AB", "Abbotsford"}});
  std::string junk = dir_.file("junk.dbf");
  tally::testing::write_file(junk, "not a table");
  std::string missing_idx = dir_.file("missing.idx");
  struct Case {
    const char* name;
    std::string text;
    std::string message;
    int code;
  } cases[] = {
      {"missing table", "LU_DBF " + q(dir_.file("none.dbf")), "Could not open file " + dir_.file("none.dbf") + "\n",
       2},
      {"not a table", "LU_DBF " + q(junk), "Error reading header", 1},
      {"missing index", "LU_IDC " + q(missing_idx), "Could not open index file " + missing_idx, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lookups_->forget_names();
    tally::testing::clear_messages();
    clear_last_code();
    EXPECT_EQ(eval(c.text), "0.000000");
    EXPECT_THAT(message_texts(), ElementsAre(c.message));
    EXPECT_EQ(last_code(), c.code);
  }

  // A failed LU_DBF drops the table that was open before.
  lookups_->forget_names();
  ASSERT_EQ(eval("LU_DBF " + q(dbf) + ", LU_IDC " + q(idx) + ", LU_KEY " + q("AB")), "1.000000");
  tally::testing::clear_messages();
  EXPECT_EQ(eval("LU_DBF " + q(junk)), "0.000000");
  EXPECT_EQ(eval("LU_FIELD " + q("NAME")), "!!!BAD DBF!!!");
  EXPECT_EQ(eval("LU_KEY " + q("AB")), "0.000000");

  // An entry for a record the table does not have: nothing can be read, so
  // nothing is loaded (and the table layer says nothing).
  {
    IndexFile stale(idx, "");
    ASSERT_TRUE(stale.open_index());
    ASSERT_TRUE(stale.add("ZZ", 99));
  }
  lookups_->forget_names();
  tally::testing::clear_messages();
  EXPECT_EQ(eval("LU_DBF " + q(dbf) + ", LU_IDC " + q(idx) + ", LU_KEY " + q("ZZ")), "0.000000");
  EXPECT_FALSE(lookups_->has_record());
  EXPECT_EQ(eval("LU_FIELD " + q("NAME")), "!!!BAD KEY!!!");
  EXPECT_THAT(message_texts(), ::testing::IsEmpty());

  // An index opened before any table: LU_KEY needs both.
  lookups_->forget_names();
  EXPECT_EQ(eval("LU_IDC " + q(idx)), "1.000000");
  EXPECT_EQ(eval("LU_KEY " + q("AB")), "0.000000");
  EXPECT_EQ(eval("LU_FIELD " + q("NAME")), "!!!BAD DBF!!!");
}

TEST_F(LookupTest, TheEmptyNameIsNeverTakenForWhatIsOpen) {
  // Nothing open and nothing loaded is not an open table, index or record
  // called "".
  EXPECT_EQ(eval("LU_DBF " + q("")), "0.000000");
  EXPECT_EQ(eval("LU_IDC " + q("")), "0.000000");
  EXPECT_EQ(eval("LU_KEY " + q("")), "0.000000");
  EXPECT_THAT(message_texts(), ElementsAre("Could not open file \n", "Could not open index file "));

  // A record found under the empty key is loaded like any other.
  auto [dbf, idx] = write_lookup_table("blank", {{"", "Nowhere"}});
  EXPECT_EQ(eval("LU_DBF " + q(dbf) + ", LU_IDC " + q(idx) + ", LU_KEY " + q("") + ", LU_FIELD " + q("NAME")),
            "Nowhere     ");
  EXPECT_TRUE(lookups_->has_record());
}

}  // namespace
}  // namespace tally
