// The Browse grid's rows of a table with a memo field: a memo's first line
// in its column, never its block number.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "db/criterion.h"
#include "db/database.h"
#include "db/key_order_selection.h"
#include "dbf/memo_file.h"
#include "dbf/table.h"
#include "shell/browse_rows.h"
#include "testing/testing.h"

namespace tally {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(BrowseRowsMemo, AMemoColumnShowsTheMemosFirstLine) {
  TempDir dir;
  const std::string hdc = dir.file("notes.hdc");
  write_file(hdc, "DBF=" + dir.file("notes.dbf") + "\nNTITLE\nL8\nNNOTES\nTM\nL10\n");
  {
    Database db;
    ASSERT_TRUE(db.create_table_from_definition(hdc));
    ASSERT_TRUE(db.load_definition(hdc, LockMode::kExclusive));
    for (const char* text : {"first line\r\nsecond line", "", "one line only"}) {
      db.record_buffer()->clear();
      ASSERT_EQ(db.append_record(db.record_bytes(), {{1, text}}), ChangeStatus::kDone);
    }
  }
  for (bool lost : {false, true}) {
    SCOPED_TRACE(lost ? "memo file lost" : "memo file there");
    if (lost) std::remove(dir.file("notes.dbt").c_str());
    Database db;
    ASSERT_TRUE(db.load_definition(hdc));
    BrowseRows rows(db);
    ASSERT_TRUE(rows.refresh());
    ASSERT_EQ(rows.row_count(), 3u);
    EXPECT_EQ(rows.field_shown(0, 1), lost ? kMemoUnavailable : "first line");
    EXPECT_EQ(rows.field_shown(1, 1), "");
    EXPECT_EQ(rows.field_shown(2, 1), lost ? kMemoUnavailable : "one line only");
    EXPECT_EQ(rows.field_shown(2, 0), "");
    EXPECT_EQ(rows.shown_width(1), BrowseRows::kMemoColumnWidth);
  }
}

// A filter on a memo field is tested on the caller's thread (the memo file
// has one read window, which threads would share), others on threads; the
// rows are those the memos select either way.
TEST(BrowseRowsMemo, AFilterOnAMemoIsTestedHere) {
  TempDir dir;
  const std::string hdc = dir.file("notes.hdc");
  write_file(hdc, "DBF=" + dir.file("notes.dbf") + "\nNTITLE\nL8\nNNOTES\nTM\nL10\n");
  {
    Database db;
    ASSERT_TRUE(db.create_table_from_definition(hdc));
    ASSERT_TRUE(db.load_definition(hdc, LockMode::kExclusive));
    for (int n = 0; n < 300; ++n) {
      db.record_buffer()->clear();
      const std::string text = n % 3 == 0 ? "call back " + std::to_string(n) : "paid";
      ASSERT_EQ(db.append_record(db.record_bytes(), {{1, text}}), ChangeStatus::kDone);
    }
  }
  Database db;
  ASSERT_TRUE(db.load_definition(hdc));
  RecordBuffer buffer(*db.table());
  struct Case {
    const char* text;
    bool anywhere;
  };
  for (const Case& c : {Case{"[NOTES] = \"call\"", false}, Case{"[TITLE] = \"\"", true}, Case{"", true}}) {
    Criterion criterion(buffer, db.environment());
    ASSERT_TRUE(criterion.set(c.text));
    EXPECT_EQ(criterion_runs_anywhere(criterion), c.anywhere) << c.text;
  }
  BrowseRows rows(db);
  rows.set_background(true);
  ASSERT_TRUE(rows.refresh());
  ASSERT_TRUE(rows.set_filter("[NOTES] = \"call\""));
  BrowseRows::JobEnd end;
  while ((end = rows.run_job(std::chrono::milliseconds(10))) == BrowseRows::JobEnd::kRunning) {
  }
  ASSERT_EQ(end, BrowseRows::JobEnd::kDone);
  ASSERT_EQ(rows.row_count(), 100u);
  for (std::uint32_t r = 0; r < rows.row_count(); ++r) EXPECT_EQ(rows.record_at(r), 3 * r + 1);
}

}  // namespace
}  // namespace tally
