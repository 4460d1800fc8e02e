/*
 * Drives the record forms with a scripted user and checks the answers against the bytes left in
 * the table and index files. A test builds a small database, queues a button and typed texts with
 * ui_.page, and then runs one form, so the script must be queued before the call. Modify and
 * delete work from the record buffer, hence the goto or first followed by read_current ahead of
 * them; undelete reads the record itself. The fixture's database keeps its state within a test, so
 * later steps build on the records and current index that earlier ones left.
 */
#include "shell/record_forms.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/database.h"
#include "dbf/table.h"
#include "editor/record_editor.h"
#include "index/index_file.h"
#include "support/error_sink.h"
#include "testing/database_fixture.h"
#include "testing/testing.h"

namespace tally {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tally::testing::DatabaseTest;
using tally::testing::Entries;
using tally::testing::message_texts;
using tally::testing::read_file;
using tally::testing::sorted;
using tally::testing::write_file;

// The three fields are 12, 12 and 10 bytes wide. With QTY 8, SHARE is 8 / 3 = 2.666..., stored as
// 2.67 for its two decimals, and BIG is 8000.
TEST_F(DatabaseTest, CalculatedNumbersAreRoundedOrRefused) {
  const std::string hdc = dir_.file("calc.hdc");
  write_file(hdc, "NQTY\nTN\nL12\nNSHARE\nTN\nL12.2\n([QTY] / 3)\nNBIG\nTN\nL10\n([QTY] * 1000)\n");
  ASSERT_TRUE(db_.create_table_from_definition(hdc));
  ASSERT_TRUE(db_.load_definition(hdc));
  ui_.page(PageButton::kOk, {{"QTY", "8"}});
  EXPECT_EQ(add_record(db_, ui_, true), kEditOk);
  ASSERT_EQ(db_.table()->record_count(), 1u);
  // A second handle and Table read the record back from the file, so the check does not depend on
  // what db_ holds in memory.
  FileHandle file;
  ASSERT_TRUE(file.open(dir_.file("calc.dbf"), "rb"));
  Table table(file, 3);
  ASSERT_TRUE(table.read_header());
  RecordBuffer buffer(table);
  ASSERT_TRUE(table.read_record(buffer, 1));
  EXPECT_EQ(std::string(buffer.data(), buffer.size()), "           8        2.67      8000");
  const std::string before = read_file(dir_.file("calc.dbf"));
  // Emptied here so that the exact list below holds only what the refused record reports.
  tally::testing::clear_messages();
  // The typed number fits QTY's 12 places, but times 1000 it has 12 digits and BIG has room for
  // 10.
  ui_.page(PageButton::kOk, {{"QTY", "123456789"}});
  // A failure, told apart from a cancel.
  EXPECT_EQ(add_record(db_, ui_, true), kEditFailed);
  EXPECT_THAT(message_texts(), ElementsAre("Value 123456789000 does not fit field BIG"));
  // add_record applies the calculations before append_record, so a refused value stops it while
  // the file is still untouched.
  EXPECT_EQ(read_file(dir_.file("calc.dbf")), before);
  EXPECT_EQ(db_.table()->record_count(), 1u);
}

// Only the add calculations run: ADDED becomes ADD over the typed text, while CHANGED, which a
// modify fills with MOD, keeps XY. The total is 3 * 2.5 = 7.50, and 3.4.1995 is read day first,
// giving 19950403.
TEST_F(DatabaseTest, AddAppliesTheAddCalculations) {
  make_database({{"C002", "Bravo"}, {"C004", "Delta"}});
  ui_.page(PageButton::kOk, {{"CUSTNO", "C003"}, {"NAME", "charlie"}, {"QTY", "3"}, {"PRICE", "2.5"},
                              {"ADDED", "typed"}, {"CHANGED", "XY"}, {"JOINED", "3.4.1995"}});
  EXPECT_EQ(add_record(db_, ui_, true), kEditOk);
  EXPECT_EQ(db_.table()->record_count(), 3u);
  EXPECT_EQ(db_.table()->current(), 3u);
  EXPECT_EQ(record_on_disk(3), record(' ', {"C003", "charlie", "   3", "  2.50", "    7.50", "ADD", "XY", "19950403"}));
  expect_indices_consistent();
  // The current index stands on the new record: next goes on from there.
  ASSERT_TRUE(db_.next(true, true));
  // By customer number the order is C002, C003, C004, which are records 1, 3 and 2, so the one
  // after the new record is record 2.
  EXPECT_EQ(db_.table()->current(), 2u);

  // Cancel writes nothing.
  const std::string before = read_file(table_);
  ui_.page(PageButton::kCancel, {{"CUSTNO", "C009"}});
  EXPECT_EQ(add_record(db_, ui_, true), kEditCancelled);
  EXPECT_EQ(read_file(table_), before);
  EXPECT_EQ(db_.table()->record_count(), 3u);
}

TEST_F(DatabaseTest, ModifyMovesChangedKeysAndAppliesModifyCalculations) {
  make_database({{"C001", "Alpha"}, {"C002", "Bravo"}, {"C003", "Charlie"}, {"C004", "Delta"}});
  ASSERT_TRUE(db_.first(true, true));
  ASSERT_TRUE(read_current());
  ASSERT_EQ(db_.table()->current(), 1u);
  // C001 becomes a second C003: its entry moves behind record 3's.
  ui_.page(PageButton::kOkNext, {{"CUSTNO", "C003"}, {"QTY", "2"}, {"PRICE", "4"}});
  // The answer only passes the button on; modify_current does not move, which is why the next()
  // below starts from record 1.
  EXPECT_EQ(modify_current(db_, ui_, true), kEditOkNext);
  // ADDED stays blank because a modify does not run the add calculations; the total is 2 * 4 =
  // 8.00.
  EXPECT_EQ(record_on_disk(1), record(' ', {"C003", "Alpha", "   2", "  4.00", "    8.00", "", "MOD", "19940215"}));
  expect_indices_consistent();
  ASSERT_TRUE(db_.next(true, true));
  EXPECT_EQ(db_.table()->current(), 4u);
  // Equal keys keep the order of their insertion: C002 is record 2, then come both C003 entries,
  // record 3 before the moved record 1, then C004.
  EXPECT_EQ(walk(), (std::vector<uint32_t>{2, 3, 1, 4}));
}

TEST_F(DatabaseTest, ModifyWithoutAChangeWritesNothing) {
  make_database({{"C001", "Alpha"}, {"C002", "Bravo"}});
  const std::string table_before = read_file(table_);
  const std::string custno_before = read_file(custno_idc_);
  const std::string name_before = read_file(name_idc_);
  ASSERT_TRUE(db_.first(true, true));
  ASSERT_TRUE(read_current());
  // The text typed equals what is shown; the date is confirmed unchanged.
  ui_.page(PageButton::kOk, {{"NAME", "Alpha"}});
  // The comparison comes before the modify calculations. Were they applied first, CHANGED would
  // turn to MOD and an untouched record would be written.
  EXPECT_EQ(modify_current(db_, ui_, true), kEditOk);
  EXPECT_EQ(read_file(table_), table_before);
  EXPECT_EQ(read_file(custno_idc_), custno_before);
  EXPECT_EQ(read_file(name_idc_), name_before);
}

TEST_F(DatabaseTest, ModifyOfANonKeyFieldLeavesTheIndicesAlone) {
  make_database({{"C001", "Alpha"}, {"C002", "Bravo"}});
  const std::string custno_before = read_file(custno_idc_);
  const std::string name_before = read_file(name_idc_);
  ASSERT_TRUE(db_.first(true, true));
  ASSERT_TRUE(read_current());
  ui_.page(PageButton::kOk, {{"QTY", "5"}});
  EXPECT_EQ(modify_current(db_, ui_, true), kEditOk);
  // Field numbers count from 0 here: CUSTNO is 0, NAME 1, QTY 2 and JOINED 7.
  EXPECT_EQ(field_on_disk(1, 2), "   5");
  EXPECT_EQ(read_file(custno_idc_), custno_before);
  EXPECT_EQ(read_file(name_idc_), name_before);
}

TEST_F(DatabaseTest, ModifyKeepsDatesTheFormCannotShow) {
  // dd/mm/yy cannot carry the century, nor tell a blank date from 00/00/00:
  // confirmed unchanged, such dates keep their bytes.
  make_database({{"C001", "Alpha"}, {"C002", "Bravo"}});
  for (const char* date : {"20030403", "        "}) {
    SCOPED_TRACE(date);
    ASSERT_TRUE(db_.first(true, true));
    ASSERT_TRUE(read_current());
    db_.record_buffer()->set_field(7, date);
    // The date goes straight into the table, past the form, so that buffer and disk agree when the
    // form opens.
    ASSERT_TRUE(db_.table()->write_record(*db_.record_buffer(), 1));
    // QTY differs in each round so that the record really is written. The same number twice would
    // leave the second round unchanged, and the date would survive without being tested.
    ui_.page(PageButton::kOk, {{"QTY", date[0] == '2' ? "1" : "2"}});
    EXPECT_EQ(modify_current(db_, ui_, true), kEditOk);
    EXPECT_EQ(field_on_disk(1, 7), date);
  }
  // A typed date is stored, a two-digit year in the 1900s.
  ASSERT_TRUE(db_.first(true, true));
  ASSERT_TRUE(read_current());
  ui_.page(PageButton::kOk, {{"JOINED", "7/8/99"}});
  EXPECT_EQ(modify_current(db_, ui_, true), kEditOk);
  // Day first again: 7/8/99 is 7 August 1999.
  EXPECT_EQ(field_on_disk(1, 7), "19990807");
}

TEST_F(DatabaseTest, ModifyNoticesAChangeAfterANulByte) {
  make_database({{"C001", "Alpha"}});
  // A record from elsewhere with a NUL in its first field.
  ASSERT_TRUE(db_.first(true, true));
  ASSERT_TRUE(read_current());
  // The NUL stands at offset 1 and NAME begins at offset 4. A comparison that ended at the NUL
  // would see no difference and drop the new name.
  db_.record_buffer()->data()[1] = '\0';
  ASSERT_TRUE(db_.table()->write_record(*db_.record_buffer(), 1));
  ui_.page(PageButton::kOk, {{"NAME", "Zulu"}});
  EXPECT_EQ(modify_current(db_, ui_, true), kEditOk);
  EXPECT_EQ(field_on_disk(1, 1), "Zulu      ");
}

TEST_F(DatabaseTest, AFailedWriteIsReportedAndLeavesTheIndices) {
  make_database({{"C001", "Alpha"}, {"C002", "Bravo"}});
  const std::string custno_before = read_file(custno_idc_);
  ASSERT_TRUE(db_.first(true, true));
  ASSERT_TRUE(read_current());
  // The table file reopened for reading only: every write fails.
  ASSERT_TRUE(db_.table_file().open(table_, "rb"));
  ui_.page(PageButton::kOk, {{"CUSTNO", "C009"}});
  EXPECT_EQ(modify_current(db_, ui_, true), kEditFailed);
  ui_.page(PageButton::kOk);
  EXPECT_EQ(delete_current(db_, ui_, true), kEditFailed);
  ui_.page(PageButton::kOk, {{"CUSTNO", "C010"}});
  EXPECT_EQ(add_record(db_, ui_, true), kEditFailed);
  const std::string nothing = "Nothing was changed: " + table_ + " and its indices are as they were";
  // Each of the three refused operations reports a pair of messages: the failed save, then the
  // assurance that nothing changed.
  EXPECT_THAT(message_texts(), ElementsAre("Problem saving record", nothing, "Problem saving record", nothing,
                                           "Problem saving record", nothing));
  // CUSTNO is a key field, so a modify that had touched the index before the failed record write
  // would show up here.
  EXPECT_EQ(read_file(custno_idc_), custno_before);
  EXPECT_EQ(db_.table()->record_count(), 2u);
  expect_indices_consistent();
}

TEST_F(DatabaseTest, DeleteMovesOnAndAtTheEndsTurnsBack) {
  make_database({{"C001", "Alpha"}, {"C002", "Bravo"}, {"C003", "Charlie"}});
  struct Case {
    const char* name;
    uint32_t record;      // In custno order, record n is the n-th.
    PageButton button;
    int answer;
    uint32_t current_after;
  } cases[] = {
      {"OK+Previous at the first record goes to the next", 1, PageButton::kOkPrevious, kEditOk, 2},
      {"OK+Next at the last record goes back", 3, PageButton::kOkNext, kEditOk, 2},
      {"OK+Previous of the only live record finds none", 2, PageButton::kOkPrevious, kEditOk, 0},
  };
  // The cases share one table and run in order. Deleting record 1 leaves 2 and 3; deleting 3 finds
  // nothing after it and turns back to 2; deleting 2 finds nothing either way, so no record is
  // current. Reordering them changes the expected results.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db_.table()->goto_record(c.record));
    ASSERT_TRUE(read_current());
    ui_.page(c.button);
    EXPECT_EQ(delete_current(db_, ui_, true), c.answer);
    EXPECT_EQ(db_.table()->current(), c.current_after);
    // The first byte of a stored record is its flag: '*' when deleted, a space when live.
    EXPECT_EQ(record_on_disk(c.record)[0], '*');
    expect_indices_consistent();
  }
  EXPECT_FALSE(db_.first(true, true));
}

