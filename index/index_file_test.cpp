#include "index/index_file.h"

#include "expr/environment.h"

#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "btree/btree.h"
#include "btree/btree_check.h"
#include "support/error_sink.h"
#include "support/ui.h"
#include "support/file_handle.h"
#include "testing/scripted_ui.h"
#include "testing/testing.h"
#include "dbf/table.h"

namespace tally {
namespace {

using ::testing::ElementsAre;
using tally::testing::message_texts;
using tally::testing::ScriptedUi;
using tally::testing::TempDir;

class IndexFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tally::testing::clear_messages();
    clear_last_code();
  }

  // A fresh, open index at `name` holding `entries` (key, record) in order.
  std::unique_ptr<IndexFile> make_index(const std::vector<std::pair<std::string, uint32_t>>& entries,
                                        const std::string& name = "test.idx") {
    auto index = std::make_unique<IndexFile>(dir_.file(name), "");
    EXPECT_TRUE(index->create_index());
    for (const auto& [key, record] : entries) EXPECT_TRUE(index->add(key, record));
    expect_sound(*index);
    return index;
  }

  // The engine's integrity check finds nothing wrong with the file.
  static void expect_sound(IndexFile& index) {
    ASSERT_NE(index.tree(), nullptr);
    EXPECT_THAT(check_tree(*index.tree()), ::testing::IsEmpty());
  }

  // Every (key, record) in key order, walked with get_first / get_next.
  static std::vector<std::pair<std::string, uint32_t>> walk(IndexFile& index) {
    std::vector<std::pair<std::string, uint32_t>> out;
    for (uint32_t r = index.get_first(); r != 0; r = index.get_next())
      out.emplace_back(std::string(index.entry_key()), r);
    return out;
  }

  TempDir dir_;
};

using Entries = std::vector<std::pair<std::string, uint32_t>>;

