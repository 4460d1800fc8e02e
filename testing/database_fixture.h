// The fixture of the database tests and of the record-form tests over it:
// a small customer table with its definition, two index files and the
// checks of what the files hold afterwards.
#ifndef TALLY_TESTING_DATABASE_FIXTURE_H_
#define TALLY_TESTING_DATABASE_FIXTURE_H_

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "btree/btree.h"
#include "btree/btree_check.h"
#include "db/database.h"
#include "dbf/record_appender.h"
#include "dbf/table.h"
#include "expr/environment.h"
#include "expr/expression.h"
#include "expr/value.h"
#include "index/index_file.h"
#include "support/error_sink.h"
#include "support/file_handle.h"
#include "testing/scripted_ui.h"
#include "testing/test_database.h"
#include "testing/testing.h"

namespace tally::testing {

// Entries of an index file as (key, record), read with a tree of its own.
using Entries = std::vector<std::pair<std::string, uint32_t>>;

inline Entries sorted(Entries e) {
  std::sort(e.begin(), e.end());
  return e;
}

// A small customer table with two indices (one case-folded through a
// function), a date and three calculations: TOTAL on add and modify, ADDED
// on add only, CHANGED on modify only.
class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tally::testing::clear_messages();
    clear_last_code();
    ui_.set_field_typer(tally::testing::database_form_typer([this] { return &db_; }));
  }
  void TearDown() override {
    EXPECT_TRUE(ui_.done()) << "script not used up";
  }

  std::string definition_text() const {
    return "DBF=" + table_ + "\n"
           "INDEX=" + custno_idc_ + " [CUSTNO]\n"
           "INDEX=" + name_idc_ + " STRUPR [NAME]\n"
           "NCUSTNO\nTC\nL4\nC12\nR3\n"
           "NNAME\nL10\nR4\n"
           "NQTY\nTN\nL4\nR5\n"
           "NPRICE\nTN\nL6.2\nR6\n"
           "NTOTAL\nTN\nL8\nR7\n(([QTY] * [PRICE]) FFORMAT \"%8.2f\")\n"
           "NADDED\nTC\nL3\nR8\n(\"ADD\")*A\n"
           "NCHANGED\nL3\nR9\n(\"MOD\")*M\n"
           "NJOINED\nTD\nL8\nR10\n";
  }

  // Creates the table from the definition and appends `records` (CUSTNO,
  // NAME; "*" before the number marks a deleted record), then loads it and
  // builds its indices.
  void make_database(const std::vector<std::pair<std::string, std::string>>& records) {
    write_file(hdc_, definition_text());
    ASSERT_TRUE(db_.create_table_from_definition(hdc_));
    {
      FileHandle file;
      ASSERT_TRUE(file.open(table_, "r+b"));
      Table table(file, 3);
      ASSERT_TRUE(table.read_header());
      RecordBuffer buffer(table);
      for (const auto& [custno, name] : records) {
        buffer.clear();
        std::string number = custno;
        if (number[0] == '*') {
          buffer.mark_deleted();
          number.erase(0, 1);
        }
        buffer.set_field(0, number);
        buffer.set_field(1, name);
        buffer.set_field(7, "19940215");
        ASSERT_TRUE(append_record(table, buffer));
      }
    }
    ASSERT_TRUE(db_.load_definition(hdc_));
    ASSERT_TRUE(db_.rebuild_indices());
    tally::testing::clear_messages();
  }

  IndexFile& custno_index() { return *db_.indices()[0]; }
  IndexFile& name_index() { return *db_.indices()[1]; }

  // Reads record n of the table file as it is on disk.
  std::string record_on_disk(uint32_t n) {
    FileHandle file;
    EXPECT_TRUE(file.open(table_, "rb"));
    Table table(file, 3);
    EXPECT_TRUE(table.read_header());
    RecordBuffer buffer(table);
    EXPECT_TRUE(table.read_record(buffer, n));
    return std::string(1, buffer.deleted_flag()) + std::string(buffer.data(), buffer.size());
  }
  std::string field_on_disk(uint32_t n, int field) {
    const Table& t = *db_.table();
    return record_on_disk(n).substr(1 + t.field(field).offset(), t.field(field).length());
  }

  // The entries an index file holds, after the engine's integrity check.
  Entries entries_in(const std::string& path) {
    BTreePtr tree = open_tree(path, O_RDONLY);
    EXPECT_TRUE(tree != nullptr) << path;
    if (!tree) return {};
    EXPECT_THAT(check_tree(*tree), ::testing::IsEmpty()) << path;
    Entries entries;
    uint32_t position = 0;
    BTreeNode node;
    for (TreeResult r = first_node(*tree, position, node); r == TreeResult::kOk; r = next_node(*tree, position, node))
      entries.emplace_back(std::string(node.key()), node.record());
    return entries;
  }

  // The entries an index over `key_text` must hold: one per live record.
  Entries expected_entries(const std::string& key_text) {
    FileHandle file;
    EXPECT_TRUE(file.open(table_, "rb"));
    Table table(file, 3);
    EXPECT_TRUE(table.read_header());
    RecordBuffer buffer(table);
    ExprEnvironment environment;
    Expression key(buffer, environment);
    EXPECT_TRUE(key.parse(key_text));
    Entries entries;
    Value value;
    for (uint32_t n = 1; n <= table.record_count(); ++n) {
      EXPECT_TRUE(table.read_record(buffer, n));
      if (buffer.is_deleted()) continue;
      EXPECT_TRUE(key.evaluate(value));
      entries.emplace_back(std::string(cut_key(value.text())), n);
    }
    return sorted(entries);
  }

  // Both index files pass the engine's check and hold exactly one entry per
  // live record.
  void expect_indices_consistent() {
    EXPECT_EQ(sorted(entries_in(custno_idc_)), expected_entries("[CUSTNO]"));
    EXPECT_EQ(sorted(entries_in(name_idc_)), expected_entries("STRUPR [NAME]"));
  }

  // Walks the table from the first record in the current order.
  std::vector<uint32_t> walk() {
    std::vector<uint32_t> order;
    for (bool more = db_.first(true, true); more; more = db_.next(true, true)) order.push_back(db_.table()->current());
    return order;
  }

  // A record image: flag, then the eight fields padded to their lengths.
  static std::string record(char flag, std::vector<std::string> fields) {
    static const std::size_t lengths[] = {4, 10, 4, 6, 8, 3, 3, 8};
    std::string r(1, flag);
    for (std::size_t i = 0; i < 8; ++i) {
      std::string f = i < fields.size() ? fields[i] : "";
      f.resize(lengths[i], ' ');
      r += f;
    }
    return r;
  }

  bool read_current() { return db_.table()->read_record(*db_.record_buffer(), db_.table()->current()); }

  TempDir dir_;
  std::string hdc_ = dir_.file("cust.hdc");
  std::string table_ = dir_.file("cust.dbf");
  std::string custno_idc_ = dir_.file("custno.idc");
  std::string name_idc_ = dir_.file("name.idc");
  tally::testing::ScriptedUi ui_;
  Database db_;
};

}  // namespace tally::testing

#endif  // TALLY_TESTING_DATABASE_FIXTURE_H_
