/*
 * Checks the moves first, last, previous and next, and the moves to a key, on a small table, by
 * record number without an index and by key order with one. The fixture writes the rows to a file
 * in a temporary directory and can index the live ones. Tests then walk tables of cases, put the
 * table on a known record, make one call and compare its result, the record left current and the
 * messages reported. Messages and the last code are shared state, so they are cleared before a
 * case that expects an exact list.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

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

// Lets a row in a case table name the move to make; run() turns the value into the call.
enum class Op { kFirst, kLast, kPrevious, kNext };

const char* op_name(Op op) {
  switch (op) {
    case Op::kFirst: return "first";
    case Op::kLast: return "last";
    case Op::kPrevious: return "previous";
    case Op::kNext: return "next";
  }
  // Reached only for a value that is none of the enumerators, since each of them returns from the
  // switch.
  return "?";
}

// A null index selects record order. With an index, the moves ignore skip_deleted.
bool run(Op op, Table& table, IndexFile* index, bool skip_deleted) {
  switch (op) {
    case Op::kFirst: return goto_first(table, index, skip_deleted);
    case Op::kLast: return goto_last(table, index, skip_deleted);
    case Op::kPrevious: return goto_previous(table, index, skip_deleted);
    case Op::kNext: return goto_next(table, index, skip_deleted);
  }
  return false;
}

// A one-field table written through the table layer, with an index over the
// live records' names when asked, as the record operations keep it.
class NavigationTest : public ::testing::Test {
 protected:
  struct Row {
    const char* name;
    bool deleted;
  };

  // Messages and the last code outlive a single test, so leftovers from an earlier one would break
  // the exact comparisons below.
  void SetUp() override {
    tally::testing::clear_messages();
    clear_last_code();
  }

  // Rows become records 1, 2, 3 and so on, in the order given. Mode "w+b" empties the file, so a
  // test may call this repeatedly for a new table. A failed ASSERT here leaves only this function,
  // not the calling test.
  void build(const std::vector<Row>& rows, bool with_index = false) {
    ASSERT_TRUE(file_.open(dir_.file("t.dbf"), "w+b"));
    table_ = std::make_unique<Table>(file_, 3);
    table_->add_field("NAME", 'C', 10);
    ASSERT_TRUE(table_->write_header());
    RecordBuffer record(*table_);
    for (const Row& row : rows) {
      // One buffer serves all rows, so the name and deletion mark of the previous row must not
      // carry over.
      record.clear();
      record.set_field(0, row.name);
      if (row.deleted) record.mark_deleted();
      ASSERT_TRUE(append_record(*table_, record));
    }
    if (!with_index) return;
    index_ = std::make_unique<IndexFile>(dir_.file("t.idx"), "NAME");
    ASSERT_TRUE(index_->create_index());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (!rows[i].deleted) {
        // Record numbers start at 1 while rows start at 0, so rows[3] is entered as record 4.
        // Deleted rows still use up a number.
        ASSERT_TRUE(index_->add(rows[i].name, static_cast<uint32_t>(i + 1)));
      }
    }
  }

  // Members are destroyed in reverse order: the index and the table go before the file handle the
  // table was built on, and the directory goes last.
  tally::testing::TempDir dir_;
  FileHandle file_;
  std::unique_ptr<Table> table_;
  std::unique_ptr<IndexFile> index_;
};

TEST_F(NavigationTest, WithoutAnIndexFollowsRecordNumbers) {
  // Live records are 2 and 4.
  build({{"A", true}, {"B", false}, {"C", true}, {"D", false}, {"E", true}});
  struct Case {
    Op op;
    bool skip_deleted;
    // 0 stands for no current record.
    uint32_t start;
    bool result;
    uint32_t current;
  } cases[] = {
      {Op::kFirst, false, 3, true, 1},     {Op::kFirst, true, 3, true, 2},
      {Op::kLast, false, 3, true, 5},      {Op::kLast, true, 3, true, 4},
      {Op::kPrevious, false, 3, true, 2},  {Op::kPrevious, false, 1, false, 1},
      {Op::kPrevious, true, 4, true, 2},   {Op::kPrevious, true, 5, true, 4},
      {Op::kPrevious, true, 2, false, 2},  // record 1 is deleted: stays
      {Op::kPrevious, true, 1, false, 1},  {Op::kNext, false, 4, true, 5},
      {Op::kNext, false, 5, false, 5},     {Op::kNext, true, 2, true, 4},
      {Op::kNext, true, 1, true, 2},       {Op::kNext, true, 4, false, 4},  // 5 is deleted: stays
      {Op::kNext, true, 5, false, 5},
      // No current record: nothing lies before it; next starts at record 1.
      {Op::kPrevious, false, 0, false, 0}, {Op::kNext, false, 0, true, 1},
      {Op::kNext, true, 0, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(op_name(c.op)) + (c.skip_deleted ? " skipping" : "") + " from " +
                 std::to_string(c.start));
    // The result is not checked, because a start of 0 makes goto_record return false although the
    // position is as wanted.
    table_->goto_record(c.start);
    EXPECT_EQ(run(c.op, *table_, nullptr, c.skip_deleted), c.result);
    EXPECT_EQ(table_->current(), c.current);
  }
  // Nothing clears the messages inside the loop, so this one check covers all the cases.
  EXPECT_TRUE(message_texts().empty());
}

TEST_F(NavigationTest, WithoutAnIndexAndNoLiveRecordNothingBecomesCurrent) {
  struct Case {
    const char* name;
    std::vector<Row> rows;
    Op op;
    bool skip_deleted;
  } cases[] = {
      {"all deleted, first", {{"A", true}, {"B", true}}, Op::kFirst, true},
      {"all deleted, last", {{"A", true}, {"B", true}}, Op::kLast, true},
      {"empty table, first", {}, Op::kFirst, false},
      {"empty table, last", {}, Op::kLast, false},
      {"empty table, next", {}, Op::kNext, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    build(c.rows);
    table_->goto_record(1);
    EXPECT_FALSE(run(c.op, *table_, nullptr, c.skip_deleted));
    // First and last go to record 0 when they find nothing. Next on an empty table sees 1 >= 0 and
    // returns before moving, so the position set above stays 1.
    EXPECT_EQ(table_->current(), c.op == Op::kNext ? 1u : 0u);
  }
}

TEST_F(NavigationTest, WithAnIndexFollowsKeyOrderAndLeavesNoRecordAtTheEnds) {
  // Key order: A (4), B (2), C (3), D (1); record 5 is deleted and has no
  // entry. The skip flag has no say with an index.
  build({{"D", false}, {"B", false}, {"C", false}, {"A", false}, {"AA", true}}, true);
  for (bool skip : {false, true}) {
    SCOPED_TRACE(skip ? "skipping" : "not skipping");
    std::vector<uint32_t> forward;
    // The step past the last entry gets 0 from the index and passes it to goto_record, which ends
    // the loop and clears the current record.
    for (bool ok = goto_first(*table_, index_.get(), skip); ok; ok = goto_next(*table_, index_.get(), skip))
      forward.push_back(table_->current());
    EXPECT_THAT(forward, ElementsAre(4, 2, 3, 1));
    EXPECT_EQ(table_->current(), 0u) << "next on the last entry leaves no current record";

    std::vector<uint32_t> backward;
    for (bool ok = goto_last(*table_, index_.get(), skip); ok; ok = goto_previous(*table_, index_.get(), skip))
      backward.push_back(table_->current());
    EXPECT_THAT(backward, ElementsAre(1, 3, 2, 4));
    EXPECT_EQ(table_->current(), 0u);
  }

  // An index without entries: first and last find nothing.
  IndexFile empty(dir_.file("empty.idx"), "NAME");
  ASSERT_TRUE(empty.create_index());
  // Starting on a real record shows that the 0 checked afterwards comes from the call itself.
  table_->goto_record(2);
  EXPECT_FALSE(goto_first(*table_, &empty, true));
  EXPECT_EQ(table_->current(), 0u);
  table_->goto_record(2);
  EXPECT_FALSE(goto_last(*table_, &empty, true));
  EXPECT_EQ(table_->current(), 0u);
  EXPECT_TRUE(message_texts().empty());
}

// A typed key lands on the first entry whose key starts with it, or else on
// the next higher key: never on the lower neighbour the tree's search may
// end on, nor inside a run of equal keys.
TEST_F(NavigationTest, MatchLandsOnTheFirstKeyAtOrAfterTheTypedText) {
  // Keys in order are BB (1), DD (2, 3, 6) and FF (4). CA is deleted and has no entry, so typing
  // "CA" goes on to DD, record 2.
  build({{"BB", false}, {"DD", false}, {"DD", false}, {"FF", false}, {"CA", true}, {"DD", false}}, true);
  struct Case {
    const char* typed;
    uint32_t record;  // 0: past every key.
  } cases[] = {
      {"BB", 1}, {"B", 1}, {"A", 1}, {"", 1},   {"BC", 2}, {"CA", 2}, {"C", 2}, {"D", 2},
      {"DD", 2}, {"DD  ", 2}, {"DE", 4}, {"EE", 4}, {"F", 4}, {"FF", 4}, {"FG", 0}, {"Z", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("typed '") + c.typed + "'");
    tally::testing::clear_messages();
    // Record 5 has no index entry, so no match can land on it; still being there proves that the
    // table did not move.
    table_->goto_record(5);
    EXPECT_EQ(goto_near_match(*table_, c.typed, index_.get()), c.record != 0);
    if (c.record != 0) {
      EXPECT_EQ(table_->current(), c.record);
      EXPECT_TRUE(message_texts().empty());
    } else {
      EXPECT_EQ(table_->current(), 5u) << "a failed match leaves the current record";
      EXPECT_THAT(message_texts(),
                  ElementsAre(std::string("No key of the index starts with or follows ") + c.typed));
      // Failing to find a key near the typed text is reported with kNoError, so the last code
      // stays 0 despite the message.
      EXPECT_EQ(last_code(), 0);
    }
  }

  // Following the index on from a match continues in key order.
  ASSERT_TRUE(goto_near_match(*table_, "DD", index_.get()));
  EXPECT_TRUE(goto_next(*table_, index_.get(), true));
  // The match also left the index standing on the first DD entry, so one step reaches the second,
  // record 3.
  EXPECT_EQ(table_->current(), 3u);
}

TEST_F(NavigationTest, ExactMatch) {
  build({{"BB", false}, {"DD", false}, {"FF", false}}, true);
  struct Case {
    const char* key;
    uint32_t exact;
  } cases[] = {{"DD", 2}, {"BB", 1}, {"CC", 0}, {"A", 0}, {"Z", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    tally::testing::clear_messages();
    EXPECT_EQ(goto_exact_match(*table_, c.key, index_.get()), c.exact != 0);
    // Unlike a near match, a failed exact match still calls goto_record with 0, so no record stays
    // current.
    EXPECT_EQ(table_->current(), c.exact);
    if (c.exact == 0) {
      EXPECT_THAT(message_texts(), ElementsAre(std::string("No match for goto_exact_match(") + c.key + ")"));
    } else {
      EXPECT_TRUE(message_texts().empty());
    }
  }
}

TEST_F(NavigationTest, MatchingWithoutAnIndexFails) {
  build({{"BB", false}});
  table_->goto_record(1);
  EXPECT_FALSE(goto_near_match(*table_, "BB", nullptr));
  EXPECT_FALSE(goto_exact_match(*table_, "B B", nullptr));
  // Both calls return before touching the table when there is no index, so even the exact match
  // leaves record 1 current.
  EXPECT_EQ(table_->current(), 1u);
  EXPECT_THAT(message_texts(),
              ElementsAre("Must specify an index first", "No index in use for goto_exact_match(B B)"));
}

}  // namespace
}  // namespace tally
