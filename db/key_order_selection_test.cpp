/*
 * Checks the key-order selections against plain models that take one record at a time, over 3000
 * generated records indexed on KEY. One test compares select_in_key_order with navigate() for
 * several criteria, another compares records_in_key_order with a get_first / get_next walk, both
 * at several worker counts. The last stops a selection through its progress display. The worker
 * count and the display are set through free functions and outlast a test's own objects, so each
 * test puts them back at its end.
 */
#include "db/key_order_selection.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "db/criterion.h"
#include "db/database.h"
#include "dbf/table.h"
#include "expr/environment.h"
#include "expr/variable.h"
#include "index/index_file.h"
#include "support/parallel.h"
#include "support/progress.h"
#include "testing/test_database.h"

namespace tally {
namespace {

using testing::LoadedTable;

const testing::FieldSpec kKey{"KEY", 'C', 3, 0, ""};
const testing::FieldSpec kQty{"QTY", 'N', 4, 0, ""};

// 3000 records with repeating keys in no order, every 7th deleted.
std::vector<std::string> records() {
  std::vector<std::string> out;
  for (int i = 1; i <= 3000; ++i) {
    // Three key digits, four quantity places and the terminating NUL fill the eight bytes exactly.
    // Record 1 gives key 037 and a quantity of 1 padded to four places.
    char data[8];
    std::snprintf(data, sizeof data, "%03d%4d", (i * 37) % 53, i % 1000);
    out.push_back(std::string(i % 7 == 0 ? "*" : " ") + data);
  }
  return out;
}

// The model: the navigation in index order, each record read and tested.
std::vector<std::uint32_t> navigate(Database& db, Criterion& criterion) {
  std::vector<std::uint32_t> rows;
  Table& table = *db.table();
  for (bool more = db.first(true, true); more; more = db.next(true, true)) {
    EXPECT_TRUE(table.read_record(criterion.buffer(), table.current()));
    bool selected = false;
    EXPECT_TRUE(criterion.test(selected));
    // Deleted records are dropped here, after the test, so the model holds live records whatever
    // the navigation returns.
    if (selected && !criterion.buffer().is_deleted()) rows.push_back(table.current());
  }
  return rows;
}

TEST(KeyOrderSelection, SelectsWhatTheNavigationSelectsOnEveryCore) {
  LoadedTable t({kKey, kQty}, records(), "KEY");
  ASSERT_NE(t.db.current_index(), nullptr);
  // Entries of a region of keys deleted: ranges of uneven size.
  for (std::uint32_t n = 1; n <= 3000; n += 2)
    if ((n * 37) % 53 < 20 && n % 7 != 0) ASSERT_NE(t.db.set_deleted(n, true), ChangeStatus::kFailed);
  // A criterion with a variable reads outside its record: it is tested on
  // the caller's thread alone, with the same rows.
  t.db.environment().variables().insert(std::make_unique<NumberVariable>("LIMIT"));
  // The empty text selects every live record; QTY < 0 selects none, as quantities run from 0 to
  // 999.
  for (const char* text : {"", "QTY > 500", "KEY = \"01\"", "QTY < 0", "QTY > LIMIT + 500"}) {
    SCOPED_TRACE(text);
    RecordBuffer buffer(*t.db.table());
    Criterion criterion(buffer, t.db.environment());
    ASSERT_TRUE(criterion.set(text));
    EXPECT_EQ(criterion.self_contained(), std::string(text).find("LIMIT") == std::string::npos);
    const std::vector<std::uint32_t> model = navigate(t.db, criterion);
    for (unsigned workers : {1u, 4u, 16u}) {
      set_worker_count(workers);
      // The stale entry shows that the call empties `rows` first, even when nothing is selected.
      std::vector<std::uint32_t> rows{99};
      EXPECT_EQ(select_in_key_order(*t.db.current_index(), *t.db.table(), criterion, rows), SelectionEnd::kDone);
      EXPECT_EQ(rows, model) << workers << " workers";
    }
    set_worker_count(0);
  }
}

TEST(KeyOrderSelection, TheRecordsInKeyOrderAreThoseOfOneWalk) {
  LoadedTable t({kKey, kQty}, records(), "KEY");
  for (std::uint32_t n = 3; n <= 3000; n += 5)
    if (n % 7 != 0) ASSERT_NE(t.db.set_deleted(n, true), ChangeStatus::kFailed);
  IndexFile& index = *t.db.current_index();
  std::vector<std::uint32_t> model;
  for (std::uint32_t r = index.get_first(); r != 0; r = index.get_next()) model.push_back(r);
  // A record number of 0 ends the loop above, so a failure has to be ruled out before the model is
  // trusted.
  ASSERT_FALSE(index.walk_failed());
  // Of 2572 live records the loop above deletes 515, leaving 2057.
  ASSERT_GT(model.size(), 2000u);
  for (unsigned workers : {1u, 5u, 16u}) {
    set_worker_count(workers);
    std::vector<std::uint32_t> rows{7};
    EXPECT_EQ(records_in_key_order(index, rows), SelectionEnd::kDone);
    EXPECT_EQ(rows, model) << workers << " workers";
  }
  set_worker_count(0);
}

// A display whose Cancel is pressed once it has shown `after` updates.
class CancellingDisplay : public ProgressDisplay {
 public:
  explicit CancellingDisplay(int after) : after_(after) {}
  void start(std::string_view, std::uint64_t) override {}
  // With `after` 10, the first nine updates answer true and the tenth answers false.
  bool update(std::uint64_t, std::uint64_t) override { return ++updates_ < after_; }
  void finish() override {}
  int updates_ = 0;

 private:
  const int after_;
};

TEST(KeyOrderSelection, CancelStopsTheWalk) {
  LoadedTable t({kKey, kQty}, records(), "KEY");
  RecordBuffer buffer(*t.db.table());
  Criterion criterion(buffer, t.db.environment());
  ASSERT_TRUE(criterion.set(""));
  CancellingDisplay display(10);
  set_progress_display(&display);
  std::vector<std::uint32_t> rows;
  {
    ProgressTask progress("Filtering", tree_live_count(*t.db.current_index()->tree()));
    EXPECT_EQ(select_in_key_order(*t.db.current_index(), *t.db.table(), criterion, rows, &progress),
              SelectionEnd::kCancelled);
  }
  set_progress_display(nullptr);
  // Exactly ten updates means the display was not asked again after its refusal.
  EXPECT_EQ(display.updates_, 10);
  EXPECT_GT(rows.size(), 0u);
  // In integers the bound is 514, about a fifth of the live records.
  EXPECT_LT(rows.size(), 3000u * 6 / 7 / 5);
}

}  // namespace
}  // namespace tally
