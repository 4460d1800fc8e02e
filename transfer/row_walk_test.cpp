#include "transfer/row_walk.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "db/criterion.h"
#include "db/database.h"
#include "dbf/table.h"
#include "support/parallel.h"
#include "support/progress.h"
#include "testing/test_database.h"
#include "testing/testing.h"

namespace tally {
namespace {

using testing::LoadedTable;

// Rows "NUMBER:DATA\n"; the row of a record whose serial ends in 3 is left
// to the caller's thread, as a row that would report is, and marked "v"
// there.
bool leaves(const char* data) { return data[6] == '3'; }

void append_row(std::uint32_t record, const char* data, std::size_t size, std::string& out) {
  out += std::to_string(record) + ':' + std::string(data, size) + '\n';
}

class Rows : public RowMaker {
 public:
  bool begin(unsigned workers) override {
    workers_ = workers;
    return true;
  }
  bool make(unsigned worker, std::uint32_t record, const char* data, std::size_t size, std::string& out) override {
    EXPECT_LT(worker, workers_);
    if (leaves(data)) return false;
    append_row(record, data, size, out);
    return true;
  }
  // Small, so that the planned batches are many.
  std::size_t row_bytes_hint() const override { return 16; }

 private:
  unsigned workers_ = 0;
};

// Keeps every view until release() says it may go, and checks then that
// its bytes are still those it was handed.
class Collect : public RowSink {
 public:
  explicit Collect(Database& db) : db_(db) {}
  bool take(std::string_view rows) override {
    out += rows;
    held_.push_back({rows, std::string(rows), releases_});
    return true;
  }
  bool visit(std::uint32_t record) override {
    const RecordBuffer& buffer = *db_.record_buffer();
    if (leaves(buffer.data()))
      out += "v";
    else
      ++visits_of_made;
    append_row(record, buffer.data(), buffer.size(), out);
    return true;
  }
  // The rows taken after release number r stay as they were handed over
  // until release number r + 2 has begun.
  void release() override {
    ++releases_;
    check(false);
  }
  void settle() override { check(true); }

  std::string out;
  // Rows made here that the maker would have made on a worker.
  int visits_of_made = 0;