TEST_F(DatabaseTest, DeleteWithoutIndexAndOkPreviousInTheMiddle) {
  make_database({{"C001", "Alpha"}, {"C002", "Bravo"}, {"C003", "Charlie"}});
  // This only drops the ordering. Records now follow by number, yet the deletion must still remove
  // its keys from both indices, as the last check confirms.
  ASSERT_TRUE(db_.set_current_index(nullptr));
  ASSERT_TRUE(db_.table()->goto_record(2));
  ASSERT_TRUE(read_current());
  ui_.page(PageButton::kOkPrevious);
  // A live record does lie before this one, so the button's own answer comes back instead of plain
  // kEditOk.
  EXPECT_EQ(delete_current(db_, ui_, true), kEditOkPrevious);
  EXPECT_EQ(db_.table()->current(), 1u);
  EXPECT_EQ(walk(), (std::vector<uint32_t>{1, 3}));
  expect_indices_consistent();
}

TEST_F(DatabaseTest, DeleteChangesOnlyTheFlagWhateverTheConfirmationHolds) {
  make_database({{"C001", "Alpha"}, {"C002", "Bravo"}});
  ASSERT_TRUE(db_.first(true, true));
  ASSERT_TRUE(read_current());
  const std::string before = record_on_disk(1);
  // The confirmation's entry boxes are read-only; text that reached them
  // anyway is not written.
  ui_.on_page = [](EditorPage& page) {
    for (PageItem* entry : page.entries()) EXPECT_TRUE(entry->read_only);
  };
  ui_.page(PageButton::kOk, {{"CUSTNO", "C777"}, {"NAME", "Edited"}});
  // delete_current reads the record from the table again after the form and marks that copy, so
  // the texts typed above are lost with the old buffer.
  EXPECT_EQ(delete_current(db_, ui_, true), kEditOk);
  ui_.on_page = nullptr;
  EXPECT_EQ(record_on_disk(1), "*" + before.substr(1));
  expect_indices_consistent();
}

