#include "transfer/record_order.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/testing.h"
#include "db/database.h"
#include "dbf/table.h"
#include "testing/test_database.h"
#include "support/parallel.h"

namespace tally {
namespace {

using testing::LoadedTable;

// What a walk hands out: each record's number with its flag and data, then
// how it ended, then (after a walk that did not fail) where it left the
// table's current record.
struct Walk {
  std::vector<std::pair<uint32_t, std::string>> records;
  bool read_failed = false;
  uint32_t current_after = 0;
};

std::string buffer_image(const RecordBuffer& buffer) {
  return std::string(buffer.stored(), buffer.stored_size());
}

// The model: the table's own navigation and a read of each record.
Walk navigate(Database& db) {
  Walk walk;
  Table& table = *db.table();
  for (bool more = db.first(true, true); more; more = db.next(true, true)) {
    if (!table.read_record(*db.record_buffer(), table.current())) {
      walk.read_failed = true;
      break;
    }
    walk.records.emplace_back(table.current(), buffer_image(*db.record_buffer()));
  }
  walk.current_after = table.current();
  return walk;
}

Walk order_walk(Database& db, const RecordOrderLimits& limits) {
  Walk walk;
  RecordOrder order(db, limits);
  RecordOrder::Step step = order.first();
  for (; step == RecordOrder::Step::kRecord; step = order.next())
    walk.records.emplace_back(order.record(), buffer_image(*db.record_buffer()));
  walk.read_failed = step == RecordOrder::Step::kReadFailed;
  walk.current_after = db.table()->current();
  return walk;
}

// 300 records with keys that repeat and come in no order; every 7th
// record is deleted.
std::vector<std::string> shuffled_records() {
  std::vector<std::string> records;
  for (int i = 1; i <= 300; ++i) {
    char data[8];
    std::snprintf(data, sizeof data, "%03d%04d", (i * 37) % 53, i);
    records.push_back(std::string(i % 7 == 0 ? "*" : " ") + data);
  }
  return records;
}

const testing::FieldSpec kKey{"KEY", 'C', 3};
const testing::FieldSpec kSerial{"SERIAL", 'C', 4};

// Batches of every size, on one core and on many: the walk must hand out
// what the navigation gives, in index order and in record order, also when
// the file ends before the records the index names.
TEST(RecordOrder, HandsOutWhatTheNavigationGivesWhateverTheBatchSizes) {
  const RecordOrderLimits limits[] = {
      {},       // One batch.
      {8 * 5},  // A few records a batch.
      {8},      // One record at a time.
      {8 * 64},
      {8 * 300},
  };
  LoadedTable t({kKey, kSerial}, shuffled_records(), "KEY");
  for (bool truncated : {false, true}) {
    if (truncated) {
      // The last records lose their ends; the header and the index still
      // count them.
      std::filesystem::resize_file(t.table, std::filesystem::file_size(t.table) - 8 * 20 - 3);
      // The walk is under test here, not the check of an index older than
      // its table (db/database.h): the index keeps the table's time.
      std::filesystem::last_write_time(t.index, std::filesystem::last_write_time(t.table));
    }
    for (bool indexed : {true, false}) {
      SCOPED_TRACE(std::string(indexed ? "index order" : "record order") + (truncated ? ", cut file" : ""));
      ASSERT_TRUE(t.db.load_definition(t.definition));
      if (!indexed) {
        ASSERT_TRUE(t.db.set_current_index(nullptr));
      }
      const Walk model = navigate(t.db);
      ASSERT_FALSE(model.records.empty());
      EXPECT_EQ(model.read_failed, truncated);
      for (unsigned workers : {1u, 3u, 16u}) {
        set_worker_count(workers);
        for (const RecordOrderLimits& l : limits) {
          SCOPED_TRACE(std::to_string(l.batch_bytes) + " bytes, " + std::to_string(workers) + " workers");
          const Walk walk = order_walk(t.db, l);
          EXPECT_EQ(walk.records, model.records);
          EXPECT_EQ(walk.read_failed, model.read_failed);
          if (!model.read_failed) {
            EXPECT_EQ(walk.current_after, model.current_after);
          }
        }
      }
      set_worker_count(0);
    }
  }
}

}  // namespace
}  // namespace tally
