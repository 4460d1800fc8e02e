// Memo fields through the database's record changes and the record form:
// what a user typing into the form's memo box leaves in the table and its
// memo file.
#include "shell/record_forms.h"

#include <gtest/gtest.h>

#include <string>

#include "db/database.h"
#include "dbf/memo_file.h"
#include "dbf/table.h"
#include "editor/memo_field_editor.h"
#include "editor/record_editor.h"
#include "index/index_file.h"
#include "support/editor_page.h"
#include "testing/scripted_ui.h"
#include "testing/test_database.h"
#include "testing/testing.h"

namespace tally {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

class DatabaseMemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui_.set_field_typer(testing::database_form_typer([this] { return &db_; }));
    write_file(hdc_, "DBF=" + dir_.file("notes.dbf") + "\nINDEX=" + dir_.file("title.idc") +
                         " [TITLE]\nNTITLE\nL8\nR3\nNNOTES\nTM\nL10\nR4\nNSHORT\nTM\nL10\nR7\n"
                         "(\"made \" STRCAT [TITLE])*A\n");
    ASSERT_TRUE(db_.create_table_from_definition(hdc_));
    ASSERT_TRUE(db_.load_definition(hdc_, LockMode::kExclusive));
  }

  // The memo field `field` (1 NOTES, 2 SHORT) of record n, as a reader of
  // the files finds it.
  std::string memo_of(uint32_t n, int field) {
    RecordBuffer buffer(*db_.table());
    EXPECT_TRUE(db_.table()->read_record(buffer, n));
    std::string text;
    EXPECT_TRUE(memo_text(buffer, field, text));
    return text;
  }

  TempDir dir_;
  std::string hdc_ = dir_.file("notes.hdc");
  std::string memo_path_ = dir_.file("notes.dbt");
  testing::ScriptedUi ui_;
  Database db_;
};

TEST_F(DatabaseMemoTest, TheFormsBoxHasTheRowsDownToTheNextField) {
  int seen = 0;
  for (const auto& item : db_.editor()->field_editors()) {
    if (const auto* memo = dynamic_cast<const MemoFieldEditor*>(item.get())) {
      // NOTES at row 4 has rows 4-6 before SHORT at row 7; SHORT has the
      // page's rows down to its end (at most kMemoBoxMaxRows).
      EXPECT_EQ(memo->rows(), seen == 0 ? 3 : kMemoBoxMaxRows);
      ++seen;
    }
  }
  EXPECT_EQ(seen, 2);
}

TEST_F(DatabaseMemoTest, TypedLinesBecomeAMemoWithCrLfAndACalculationFillsAMemo) {
  ui_.page(PageButton::kOk, {{"TITLE", "one"}, {"NOTES", "first line\nCaf\xc3\xa9"}});
  ASSERT_EQ(add_record(db_, ui_, true), kEditOk);
  EXPECT_EQ(memo_of(1, 1), "first line\r\nCaf\xe9");  // cp1252 in the file.
  EXPECT_EQ(memo_of(1, 2), "made one     ");  // [TITLE] as stored, padded.
  // The memo file holds the text at block 1 with its end.
  EXPECT_EQ(read_file(memo_path_).substr(512, 18), "first line\r\nCaf\xe9\x1a\x1a");
}

TEST_F(DatabaseMemoTest, AChangedMemoGoesIntoNewBlocksAndAnUnchangedOneWritesNothing) {
  ui_.page(PageButton::kOk, {{"TITLE", "one"}, {"NOTES", "old text"}});
  ASSERT_EQ(add_record(db_, ui_, true), kEditOk);
  const std::string memo_before = read_file(memo_path_);
  const std::string table_before = read_file(dir_.file("notes.dbf"));

  // Typed again as shown: no change, no new block.
  ASSERT_TRUE(db_.first(true, true));
  ASSERT_TRUE(db_.table()->read_record(*db_.record_buffer(), 1));
  ui_.page(PageButton::kOk, {{"NOTES", "old text"}});
  EXPECT_EQ(modify_current(db_, ui_, true), kEditOk);
  EXPECT_EQ(read_file(memo_path_), memo_before);
  EXPECT_EQ(read_file(dir_.file("notes.dbf")), table_before);

  ASSERT_TRUE(db_.table()->read_record(*db_.record_buffer(), 1));
  ui_.page(PageButton::kOk, {{"NOTES", "new text"}});
  EXPECT_EQ(modify_current(db_, ui_, true), kEditOk);
  EXPECT_EQ(memo_of(1, 1), "new text");
  // The old memo is where it was; the new one is past it.
  const std::string memo_after = read_file(memo_path_);
  EXPECT_EQ(memo_after.substr(0, memo_before.size()).substr(512), memo_before.substr(512));
  EXPECT_GT(memo_after.size(), memo_before.size());

  // Cancelled: nothing is written.
  ASSERT_TRUE(db_.table()->read_record(*db_.record_buffer(), 1));
  ui_.page(PageButton::kCancel, {{"NOTES", "never"}});
  EXPECT_EQ(modify_current(db_, ui_, true), kEditCancelled);
  EXPECT_EQ(read_file(memo_path_), memo_after);
  EXPECT_EQ(memo_of(1, 1), "new text");
}

TEST_F(DatabaseMemoTest, AMemoFieldCannotBeAnIndexKey) {
  write_file(hdc_, "DBF=" + dir_.file("notes.dbf") + "\nINDEX=" + dir_.file("memo.idc") + " [NOTES 1 4]\nNTITLE\nL8\n");
  {
    // A sound index file with no entries, so that the load reaches the key.
    IndexFile empty(dir_.file("memo.idc"), "", dir_.file("memo.idc"));
    ASSERT_TRUE(empty.create_index());
    empty.close();
  }
  testing::clear_messages();
  Database other;
  db_.end_command();  // The table's lock, for the other database's load.
  ASSERT_TRUE(other.load_definition(hdc_)) << ::testing::PrintToString(testing::message_texts());
  EXPECT_EQ(testing::message_texts(),
            (std::vector<std::string>{"Index " + dir_.file("memo.idc") +
                                      ": memo field NOTES cannot be part of an index key"}));
  EXPECT_EQ(other.current_index(), nullptr);
}

// A program that keeps the table open between commands (tallywin) reads
// the memos another program added meanwhile.
TEST_F(DatabaseMemoTest, MemosAddedByAnotherProgramAreReadAtTheNextCommand) {
  ui_.page(PageButton::kOk, {{"TITLE", "one"}, {"NOTES", "mine"}});
  ASSERT_EQ(add_record(db_, ui_, true), kEditOk);
  db_.end_command();
  {
    Database other;
    ASSERT_TRUE(other.load_definition(hdc_, LockMode::kExclusive));
    other.record_buffer()->clear();
    ASSERT_EQ(other.append_record(other.record_bytes(), {{1, std::string(2000, 'o')}}), ChangeStatus::kDone);
  }
  ASSERT_TRUE(db_.begin_command(LockMode::kShared));
  EXPECT_EQ(memo_of(2, 1), std::string(2000, 'o'));
  EXPECT_EQ(memo_of(1, 1), "mine");
}

TEST(MemoLines, BoxLinesAndStoredLineEnds) {
  EXPECT_EQ(memo_lines_for_box("a\r\nb\rc\nd"), "a\nb\nc\nd");
  EXPECT_EQ(memo_lines_from_box("a\nb\r\nc\rd"), "a\r\nb\r\nc\r\nd");
  EXPECT_EQ(memo_lines_from_box(memo_lines_for_box("x\r\n\r\ny")), "x\r\n\r\ny");
}

}  // namespace
}  // namespace tally