TEST_F(DatabaseTest, UndeletePutsTheEntriesBack) {
  // A leading '*' in the customer number makes the fixture's record a deleted one, which has no
  // index entries.
  make_database({{"C001", "Alpha"}, {"*C002", "Bravo"}, {"C003", "Charlie"}});
  expect_indices_consistent();
  EXPECT_EQ(walk(), (std::vector<uint32_t>{1, 3}));
  ASSERT_TRUE(db_.table()->goto_record(2));
  // Only the flag changes: what reached the read-only boxes is not written.
  ui_.page(PageButton::kOkNext, {{"NAME", "Bravissimo"}});
  EXPECT_EQ(undelete_current(db_, ui_, true), kEditOkNext);
  // CHANGED stays blank: an undelete does not apply the modify calculations.
  EXPECT_EQ(record_on_disk(2), record(' ', {"C002", "Bravo", "", "", "", "", "", "19940215"}));
  expect_indices_consistent();
  // The current index stands on the record again.
  ASSERT_TRUE(db_.next(true, true));
  EXPECT_EQ(db_.table()->current(), 3u);

  // Cancelled, the record stays deleted; a live record is left alone.
  ASSERT_TRUE(db_.table()->goto_record(1));
  ASSERT_TRUE(read_current());
  ui_.page(PageButton::kOk);
  ASSERT_EQ(delete_current(db_, ui_, true), kEditOk);
  // The deletion moved on to record 2, so the test has to step back to the deleted record.
  ASSERT_TRUE(db_.table()->goto_record(1));
  ui_.page(PageButton::kCancel);
  EXPECT_EQ(undelete_current(db_, ui_, true), kEditCancelled);
  EXPECT_EQ(record_on_disk(1)[0], '*');
  ASSERT_TRUE(db_.table()->goto_record(3));
  // No page is queued, since a live record is turned away before the editor runs. The 0 is
  // kEditCancelled.
  EXPECT_EQ(undelete_current(db_, ui_, true), 0);
  expect_indices_consistent();
}