TEST_F(IndexFileTest, CreateReplacesAnyOldFileWithAnEmptyEngineFile) {
  std::string path = dir_.file("old.idx");
  tally::testing::write_file(path, std::string(500, 'x'));
  IndexFile index(path, "NAME");
  ASSERT_TRUE(index.create_index());
  EXPECT_TRUE(index.is_open());
  EXPECT_FALSE(index.is_bound());
  EXPECT_FALSE(index.usable());
  EXPECT_EQ(index.position(), 0u);
  index.close();
  EXPECT_FALSE(index.is_open());
  EXPECT_EQ(tally::testing::read_file(path), std::string("\x51\x22\x07\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 16));
  EXPECT_TRUE(message_texts().empty());
}

TEST_F(IndexFileTest, OpenAndCreateFailuresNameTheFile) {
  std::string missing = dir_.file("missing.idx");
  IndexFile absent(missing, "");
  EXPECT_FALSE(absent.open_index());
  EXPECT_FALSE(absent.is_open());
  EXPECT_FALSE(std::filesystem::exists(missing)) << "opening must not create the file";

  // A folder of that name is neither deleted nor used.
  std::string folder = dir_.file("folder.idx");
  std::filesystem::create_directory(folder);
  IndexFile shadowed(folder, "");
  EXPECT_FALSE(shadowed.create_index());
  EXPECT_FALSE(shadowed.is_open());
  EXPECT_TRUE(std::filesystem::is_directory(folder));

  std::string foreign = dir_.file("foreign.idx");
  tally::testing::write_file(foreign, std::string(32, '\x7f'));
  IndexFile bad_magic(foreign, "");
  EXPECT_FALSE(bad_magic.open_index());

  EXPECT_THAT(message_texts(), ElementsAre("Could not open index file " + missing,
                                           "Could not create index file " + folder,
                                           "Could not open index file " + foreign));
  EXPECT_EQ(last_code(), 1);
}

TEST_F(IndexFileTest, RefusesAnEmptyFileAndKeepsEntriesAcrossReopening) {
  std::string path = dir_.file("empty.idx");
  tally::testing::write_file(path, "");
  IndexFile index(path, "");
  EXPECT_FALSE(index.open_index()) << "a 0-byte index is unusable, not empty";
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
  ASSERT_TRUE(index.create_index());
  EXPECT_EQ(std::filesystem::file_size(path), 16u);
  ASSERT_TRUE(index.add("B", 2));
  ASSERT_TRUE(index.add("A", 1));
  EXPECT_EQ(index.get_first(), 1u);
  ASSERT_TRUE(index.open_index());
  EXPECT_EQ(index.position(), 0u) << "reopening forgets the position";
  EXPECT_EQ(walk(index), (Entries{{"A", 1}, {"B", 2}}));
}

TEST_F(IndexFileTest, AReaderNeverWritesTheFileItShares) {
  auto writer = make_index({{"A", 1}});
  IndexFile reader(dir_.file("test.idx"), "");
  ASSERT_TRUE(reader.open_index_for_reading());
  EXPECT_EQ(reader.exact_find("A"), 1u);
  ASSERT_TRUE(writer->add("B", 2));
  ASSERT_TRUE(writer->add("C", 3));
  const std::string bytes = tally::testing::read_file(dir_.file("test.idx"));
  EXPECT_FALSE(reader.add("D", 4));
  reader.close();
  // The reader's older superblock (one node) did not replace the writer's.
  EXPECT_EQ(tally::testing::read_file(dir_.file("test.idx")), bytes);
  expect_sound(*writer);
  EXPECT_EQ(walk(*writer), (Entries{{"A", 1}, {"B", 2}, {"C", 3}}));
  EXPECT_THAT(message_texts(), ElementsAre("btree error in add()"));

  // Only an existing, initialised file can be read.
  std::string empty = dir_.file("empty.idx");
  tally::testing::write_file(empty, "");
  IndexFile blank(empty, "");
  EXPECT_FALSE(blank.open_index_for_reading());
  EXPECT_EQ(std::filesystem::file_size(empty), 0u);
}

TEST_F(IndexFileTest, EveryOperationNeedsAnOpenFile) {
  IndexFile index(dir_.file("never.idx"), "");
  struct Case {
    const char* name;
    std::function<uint32_t()> call;
  } cases[] = {
      {"add", [&] { return uint32_t{index.add("A", 1)}; }},
      {"remove", [&] { return uint32_t{index.remove()}; }},
      {"get_first", [&] { return index.get_first(); }},
      {"get_last", [&] { return index.get_last(); }},
      {"get_next", [&] { return index.get_next(); }},
      {"get_prev", [&] { return index.get_prev(); }},
      {"exact_find", [&] { return index.exact_find("A"); }},
      {"near_find", [&] { return index.near_find("A"); }},
      {"find_matching_node", [&] { return uint32_t{index.find_matching_node("A", 1)}; }},
      {"stand_on_entry", [&] { return index.stand_on_entry(1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tally::testing::clear_messages();
    EXPECT_EQ(c.call(), 0u);
    EXPECT_THAT(message_texts(), ElementsAre("index file is not open"));
    EXPECT_EQ(last_code(), 1);
  }
}

TEST_F(IndexFileTest, KeysAreCutTo39CharactersAndEqualKeysKeepInsertionOrder) {
  const std::string stem(39, 'K');
  const std::string first = stem + "first-tail";   // 49 characters
  const std::string second = stem + "second-tail";  // differs after 39
  auto index = make_index({{first, 7}, {"A", 1}, {second, 3}, {stem, 5}});
  EXPECT_EQ(walk(*index), (Entries{{"A", 1}, {stem, 7}, {stem, 3}, {stem, 5}}));
  EXPECT_EQ(index->entry_key().size(), 39u);

  // Any text with the same first 39 characters finds the run of equal keys.
  uint32_t found = index->exact_find(stem + "anything else");
  EXPECT_TRUE(found == 7 || found == 3 || found == 5) << found;
  EXPECT_EQ(index->entry_key(), stem);

  // The file holds the engine's format: the key field of a node is the cut
  // key with its NUL in byte 39.
  std::string bytes = tally::testing::read_file(dir_.file("test.idx"));
  ASSERT_GE(bytes.size(), 16u + 60u * 2u);
  EXPECT_EQ(bytes.substr(16 + 60 + 16, 40), stem + std::string(1, '\0'));
}

TEST_F(IndexFileTest, StepsStopAtTheEndsAndStayOnTheLastEntry) {
  auto index = make_index({{"B", 2}, {"A", 1}, {"C", 3}});
  // From position 0 the steps act as first and last.
  EXPECT_EQ(index->get_prev(), 3u);
  EXPECT_EQ(index->get_next(), 0u);
  EXPECT_EQ(index->entry_key(), "C");
  EXPECT_EQ(index->entry_record(), 3u);
  EXPECT_EQ(index->get_prev(), 2u);
  EXPECT_EQ(index->get_first(), 1u);
  EXPECT_EQ(index->get_prev(), 0u);
  EXPECT_EQ(index->entry_key(), "A");
  EXPECT_EQ(index->get_last(), 3u);

  auto empty = make_index({}, "empty.idx");
  EXPECT_EQ(empty->get_first(), 0u);
  EXPECT_EQ(empty->get_last(), 0u);
  EXPECT_EQ(empty->get_next(), 0u);
  EXPECT_TRUE(message_texts().empty());
}

TEST_F(IndexFileTest, RemoveTakesOutTheEntryTheIndexStandsOn) {
  auto index = make_index({{"A", 1}, {"B", 2}, {"C", 3}});
  ASSERT_EQ(index->exact_find("B"), 2u);
  ASSERT_TRUE(index->remove());
  EXPECT_EQ(walk(*index), (Entries{{"A", 1}, {"C", 3}}));
  EXPECT_EQ(index->exact_find("B"), 0u);
  EXPECT_EQ(tree_live_count(*index->tree()), 2u);
  expect_sound(*index);
  EXPECT_TRUE(message_texts().empty());
}

TEST_F(IndexFileTest, ExactAndNearFind) {
  auto index = make_index({{"BB", 2}, {"DD", 4}, {"FF", 6}});
  struct Case {
    const char* key;
    uint32_t exact;
    std::vector<uint32_t> near;  // Acceptable answers of near_find.
  } cases[] = {
      {"DD", 4, {4}},    {"BB", 2, {2}},       {"FF", 6, {6}},
      {"CC", 0, {2, 4}}, {"EE", 0, {4, 6}},    {"A", 0, {2}},
      {"ZZ", 0, {6}},    {"D", 0, {2, 4}},     {"dd", 0, {6}},  // letter case counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(index->exact_find(c.key), c.exact);
    uint32_t near = index->near_find(c.key);
    EXPECT_THAT(c.near, ::testing::Contains(near));
    EXPECT_EQ(index->entry_record(), near);
  }

  auto empty = make_index({}, "empty.idx");
  EXPECT_EQ(empty->near_find("X"), 0u);
  EXPECT_EQ(empty->exact_find("X"), 0u);

  // Every entry deleted: the search can only end on a deleted node, whose
  // record must not be offered as the nearest.
  auto gone = make_index({{"M", 1}, {"N", 2}}, "gone.idx");
  for (const char* key : {"M", "N"}) {
    ASSERT_NE(gone->exact_find(key), 0u);
    ASSERT_TRUE(gone->remove());
  }
  EXPECT_EQ(gone->near_find("M"), 0u);
  EXPECT_EQ(gone->near_find("A"), 0u);
  EXPECT_EQ(gone->near_find("Z"), 0u);
  EXPECT_TRUE(message_texts().empty());
}

TEST_F(IndexFileTest, FindMatchingNodeLooksThroughEveryEqualKey) {
  // Enough equal keys that the search lands inside the run, not at its start.
  Entries entries;
  for (uint32_t r = 1; r <= 9; ++r) entries.emplace_back("SAME", r);
  entries.emplace_back("LOW", 20);
  entries.emplace_back("TOP", 21);
  auto index = make_index(entries);
  for (uint32_t r = 1; r <= 9; ++r) {
    SCOPED_TRACE(r);
    ASSERT_TRUE(index->find_matching_node("SAME", r));
    EXPECT_EQ(index->entry_record(), r);
    EXPECT_EQ(index->entry_key(), "SAME");
  }
  EXPECT_FALSE(index->find_matching_node("SAME", 20));
  EXPECT_FALSE(index->find_matching_node("MISSING", 1));
  EXPECT_TRUE(index->find_matching_node("LOW", 20));

  // Remove the middle one through the position find_matching_node left.
  ASSERT_TRUE(index->find_matching_node("SAME", 5));
  ASSERT_TRUE(index->remove());
  EXPECT_FALSE(index->find_matching_node("SAME", 5));
  EXPECT_TRUE(index->find_matching_node("SAME", 6));
  expect_sound(*index);
  EXPECT_TRUE(message_texts().empty());

  // A key cut to 39 characters matches its longer original.
  auto longer = make_index({{std::string(45, 'L'), 3}}, "long.idx");
  EXPECT_TRUE(longer->find_matching_node(std::string(45, 'L'), 3));
  // The index's own entry key as the argument (it views the node buffer
  // that the search refills).
  EXPECT_TRUE(longer->find_matching_node(longer->entry_key(), 3));
}

// A run of equal keys in record order is searched in one descent, any
// other run by walking it: either way the index then stands on the entry,
// its neighbours one step away, and a record removed and added again (its
// old entry left deleted before the new one) is found live.
TEST_F(IndexFileTest, FindMatchingNodeStandsOnTheEntryInAnyOrderOfTheRun) {
  struct Case {
    const char* name;
    std::vector<uint32_t> records;  // of "SAME", in the order added
  };
  const Case cases[] = {
      {"in record order", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {"out of record order", {9, 2, 12, 7, 1, 5, 3, 11, 8, 4, 10, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Entries entries{{"LOW", 30}};
    for (uint32_t r : c.records) entries.emplace_back("SAME", r);
    entries.emplace_back("TOP", 31);
    auto index = make_index(entries);
    std::vector<uint32_t> order = c.records;
    // Record 5 removed and added again: its entry moves to the run's end.
    ASSERT_TRUE(index->find_matching_node("SAME", 5));
    ASSERT_TRUE(index->remove());
    ASSERT_TRUE(index->add("SAME", 5));
    order.erase(std::find(order.begin(), order.end(), 5u));
    order.push_back(5);
    for (std::size_t i = 0; i < order.size(); ++i) {
      SCOPED_TRACE(order[i]);
      ASSERT_TRUE(index->find_matching_node("SAME", order[i]));
      EXPECT_EQ(index->entry_record(), order[i]);
      EXPECT_EQ(index->get_prev(), i == 0 ? 30u : order[i - 1]);
      ASSERT_TRUE(index->find_matching_node("SAME", order[i]));
      EXPECT_EQ(index->get_next(), i + 1 == order.size() ? 31u : order[i + 1]);
    }
    EXPECT_FALSE(index->find_matching_node("SAME", 13));
    expect_sound(*index);
  }
  EXPECT_TRUE(message_texts().empty());
}

// A long index is offered a window at a time: the keys around the entry
// the index stands on, then earlier and later ones and those from a typed
// prefix; a choice among equal keys lands on the entry chosen.
TEST_F(IndexFileTest, BindKeyParsesTheKeyTextForTheRecordBuffer) {
  FileHandle file;
  ASSERT_TRUE(file.open(dir_.file("t.dbf"), "w+b"));
  Table table(file, 3);
  table.add_field("NAME", 'C', 50);
  table.add_field("CODE", 'C', 3);
  ASSERT_TRUE(table.write_header());
  ASSERT_TRUE(table.read_header());
  RecordBuffer record(table);
  ExprEnvironment environment;
  const std::string name = std::string(39, 'N') + "-after-39!";  // 49 characters
  record.set_field(0, name);
  record.set_field(1, "x1");

  IndexFile by_name(dir_.file("name.idx"), "NAME");
  EXPECT_FALSE(by_name.is_bound());
  std::string key = "old";
  EXPECT_FALSE(by_name.evaluate_key(key));
  EXPECT_EQ(key, "old") << "an unbound index leaves the key alone";
  ASSERT_TRUE(by_name.bind_key(record, environment));
  EXPECT_TRUE(by_name.is_bound());
  EXPECT_FALSE(by_name.usable()) << "bound but not open";
  ASSERT_TRUE(by_name.evaluate_key(key));
  EXPECT_EQ(key, std::string(39, 'N'));

  // The key follows the buffer's content at each evaluation.
  IndexFile by_code(dir_.file("code.idx"), "[CODE 1 2] STRCAT \"-\"");
  ASSERT_TRUE(by_code.bind_key(record, environment));
  ASSERT_TRUE(by_code.create_index());
  EXPECT_TRUE(by_code.usable());
  ASSERT_TRUE(by_code.evaluate_key(key));
  EXPECT_EQ(key, "x1-");
  record.set_field(1, "y2");
  ASSERT_TRUE(by_code.evaluate_key(key));
  EXPECT_EQ(key, "y2-");
  EXPECT_TRUE(message_texts().empty());

  // A key text that does not parse leaves the index unbound, also when it
  // was bound before (here to a table that has the field); the parser says
  // why.
  IndexFile bad(dir_.file("bad.idx"), "[NOSUCH]");
  EXPECT_FALSE(bad.bind_key(record, environment));
  EXPECT_FALSE(bad.is_bound());
  FileHandle other_file;
  ASSERT_TRUE(other_file.open(dir_.file("other.dbf"), "w+b"));
  Table other(other_file, 3);
  other.add_field("CODE", 'C', 3);
  ASSERT_TRUE(other.write_header());
  ASSERT_TRUE(other.read_header());
  RecordBuffer other_record(other);
  EXPECT_FALSE(by_code.bind_key(other_record, environment) && by_name.bind_key(other_record, environment));
  EXPECT_TRUE(by_code.is_bound());
  EXPECT_FALSE(by_name.is_bound());
  EXPECT_THAT(message_texts(), ElementsAre("Unrecognised field name in the key of index " + dir_.file("bad.idx") + ": [NOSUCH",
                                           "No field NAME in other.dbf"));
}

TEST_F(IndexFileTest, EngineFailuresAreReportedWithTheOperationsName) {
  // A, B, C inserted in order rotate to root node 2 (B). Damaging the root's
  // `self` field makes every descent fail.
  std::string path = dir_.file("damaged.idx");
  make_index({{"A", 1}, {"B", 2}, {"C", 3}}, "damaged.idx").reset();
  std::string bytes = tally::testing::read_file(path);
  ASSERT_EQ(bytes.size(), 16u + 60u * 4u);
  bytes[16 + 60 * 2] = 9;
  tally::testing::write_file(path, bytes);

  IndexFile index(path, "");
  ASSERT_TRUE(index.open_index());
  struct Case {
    const char* message;
    std::function<uint32_t()> call;
  } cases[] = {
      {"btree error in add()", [&] { return uint32_t{index.add("D", 4)}; }},
      {"btree() error in remove()", [&] { return uint32_t{index.remove()}; }},  // no position
      {"btree() error in get_first()", [&] { return index.get_first(); }},
      {"btree() error in get_last()", [&] { return index.get_last(); }},
      {"btree() error in get_next()", [&] { return index.get_next(); }},
      {"btree() error in get_prev()", [&] { return index.get_prev(); }},
      {"btree error in exact_find()", [&] { return index.exact_find("B"); }},
      {"btree error in near_find()", [&] { return index.near_find("B"); }},
      {"btree error in find_matching_node()", [&] { return uint32_t{index.find_matching_node("B", 2)}; }},
      {"btree() error in get_first()", [&] { return index.stand_on_entry(1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    tally::testing::clear_messages();
    clear_last_code();
    EXPECT_EQ(c.call(), 0u);
    EXPECT_THAT(message_texts(), ElementsAre(c.message));
    EXPECT_EQ(last_code(), 1);
  }

  // A step of find_matching_node that fails: three equal keys rotate to
  // root node 2 with node 3 on its right; the descent by record for record
  // 0 meets only nodes 2 and 1, the search of the key stops on the root,
  // and stepping on reads the damaged node 3.
  std::string steps = dir_.file("steps.idx");
  make_index({{"SAME", 1}, {"SAME", 2}, {"SAME", 3}}, "steps.idx").reset();
  bytes = tally::testing::read_file(steps);
  bytes[16 + 60 * 3] = 9;
  tally::testing::write_file(steps, bytes);
  IndexFile stepping(steps, "");
  ASSERT_TRUE(stepping.open_index());
  tally::testing::clear_messages();
  EXPECT_FALSE(stepping.find_matching_node("SAME", 0));
  EXPECT_THAT(message_texts(), ElementsAre("btree() error in find_matching_node()"));
}

}  // namespace
}  // namespace tally
