#include "shell/browse_rows.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "db/database.h"
#include "editor/record_editor.h"
#include "index/index_file.h"
#include "shell/menu.h"
#include "support/error_sink.h"
#include "support/parallel.h"
#include "support/progress.h"
#include "support/write_generation.h"
#include "dbf/table.h"
#include "testing/test_database.h"
#include "testing/shell_test.h"

namespace tally {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tally::testing::clear_messages;
using tally::testing::deleted;
using tally::testing::live;
using tally::testing::message_texts;
using Action = CommandFrame::RecordAction;

class BrowseRowsTest : public tally::testing::ShellTest {
 protected:
  // Replaces the table by `records` and loads the definition again.
  void reload(const std::vector<std::string>& records) {
    write_database(records);
    ui.file(definition);
    run(kLoadHeader);
    ui.dialogs.clear();
    clear_messages();
  }

  // The records of every row, in row order.
  static std::vector<uint32_t> all_rows(BrowseRows& rows) {
    std::vector<uint32_t> out;
    for (uint32_t r = 0; r < rows.row_count(); ++r) out.push_back(rows.record_at(r));
    return out;
  }

  Database& db() { return *frame.database(); }
};

TEST_F(BrowseRowsTest, RowsFollowTheIndexOrRecordOrderWithDeletedRecordsMarked) {
  reload({live("0001Carol        0"), deleted("0002Alice        0"), live("0003Bob          0"),
          live("0004Al           0")});
  const uint32_t current = db().table()->current();
  BrowseRows rows(db());
  ASSERT_TRUE(rows.refresh());
  EXPECT_TRUE(rows.indexed());
  // Key order; the deleted record has no entry.
  EXPECT_EQ(rows.row_count(), 3u);
  EXPECT_THAT(all_rows(rows), ElementsAre(4, 3, 1));
  EXPECT_EQ(rows.field_text(0, db().table()->field_index("NAME")), "Al        ");
  EXPECT_EQ(rows.record_at(3), 0u);
  EXPECT_EQ(rows.row_of_record(2), -1);

  db().set_current_index(nullptr);
  ASSERT_TRUE(rows.refresh());
  EXPECT_FALSE(rows.indexed());
  EXPECT_THAT(all_rows(rows), ElementsAre(1, 2, 3, 4));
  EXPECT_TRUE(rows.is_deleted(1));
  EXPECT_FALSE(rows.is_deleted(0));
  rows.set_hide_deleted(true);
  EXPECT_THAT(all_rows(rows), ElementsAre(1, 3, 4));
  EXPECT_EQ(rows.row_of_record(3), 1);
  EXPECT_EQ(rows.row_of_record(2), -1);
  // In record order the jump box takes a record number.
  EXPECT_EQ(rows.jump("2"), 1) << "the next shown record after a hidden one";
  EXPECT_EQ(rows.jump("9"), 2);
  EXPECT_EQ(rows.jump("x"), -1);
  // Browsing never moved the database's current record.
  EXPECT_EQ(db().table()->current(), current);
  EXPECT_THAT(message_texts(), IsEmpty());
}

TEST_F(BrowseRowsTest, AFilterShowsTheSelectedRecordsAndABadOneKeepsThePrevious) {
  BrowseRows rows(db());
  ASSERT_TRUE(rows.refresh());
  ASSERT_TRUE(rows.set_filter("[NAME] != \"Bob\""));
  EXPECT_THAT(all_rows(rows), ElementsAre(2, 1)) << "Alice and Carol in key order";
  EXPECT_EQ(rows.jump("B"), 1) << "the first selected key not below B";
  EXPECT_EQ(rows.jump("A"), 0);
  EXPECT_EQ(rows.jump("Z"), 1);
  EXPECT_FALSE(rows.set_filter("[NAME] ="));
  EXPECT_EQ(message_texts().size(), 1u) << ::testing::PrintToString(message_texts());
  EXPECT_EQ(rows.filter(), "[NAME] != \"Bob\"");
  EXPECT_THAT(all_rows(rows), ElementsAre(2, 1));
  // The filter stays through a refresh; the empty text removes it.
  ASSERT_TRUE(rows.refresh());
  EXPECT_THAT(all_rows(rows), ElementsAre(2, 1));
  ASSERT_TRUE(rows.set_filter(""));
  EXPECT_THAT(all_rows(rows), ElementsAre(2, 3, 1));
}

// The head and tail walks against a model: every row asked for in a
// random order, then rows and jumps found from the middle out.
TEST_F(BrowseRowsTest, RowsAskedForAnywhereMatchTheKeyOrder) {
  std::mt19937 random(13);
  std::vector<std::string> records;
  std::vector<std::pair<std::string, uint32_t>> model;
  for (uint32_t n = 1; n <= 600; ++n) {
    char name[11];
    std::snprintf(name, sizeof name, "%-10s", std::to_string(random() % 150).c_str());
    const bool gone = random() % 10 == 0;
    char record[20];
    std::snprintf(record, sizeof record, "%04u%s   0", n, name);
    records.push_back(gone ? deleted(record) : live(record));
    if (!gone) model.emplace_back(name, n);
  }
  // Equal keys keep their insertion (record) order.
  std::stable_sort(model.begin(), model.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  reload(records);

  struct Case {
    const char* name;
    std::vector<uint32_t> order;  // rows asked for, in this order
  };
  std::vector<uint32_t> shuffled(model.size());
  std::iota(shuffled.begin(), shuffled.end(), 0);
  std::shuffle(shuffled.begin(), shuffled.end(), random);
  std::vector<uint32_t> from_the_end(shuffled.rbegin(), shuffled.rend());
  std::sort(from_the_end.rbegin(), from_the_end.rend());
  const Case cases[] = {{"random", shuffled}, {"from the last row back", from_the_end}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BrowseRows rows(db());
    ASSERT_TRUE(rows.refresh());
    ASSERT_EQ(rows.row_count(), model.size());
    for (uint32_t row : c.order) ASSERT_EQ(rows.record_at(row), model[row].second) << "row " << row;
  }

  // A jump or a record's row first met in the middle of the index.
  for (std::size_t pick : {model.size() / 2, model.size() / 3, model.size() - 2, std::size_t{1}}) {
    SCOPED_TRACE(pick);
    BrowseRows rows(db());
    ASSERT_TRUE(rows.refresh());
    EXPECT_EQ(rows.row_of_record(model[pick].second), static_cast<long long>(pick));
    const std::string& key = model[pick].first;
    const auto first = std::find_if(model.begin(), model.end(), [&](const auto& m) { return m.first == key; });
    EXPECT_EQ(rows.jump(key), first - model.begin());
    for (uint32_t row = 0; row < model.size(); ++row)
      ASSERT_EQ(rows.record_at(row), model[row].second) << "row " << row;
  }
  EXPECT_THAT(message_texts(), IsEmpty());
}

// A command that only read the files keeps the rows (a filter is not run
// again); the program's own writes and another program's change of a file
// refresh them.
TEST_F(BrowseRowsTest, RowsRefreshWhenTheFilesChange) {
  BrowseRows rows(db());
  ASSERT_TRUE(rows.refresh());
  EXPECT_FALSE(rows.refresh_if_changed());
  forget_cached_file_contents();  // as every command starts
  EXPECT_FALSE(rows.refresh_if_changed());

  ui.page(PageButton::kOk, {{"NAME", "Zoe"}});
  frame.run_record_action(Action::kModify, 2);
  EXPECT_TRUE(rows.refresh_if_changed());
  EXPECT_THAT(all_rows(rows), ElementsAre(3, 1, 2));

  // Another program touches the index.
  namespace fs = std::filesystem;
  fs::last_write_time(index, fs::last_write_time(index) + std::chrono::seconds(1));
  forget_cached_file_contents();
  EXPECT_TRUE(rows.refresh_if_changed());
  // A change of the current index is one too.
  db().set_current_index(nullptr);
  forget_cached_file_contents();
  EXPECT_TRUE(rows.refresh_if_changed());
  EXPECT_FALSE(rows.indexed());
}

TEST_F(BrowseRowsTest, RecordActionsGoThroughTheRecordOperations) {
  BrowseRows rows(db());
  ASSERT_TRUE(rows.refresh());
  // Alice (record 2) is opened from the grid, renamed, and moves in the
  // index; the modify calculation counts the change.
  ui.page(PageButton::kOk, {{"NAME", "Zoe"}});
  frame.run_record_action(Action::kModify, 2);
  EXPECT_THAT(ui.dialogs, ElementsAre("page 0002|Alice|0"));
  EXPECT_TRUE(rows.refresh_if_changed());
  EXPECT_THAT(all_rows(rows), ElementsAre(3, 1, 2));
  EXPECT_EQ(db().table()->current(), 2u);

  ui.dialogs.clear();
  ui.page(PageButton::kOk).page(PageButton::kCancel).page(PageButton::kOk);
  frame.run_record_action(Action::kDelete, 3);
  frame.run_record_action(Action::kUndelete, 3);  // cancelled: stays deleted
  EXPECT_THAT(records(), ElementsAre(live("0001Carol        0"), live("0002Zoe          1"),
                                     deleted("0003Bob          0")));
  frame.run_record_action(Action::kUndelete, 3);
  EXPECT_THAT(records(), ElementsAre(live("0001Carol        0"), live("0002Zoe          1"),
                                     live("0003Bob          0")));
  rows.refresh_if_changed();
  EXPECT_THAT(all_rows(rows), ElementsAre(3, 1, 2));
  EXPECT_THAT(message_texts(), IsEmpty());

  // Refusals: a record in the wrong state, a record beyond the table.
  ui.dialogs.clear();
  frame.run_record_action(Action::kUndelete, 1);
  frame.run_record_action(Action::kModify, 9);
  EXPECT_THAT(message_texts(), ElementsAre("Record 1 is not deleted", "Problem reading record"));
  EXPECT_THAT(ui.dialogs, IsEmpty());
}

TEST_F(BrowseRowsTest, TheDeleteConfirmationSaysSoAndIsReadOnly) {
  std::vector<std::string> titles;
  std::vector<bool> count_read_only;
  ui.page(PageButton::kCancel).then([&] {
    EditorPage* page = db().editor()->page(0);
    titles.push_back(page->title());
    count_read_only.push_back(page->entries().back()->read_only);
  });
  frame.run_record_action(Action::kDelete, 1);
  ui.page(PageButton::kCancel).then([&] {
    EditorPage* page = db().editor()->page(0);
    titles.push_back(page->title());
    count_read_only.push_back(page->entries().back()->read_only);
  });
  frame.run_record_action(Action::kModify, 1);
  ui.page(PageButton::kCancel).then([&] {
    EditorPage* page = db().editor()->page(0);
    titles.push_back(page->title());
    count_read_only.push_back(page->entries().back()->read_only);
  });
  run(kAddRecords);
  const std::string table_name = db().table_name();
  EXPECT_THAT(titles, ElementsAre("Delete this record: " + table_name, table_name, table_name));
  // The confirmation shows the record read-only; COUNT is calculated on
  // modify only.
  EXPECT_THAT(count_read_only, ElementsAre(true, true, false));
}


// Sorting by a column: numbers by value (a negative one first), ties by
// record number, descending from the other end, a third click back to the
// index order; a text field with an index on it alone follows the index.
TEST_F(BrowseRowsTest, AHeaderSortsByItsColumnAgainDescendingThenBack) {
  reload({live("0001Carol       -5"), live("0002Alice       10"), live("0003Bob          2"), live("0004Dan          2"),
          deleted("0005Eve          1")});
  BrowseRows rows(db());
  ASSERT_TRUE(rows.refresh());
  const int custno = db().table()->field_index("CUSTNO");
  const int name = db().table()->field_index("NAME");
  const int count = db().table()->field_index("COUNT");
  struct Case {
    const char* name;
    int field;  // clicked
    std::vector<uint32_t> rows;
    bool by_index;
  };
  const Case cases[] = {
      {"COUNT", count, {1, 3, 4, 2}, false},
      {"COUNT again: descending", count, {2, 4, 3, 1}, false},
      {"COUNT a third time: NAME order", count, {2, 3, 1, 4}, false},
      {"CUSTNO in memory", custno, {1, 2, 3, 4}, false},
      {"NAME through its index", name, {2, 3, 1, 4}, true},
      {"NAME descending", name, {4, 1, 3, 2}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(rows.click_header(c.field));
    EXPECT_THAT(all_rows(rows), ::testing::ElementsAreArray(c.rows));
    EXPECT_EQ(rows.sorted_by_index(), c.by_index);
  }
  // In memory, the Key box finds the sorted column's value.
  ASSERT_TRUE(rows.set_sort(custno, false));
  EXPECT_EQ(rows.jump("0003"), 2);
  EXPECT_EQ(rows.row_of_record(4), 3);
  // A filter keeps the sort.
  ASSERT_TRUE(rows.set_sort(count, true));
  ASSERT_TRUE(rows.set_filter("[COUNT] > 0"));
  EXPECT_THAT(all_rows(rows), ElementsAre(2, 4, 3));
  EXPECT_THAT(message_texts(), IsEmpty());
}

// The progress display of a job; answers false from the `cancel_at`th
// update on.
struct CountingDisplay : ProgressDisplay {
  void start(std::string_view what, std::uint64_t) override { started.emplace_back(what); }
  bool update(std::uint64_t, std::uint64_t) override { return ++updates < cancel_at; }
  void finish() override {}
  std::vector<std::string> started;
  int updates = 0;
  int cancel_at = 1 << 30;
};

// In the background mode a filter is a job: the old rows stay until it
// ends, its progress is shown, and a cancel leaves rows and filter as
// they were.
TEST_F(BrowseRowsTest, AFilterRunsAsAJobThatCanBeCancelled) {
  CountingDisplay display;
  set_progress_display(&display);
  BrowseRows rows(db());
  rows.set_background(true);
  ASSERT_TRUE(rows.refresh());
  EXPECT_FALSE(rows.set_filter("[NAME] ="));  // refused at once
  EXPECT_THAT(message_texts(), ElementsAre("Syntax error: nothing follows \"[NAME] =\""));
  clear_messages();
  ASSERT_TRUE(rows.set_filter("[NAME] != \"Bob\""));
  EXPECT_TRUE(rows.job_running());
  EXPECT_THAT(all_rows(rows), ElementsAre(2, 3, 1)) << "the old rows meanwhile";
  EXPECT_EQ(rows.pending_filter(), "[NAME] != \"Bob\"");
  BrowseRows::JobEnd end;
  while ((end = rows.run_job(std::chrono::milliseconds(50))) == BrowseRows::JobEnd::kRunning) {
  }
  EXPECT_EQ(end, BrowseRows::JobEnd::kDone);
  EXPECT_THAT(all_rows(rows), ElementsAre(2, 1));
  EXPECT_FALSE(display.started.empty());

  display.cancel_at = display.updates + 1;
  ASSERT_TRUE(rows.set_filter("[NAME] = \"Bob\""));
  while ((end = rows.run_job(std::chrono::milliseconds(50))) == BrowseRows::JobEnd::kRunning) {
  }
  EXPECT_EQ(end, BrowseRows::JobEnd::kCancelled);
  EXPECT_FALSE(rows.job_running());
  EXPECT_THAT(all_rows(rows), ElementsAre(2, 1));
  EXPECT_EQ(rows.filter(), "[NAME] != \"Bob\"");
  set_progress_display(nullptr);
  EXPECT_THAT(message_texts(), IsEmpty());
}

// In the background mode a key far from every known row is not walked
// for: kNotYet until the order is learnt, then the row of one descent.
TEST_F(BrowseRowsTest, AKeyJumpNeverWalksFarInTheBackground) {
  std::vector<std::string> records;
  for (uint32_t n = 1; n <= 60000; ++n) {
    char record[20];
    std::snprintf(record, sizeof record, "%04u%-10u   0", n % 10000, n);
    records.push_back(live(record));
  }
  reload(records);
  BrowseRows rows(db());
  rows.set_background(true);
  ASSERT_TRUE(rows.refresh());
  // Keys compare as text: "5" .. "59999" and "6" come in that order.
  const std::string key = "4";
  EXPECT_EQ(rows.jump(key), BrowseRows::kNotYet);
  EXPECT_EQ(rows.record_at(30000), 0u) << "not learnt yet";
  EXPECT_FALSE(rows.jump_learnt(key));
  while (!rows.jump_learnt(key)) ASSERT_TRUE(rows.learn_step(4096));
  EXPECT_GE(rows.jump(key), 0) << "landed as soon as the learning reached it";
  while (rows.learn_step(4096)) {
  }
  const long long row = rows.jump(key);
  ASSERT_GE(row, 0);
  EXPECT_EQ(rows.record_at(static_cast<uint32_t>(row)), 4u);
  EXPECT_EQ(rows.field_text(static_cast<uint32_t>(row - 1), db().table()->field_index("NAME")), "39999     ");
  EXPECT_THAT(message_texts(), IsEmpty());
}

// What a window does when a typed key waits: the rest of the order learnt
// at once lands the key, and the rows are those of a walk in key order,
// with a head and a tail learnt before.
TEST_F(BrowseRowsTest, LearningTheRestAtOnceLandsAWaitingKey) {
  std::vector<std::string> records;
  for (uint32_t n = 1; n <= 60000; ++n) {
    char record[20];
    std::snprintf(record, sizeof record, "%04u%-10u   0", n % 10000, n);
    records.push_back(live(record));
  }
  reload(records);
  BrowseRows walked(db());
  ASSERT_TRUE(walked.refresh());
  const std::vector<uint32_t> order = all_rows(walked);
  ASSERT_EQ(order.size(), 60000u);

  BrowseRows rows(db());
  rows.set_background(true);
  ASSERT_TRUE(rows.refresh());
  ASSERT_TRUE(rows.learn_step(4096));
  EXPECT_EQ(rows.record_at(59999), order.back()) << "the tail, learnt at once";
  const std::string key = "4";
  ASSERT_EQ(rows.jump(key), BrowseRows::kNotYet);
  EXPECT_TRUE(rows.learning());
  EXPECT_TRUE(rows.learn_all());
  EXPECT_FALSE(rows.learning());
  EXPECT_TRUE(rows.jump_learnt(key));
  const long long row = rows.jump(key);
  ASSERT_GE(row, 0);
  EXPECT_EQ(rows.record_at(static_cast<uint32_t>(row)), 4u);
  EXPECT_EQ(rows.row_count(), 60000u);
  EXPECT_EQ(all_rows(rows), order);
  EXPECT_TRUE(rows.learn_all()) << "nothing left to learn";
  EXPECT_THAT(message_texts(), IsEmpty());
}

// A table of `count` records: NAME "N" and a number whose keys do not
// follow the record order, COUNT 0..9, every seventh record deleted.
std::vector<std::string> shuffled_records(uint32_t count) {
  std::vector<std::string> records;
  for (uint32_t n = 1; n <= count; ++n) {
    char record[20];
    std::snprintf(record, sizeof record, "%04u%-10u%4u", n % 10000, (n * 7919u) % 100003u, n % 10);
    records.push_back(n % 7 == 0 ? deleted(record) : live(record));
  }
  return records;
}

// Runs the rows' job to its end; its end.
BrowseRows::JobEnd finish_job(BrowseRows& rows) {
  BrowseRows::JobEnd end;
  while ((end = rows.run_job(std::chrono::milliseconds(20))) == BrowseRows::JobEnd::kRunning) {
  }
  return end;
}

// The threads' work (the index order learnt, a filter's criterion tested,
// a sort made) gives what one walk and one pass give, on one core and on
// many, in index order and in record order.
TEST_F(BrowseRowsTest, ThreadedJobsGiveTheOneWalkResultOnAnyNumberOfWorkers) {
  reload(shuffled_records(70000));
  Table& table = *db().table();
  const int name = table.field_index("NAME");
  const int count = table.field_index("COUNT");
  const int custno = table.field_index("CUSTNO");
  // What one walk in key order gives, and the records' bytes.
  BrowseRows walked(db());
  ASSERT_TRUE(walked.refresh());
  const std::vector<uint32_t> order = all_rows(walked);
  ASSERT_EQ(order.size(), 60000u);
  std::vector<std::string> names(table.record_count() + 1);
  std::vector<std::string> custnos(table.record_count() + 1);
  std::vector<int> counts(table.record_count() + 1);
  std::vector<bool> live_record(table.record_count() + 1);
  IndexFile* index = db().current_index();
  ASSERT_TRUE(db().set_current_index(nullptr));
  {
    BrowseRows records(db());
    ASSERT_TRUE(records.refresh());
    for (uint32_t r = 1; r <= table.record_count(); ++r) {
      ASSERT_EQ(records.record_at(r - 1), r);
      names[r] = std::string(records.field_text(r - 1, name));
      custnos[r] = std::string(records.field_text(r - 1, custno));
      counts[r] = std::stoi(std::string(records.field_text(r - 1, count)));
      live_record[r] = !records.is_deleted(r - 1);
    }
  }
  ASSERT_TRUE(db().set_current_index(index));
  std::vector<uint32_t> filtered;  // [COUNT] > 6 in key order
  for (uint32_t r : order)
    if (counts[r] > 6) filtered.push_back(r);
  std::vector<uint32_t> by_count = filtered;  // then sorted by COUNT descending
  std::stable_sort(by_count.begin(), by_count.end(), [&](uint32_t a, uint32_t b) {
    return counts[a] != counts[b] ? counts[a] < counts[b] : a < b;
  });
  std::reverse(by_count.begin(), by_count.end());
  std::vector<uint32_t> by_custno;  // every record, deleted too, by CUSTNO
  for (uint32_t r = 1; r <= table.record_count(); ++r) by_custno.push_back(r);
  std::stable_sort(by_custno.begin(), by_custno.end(),
                   [&](uint32_t a, uint32_t b) { return custnos[a] < custnos[b]; });
  std::vector<uint32_t> live_small;  // hidden deleted, [COUNT] < 2, record order
  for (uint32_t r = 1; r <= table.record_count(); ++r)
    if (live_record[r] && counts[r] < 2) live_small.push_back(r);

  for (unsigned workers : {1u, 3u, 16u}) {
    SCOPED_TRACE(workers);
    set_worker_count(workers);
    BrowseRows rows(db());
    rows.set_background(true);
    rows.set_learn_ahead(true);
    ASSERT_TRUE(rows.refresh());
    while (rows.learning()) rows.poll_learning(std::chrono::milliseconds(5));
    EXPECT_EQ(all_rows(rows), order) << "the order the thread learnt";
    ASSERT_TRUE(rows.set_filter("[COUNT] > 6"));
    ASSERT_EQ(finish_job(rows), BrowseRows::JobEnd::kDone);
    EXPECT_EQ(all_rows(rows), filtered);
    ASSERT_TRUE(rows.set_sort(count, true));
    ASSERT_EQ(finish_job(rows), BrowseRows::JobEnd::kDone);
    EXPECT_EQ(all_rows(rows), by_count);

    // In record order (no index), deleted records rows too, then hidden.
    BrowseRows plain(db());
    plain.set_background(true);
    ASSERT_TRUE(db().set_current_index(nullptr));
    ASSERT_TRUE(plain.refresh());
    ASSERT_TRUE(plain.set_sort(custno, false));
    ASSERT_EQ(finish_job(plain), BrowseRows::JobEnd::kDone);
    EXPECT_EQ(all_rows(plain), by_custno);
    ASSERT_TRUE(plain.set_sort(-1, false));
    plain.set_hide_deleted(true);
    ASSERT_TRUE(plain.set_filter("[COUNT] < 2"));
    ASSERT_EQ(finish_job(plain), BrowseRows::JobEnd::kDone);
    EXPECT_EQ(all_rows(plain), live_small);
    ASSERT_TRUE(db().set_current_index(index));
  }
  set_worker_count(0);
  EXPECT_THAT(message_texts(), IsEmpty());
}

// A cancel while a thread sorts leaves the rows as they were; a write (or
// a command's start) stops and joins the threads before it happens, and
// the job then starts again and ends as if nothing had stopped it.
TEST_F(BrowseRowsTest, ACancelOrAWriteStopsTheThreadsFirst) {
  reload(shuffled_records(200000));
  const int count = db().table()->field_index("COUNT");
  BrowseRows walked(db());
  ASSERT_TRUE(walked.refresh());
  ASSERT_TRUE(walked.set_sort(count, false));
  const std::vector<uint32_t> sorted = all_rows(walked);

  CountingDisplay display;
  set_progress_display(&display);
  BrowseRows rows(db());
  rows.set_background(true);
  rows.set_learn_ahead(true);
  ASSERT_TRUE(rows.refresh());
  forget_cached_file_contents();  // as a command starts
  EXPECT_FALSE(rows.threads_reading());
  while (rows.learning()) rows.poll_learning(std::chrono::milliseconds(5));  // started again
  const std::vector<uint32_t> order = all_rows(rows);

  display.cancel_at = display.updates + 1;
  ASSERT_TRUE(rows.set_sort(count, false));
  EXPECT_EQ(finish_job(rows), BrowseRows::JobEnd::kCancelled);
  EXPECT_FALSE(rows.threads_reading());
  EXPECT_EQ(all_rows(rows), order) << "the rows as they were";

  display.cancel_at = 1 << 30;
  ASSERT_TRUE(rows.set_sort(count, true));
  ASSERT_TRUE(rows.set_sort(count, false));
  EXPECT_EQ(rows.run_job(std::chrono::milliseconds(1)), BrowseRows::JobEnd::kRunning);
  note_file_write();
  EXPECT_FALSE(rows.threads_reading()) << "stopped and joined before the write";
  EXPECT_TRUE(rows.job_running());
  EXPECT_EQ(finish_job(rows), BrowseRows::JobEnd::kDone);
  EXPECT_EQ(all_rows(rows), sorted);
  set_progress_display(nullptr);
  EXPECT_THAT(message_texts(), IsEmpty());
}

// A key typed while the thread learns lands at once: the rows around its
// entry are the records around it in key order, at a row number guessed
// and said to be one; the learning then settles the real row.
TEST_F(BrowseRowsTest, AKeyTypedWhileTheOrderIsLearntLandsAtOnce) {
  reload(shuffled_records(200000));
  BrowseRows walked(db());
  ASSERT_TRUE(walked.refresh());
  const std::vector<uint32_t> order = all_rows(walked);
  set_worker_count(1);
  int guessed = 0;
  for (const char* key : {"5", "3", "71"}) {
    SCOPED_TRACE(key);
    BrowseRows rows(db());
    rows.set_background(true);
    rows.set_learn_ahead(true);
    ASSERT_TRUE(rows.refresh());
    const long long row = rows.jump(key);
    ASSERT_GE(row, 0);
    const long long truth = walked.jump(key);
    ASSERT_GE(truth, 1);
    const auto r = static_cast<uint32_t>(row);
    const uint32_t record = rows.record_at(r);
    EXPECT_EQ(record, order[truth]);
    if (rows.row_guessed(r)) {
      ++guessed;
      EXPECT_EQ(rows.record_at(r - 1), order[truth - 1]);
      EXPECT_EQ(rows.record_at(r + 1), order[truth + 1]);
      EXPECT_EQ(rows.row_of_record(order[truth + 1]), row + 1);
    } else {
      EXPECT_EQ(row, truth);
    }
    while (rows.learning()) rows.poll_learning(std::chrono::milliseconds(5));
    EXPECT_FALSE(rows.row_guessed(r));
    EXPECT_EQ(rows.row_of_record(record), truth);
    EXPECT_EQ(rows.jump(key), truth);
  }
  set_worker_count(0);
  EXPECT_GT(guessed, 0) << "no key landed before the learning ended";
  EXPECT_THAT(message_texts(), IsEmpty());
}

TEST_F(BrowseRowsTest, CopyTextHasAHeaderLineAndTheShownValues) {
  reload({live("0001Car\tol       3"), deleted("0002Alice        1")});
  BrowseRows rows(db());
  db().set_current_index(nullptr);
  ASSERT_TRUE(rows.refresh());
  const int name = db().table()->field_index("NAME");
  const int count = db().table()->field_index("COUNT");
  EXPECT_EQ(rows.copy_text({1, 0}, {name, count}, {"Name", "Count"}),
            "Record\tName\tCount\n*2\tAlice\t1\n1\tCar ol\t3\n");
}

// A cell typed over goes in by the form's rules: the modify calculation
// applied, the record written; a refused text shows the form's message.
TEST_F(BrowseRowsTest, ACellEditIsTheFormsChange) {
  const int name = db().table()->field_index("NAME");
  const int count = db().table()->field_index("COUNT");
  frame.run_cell_edit(2, name, "Zed");
  EXPECT_THAT(records(), ElementsAre(live("0001Carol        0"), live("0002Zed          1"),
                                     live("0003Bob          0")));
  frame.run_cell_edit(3, count, "abc");
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].second, "Data editor message");
  EXPECT_THAT(records(), ElementsAre(live("0001Carol        0"), live("0002Zed          1"),
                                     live("0003Bob          0")));
  frame.run_cell_edit(3, name, "Bob");  // unchanged: nothing written
  EXPECT_THAT(records(), ElementsAre(live("0001Carol        0"), live("0002Zed          1"),
                                     live("0003Bob          0")));
  // The record change path: undone as a form's change is.
  db().set_keep_undo(true);
  frame.run_cell_edit(1, name, "Ann");
  EXPECT_EQ(db().undo_description(), "modify record 1");
  frame.undo();
  EXPECT_THAT(records(), ElementsAre(live("0001Carol        0"), live("0002Zed          1"),
                                     live("0003Bob          0")));
}

}  // namespace
}  // namespace tally
