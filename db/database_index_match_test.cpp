// The check of an index against a table another program wrote.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "db/database.h"
#include "dbf/table.h"
#include "index/index_file.h"
#include "testing/test_database.h"

namespace tally {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::clear_messages;
using testing::LoadedTable;
using testing::live;
using testing::message_texts;
using testing::read_file;
using testing::write_file;

const std::vector<testing::FieldSpec> kFields = {{"NAME", 'C', 6}, {"QTY", 'C', 2}};

// What another program does to the table file's bytes: records are 9 bytes
// after a header of 32 + 2 * 32 + 1 = 97; the count is at offset 4.
void set_flag(std::string& bytes, int record, char flag) { bytes[97 + 9 * (record - 1)] = flag; }
void set_count(std::string& bytes, uint32_t count) {
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>(count >> (8 * i));
}

// Each change, made to the file behind the database's back with the index
// left older than the table; then the first walk in index order.
TEST(IndexMatch, AChangeByAnotherProgramIsNoticedBeforeTheIndexLeads) {
  struct Case {
    const char* name;
    std::function<void(std::string&)> change;
    std::string differs;  // Empty: the index still matches.
  };
  const Case cases[] = {
      {"a record deleted", [](std::string& b) { set_flag(b, 2, '*'); }, "record 2 is deleted"},
      {"a record appended",
       [](std::string& b) {
         b.insert(b.size() - 1, " Aaron 09");
         set_count(b, 4);
       },
       "record 4 is not in it"},
      {"a deleted record brought back", [](std::string& b) { set_flag(b, 3, ' '); }, "record 3 is not in it"},
      {"a key changed", [](std::string& b) { b[97 + 1] = 'Z'; }, "record 1 has another key"},
      {"records cut off (a pack)", [](std::string& b) { set_count(b, 1); }, "an entry for record 2, of 1 records"},
      {"another field changed", [](std::string& b) { b[97 + 7] = '9'; }, ""},
      {"nothing changed but the time", [](std::string&) {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedTable t(kFields, {live("Carl  01"), live("Anna  02"), "*Old   03"}, "NAME");
    std::string bytes = read_file(t.table);
    c.change(bytes);
    write_file(t.table, bytes);
    std::filesystem::last_write_time(t.index,
                                     std::filesystem::last_write_time(t.table) - std::chrono::seconds(2));
    ASSERT_TRUE(t.db.load_definition(t.definition));
    clear_messages();
    const bool first = t.db.first(true, true);
    if (c.differs.empty()) {
      EXPECT_TRUE(first);
      EXPECT_THAT(message_texts(), IsEmpty());
      // Checked: marked current, so the next load trusts it.
      EXPECT_GE(std::filesystem::last_write_time(t.index), std::filesystem::last_write_time(t.table));
      continue;
    }
    const std::string message =
        "Index file " + t.index + " does not match its table " + t.table + " (" + c.differs + "): Reindex repairs it";
    EXPECT_FALSE(first);
    EXPECT_THAT(message_texts(), ElementsAre(message));
    EXPECT_TRUE(t.db.index_mismatch_found());
    // Every record command refuses it too (said once per command), and the
    // table stays as it was.
    EXPECT_FALSE(t.db.indices_ready_for_change());
    EXPECT_EQ(read_file(t.table), bytes);
    // The index's time is left as it was: the next command notices it too.
    EXPECT_LT(std::filesystem::last_write_time(t.index), std::filesystem::last_write_time(t.table));
    // A rebuild makes it match.
    ASSERT_TRUE(t.db.rebuild_indices());
    clear_messages();
    EXPECT_TRUE(t.db.first(true, true));
    EXPECT_THAT(message_texts(), IsEmpty());
  }
}

// The program's own record writes keep the index trusted with no check:
// after a modify that changes no key (the table alone is written) the index
// is marked current when the command ends.
TEST(IndexMatch, OwnWritesLeaveTheIndexTrusted) {
  LoadedTable t(kFields, {live("Carl  01"), live("Anna  02")}, "NAME");
  std::filesystem::last_write_time(t.index, std::filesystem::last_write_time(t.table) - std::chrono::seconds(2));
  // Loaded with the index older: suspect, checked at its first use.
  ASSERT_TRUE(t.db.load_definition(t.definition));
  ASSERT_TRUE(t.db.indices_ready_for_change());
  RecordBuffer& buffer = *t.db.record_buffer();
  ASSERT_TRUE(t.db.table()->read_record(buffer, 1));
  buffer.data()[7] = '5';
  ASSERT_TRUE(t.db.table()->write_record(buffer, 1));
  t.db.end_command();
  EXPECT_GE(std::filesystem::last_write_time(t.index), std::filesystem::last_write_time(t.table));
}

// The check of a suspect index walks the records through the record
// buffer; a change under way (a record loaded and typed into, a memo
// text) must come out of it as it went in, or a modify writes a blank
// record with only its typed fields. Navigation goes on from the current
// record.
TEST(IndexMatch, TheCheckKeepsTheRecordUnderChange) {
  LoadedTable t(kFields, {live("Carl  01"), live("Anna  02"), live("Bert  03")}, "NAME");
  std::filesystem::last_write_time(t.index, std::filesystem::last_write_time(t.table) - std::chrono::seconds(2));
  ASSERT_TRUE(t.db.load_definition(t.definition));
  Table& table = *t.db.table();
  RecordBuffer& buffer = *t.db.record_buffer();
  ASSERT_TRUE(table.read_record(buffer, 3));
  ASSERT_TRUE(t.db.current_index()->find_matching_node("Bert  ", 3));
  buffer.data()[7] = '9';
  buffer.set_memo_edit(1, "a typed memo");
  ASSERT_TRUE(t.db.indices_ready_for_change());
  EXPECT_EQ(std::string(buffer.stored(), buffer.stored_size()), live("Bert  09"));
  ASSERT_NE(buffer.memo_edit(1), nullptr);
  EXPECT_EQ(*buffer.memo_edit(1), "a typed memo");
  EXPECT_EQ(table.current(), 3u);
  // Anna, Bert, Carl: from Bert the next is Carl.
  ASSERT_TRUE(t.db.next(true, true));
  EXPECT_EQ(table.current(), 1u);
}

// An index trusted by its time (newer than the table) whose entries lead
// past the records the table counts, their bytes still in the file (an
// index of the table before another program cut its count): a move onto
// such an entry finds the index not matching, as a walk does, and stands
// on no record, never on the uncounted bytes as if they were a record.
TEST(IndexMatch, AnEntryPastTheCountIsNoRecordThoughTheIndexIsTrusted) {
  struct Case {
    const char* name;
    std::function<bool(Database&)> move;
    uint32_t record;  // Where the index leads.
  };
  const Case cases[] = {
      {"first", [](Database& db) { return db.first(true, true); }, 2},
      {"last", [](Database& db) { return db.last(true, true); }, 3},
      {"match", [](Database& db) { return db.match("C"); }, 3},
      {"next from a counted record",
       [](Database& db) { return db.match("B") && db.table()->current() == 1 && db.next(true, true); }, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // In key order: Anna (2), Bea (1), Carl (3); the table counts 1.
    LoadedTable t(kFields, {live("Bea   01"), live("Anna  02"), live("Carl  03")}, "NAME");
    std::string bytes = read_file(t.table);
    set_count(bytes, 1);
    write_file(t.table, bytes);
    std::filesystem::last_write_time(t.index, std::filesystem::last_write_time(t.table) + std::chrono::seconds(2));
    ASSERT_TRUE(t.db.load_definition(t.definition));
    clear_messages();
    EXPECT_FALSE(c.move(t.db));
    EXPECT_EQ(t.db.table()->current(), 0u);
    EXPECT_THAT(message_texts(), ElementsAre("Index file " + t.index + " does not match its table " + t.table +
                                             " (an entry for record " + std::to_string(c.record) +
                                             ", of 1 records): Reindex repairs it"));
    EXPECT_TRUE(t.db.index_mismatch_found());
    EXPECT_EQ(read_file(t.table), bytes);
  }
}

}  // namespace
}  // namespace tally