 private:
  void check(bool all) {
    std::vector<Held> kept;
    for (const Held& h : held_) {
      if (all || h.release + 2 <= releases_) {
        EXPECT_EQ(std::string(h.view), h.copy) << "rows changed before they were released";
      } else {
        kept.push_back(h);
      }
    }
    held_.swap(kept);
  }
  struct Held {
    std::string_view view;
    std::string copy;
    unsigned release;  // Releases before it was taken.
  };
  Database& db_;
  std::vector<Held> held_;
  unsigned releases_ = 0;
};

// The model: walk_selected with a row for each selected record, marked as
// visited where the maker leaves it.
std::string model(Database& db, const std::string& criterion, WalkEnd& end) {
  Criterion selection(*db.record_buffer(), db.environment());
  EXPECT_TRUE(selection.set(criterion));
  std::string out;
  end = walk_selected(db, selection, nullptr, [&](const RecordOrder& order) {
    const RecordBuffer& buffer = *db.record_buffer();
    if (leaves(buffer.data())) out += "v";
    append_row(order.record(), buffer.data(), buffer.size(), out);
    return true;
  });
  return out;
}

std::vector<std::string> shuffled_records(int n) {
  std::vector<std::string> records;
  for (int i = 1; i <= n; ++i) {
    char data[8];
    std::snprintf(data, sizeof data, "%03d%04d", (i * 37) % 53, i);
    records.push_back(std::string(i % 7 == 0 ? "*" : " ") + data);
  }
  return records;
}

const testing::FieldSpec kKey{"KEY", 'C', 3};
const testing::FieldSpec kSerial{"SERIAL", 'C', 4};

// On one core and on many, in batches of every size, in index and record
// order, with and without a criterion, and over a file cut short: the rows
// and the records visited on the caller's thread are walk_selected's, in
// its order, and no row handed over changes before it is released.
TEST(WalkRows, GivesWhatOneWalkGives) {
  LoadedTable t({kKey, kSerial}, shuffled_records(2000), "KEY");
  const RowWalkLimits limits[] = {{}, {64, 64}, {1000, 1000}, {20000, 20000}};
  for (bool truncated : {false, true}) {
    if (truncated) {
      std::filesystem::resize_file(t.table, std::filesystem::file_size(t.table) - 8 * 20 - 3);
      std::filesystem::last_write_time(t.index, std::filesystem::last_write_time(t.table));
    }
    for (bool indexed : {true, false}) {
      for (const char* criterion : {"", "SERIAL > \"0500\" AND SERIAL < \"1500\"", "KEY = \"999\""}) {
        SCOPED_TRACE(std::string(indexed ? "index order" : "record order") + (truncated ? ", cut file" : "") +
                     ", criterion " + criterion);
        ASSERT_TRUE(t.db.load_definition(t.definition));
        if (!indexed) {
          ASSERT_TRUE(t.db.set_current_index(nullptr));
        }
        WalkEnd model_end;
        const std::string expected = model(t.db, criterion, model_end);
        for (unsigned workers : {1u, 3u, 16u}) {
          set_worker_count(workers);
          for (const RowWalkLimits& l : limits) {
            SCOPED_TRACE(std::to_string(l.batch_bytes) + " bytes, " + std::to_string(workers) + " workers");
            ASSERT_TRUE(t.db.load_definition(t.definition));
            if (!indexed) {
              ASSERT_TRUE(t.db.set_current_index(nullptr));
            }
            Criterion selection(*t.db.record_buffer(), t.db.environment());
            ASSERT_TRUE(selection.set(criterion));
            Rows rows;
            Collect sink(t.db);
            const WalkEnd end = walk_rows(t.db, selection, nullptr, rows, sink, OnReport::kGoOn, l);
            EXPECT_EQ(end, model_end);
            EXPECT_EQ(sink.out, expected);
            // Only a table cut short walks in record order on this thread.
            if (indexed || !truncated) {
              EXPECT_EQ(sink.visits_of_made, 0);
            }
          }
        }
        set_worker_count(0);
      }
    }
  }
}

// A display whose Cancel is pressed once it has shown `after` updates.
class CancellingDisplay : public ProgressDisplay {
 public:
  explicit CancellingDisplay(int after) : after_(after) {}
  void start(std::string_view, std::uint64_t) override {}
  bool update(std::uint64_t, std::uint64_t) override { return ++updates_ < after_; }
  void finish() override {}

 private:
  const int after_;
  int updates_ = 0;
};

// A cancel heard while the rows are handed out ends the walk as a failure,
// with "Cancelled" said once, before the rest is handed out.
TEST(WalkRows, ACancelStopsTheWalk) {
  LoadedTable t({kKey, kSerial}, shuffled_records(3000), "KEY");
  for (bool indexed : {true, false}) {
    SCOPED_TRACE(indexed ? "index order" : "record order");
    ASSERT_TRUE(t.db.load_definition(t.definition));
    if (!indexed) {
      ASSERT_TRUE(t.db.set_current_index(nullptr));
    }
    CancellingDisplay display(10);
    set_progress_display(&display);
    testing::clear_messages();
    Criterion selection(*t.db.record_buffer(), t.db.environment());
    Rows rows;
    Collect sink(t.db);
    EXPECT_EQ(walk_rows(t.db, selection, "Exporting records", rows, sink, OnReport::kGoOn, RowWalkLimits{2000, 2000}),
              WalkEnd::kStopped);
    set_progress_display(nullptr);
    EXPECT_EQ(testing::message_texts(), std::vector<std::string>{"Cancelled"});
    EXPECT_GT(sink.out.size(), 0u);
    EXPECT_LT(sink.out.size(), 2000u * 13);
  }
}

}  // namespace
}  // namespace tally