TEST_F(DatabaseTest, ReindexAndChangeIndex) {
  make_database({{"C003", "charlie"}, {"*C001", "Alpha"}, {"C002", "bravo"}, {"*C000", "Zero"}});
  expect_indices_consistent();
  // The name keys are in upper case and padded to ten places, and the deleted records 2 and 4 have
  // no entry.
  EXPECT_EQ(entries_in(name_idc_), (Entries{{"BRAVO     ", 3}, {"CHARLIE   ", 1}}));
  // The record buffer ends on the last live record.
  EXPECT_EQ(db_.table()->current(), 3u);
  EXPECT_EQ(std::string(db_.record_buffer()->data(), 4), "C002");

  // A missing index file: reported, and the list comes again.
  std::filesystem::remove(name_idc_);
  ASSERT_TRUE(db_.load_definition(hdc_));
  tally::testing::clear_messages();
  // Choices count from 1, with NO INDEX last: 2 is the missing name index, whose failed opening
  // brings the list back, and 3 then picks no index.
  ui_.choose_number(2);
  ui_.choose_number(3);
  EXPECT_TRUE(change_index(db_, ui_));
  EXPECT_EQ(db_.current_index(), nullptr);
  EXPECT_THAT(message_texts(), ElementsAre("Could not open index file " + name_idc_));
  ASSERT_EQ(ui_.offered.size(), 2u);
  EXPECT_THAT(ui_.offered[0], ElementsAre(custno_idc_, name_idc_, "NO INDEX"));
  EXPECT_EQ(ui_.captions[0], "Change index");
  EXPECT_EQ(ui_.prompts[0], "Choose the index that orders the records:");
  // This is record number order; by customer number record 3 (C002) would come before record 1
  // (C003).
  EXPECT_EQ(walk(), (std::vector<uint32_t>{1, 3}));

  // Reindex creates the missing file; with no current index the first
  // becomes current.
  ASSERT_TRUE(db_.rebuild_indices());
  EXPECT_EQ(db_.current_index(), &custno_index());
  expect_indices_consistent();
  ui_.choose_number(2);
  EXPECT_TRUE(change_index(db_, ui_));
  EXPECT_EQ(db_.current_index(), &name_index());
  // An answer of 0 cancels, and the index chosen before stays current.
  ui_.choose_number(0);
  EXPECT_FALSE(change_index(db_, ui_));
  EXPECT_EQ(db_.current_index(), &name_index());
}

TEST_F(DatabaseTest, ReindexWritesWhatAddingOneByOneWrites) {
  // The same records added through the form and rebuilt give equal files.
  make_database({});
  // Alpha and alpha, records 2 and 5, share the name key ALPHA, so adding and rebuilding must also
  // place equal keys in the same order.
  for (const char* name : {"delta", "Alpha", "charlie", "Bravo", "alpha"}) {
    ui_.page(PageButton::kOk, {{"CUSTNO", std::string("K") + name[0]}, {"NAME", name}});
    ASSERT_EQ(add_record(db_, ui_, true), kEditOk);
  }
  // Both files are kept before the rebuild, which writes them anew.
  const std::string custno_added = read_file(custno_idc_);
  const std::string name_added = read_file(name_idc_);
  ASSERT_TRUE(db_.rebuild_indices());
  EXPECT_EQ(read_file(custno_idc_), custno_added);
  EXPECT_EQ(read_file(name_idc_), name_added);
  expect_indices_consistent();
}

}  // namespace
}  // namespace tally
