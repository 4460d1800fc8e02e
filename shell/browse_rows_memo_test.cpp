// The Browse grid's rows of a table with a memo field: a memo's first line
// in its column, never its block number.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "db/database.h"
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

}  // namespace
}  // namespace tally
