// Between commands the window follows what another program did to the
// loaded table: the summary its status line shows, read again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "db/database.h"
#include "shell/browse_rows.h"
#include "shell/loaded_summary.h"
#include "shell/menu.h"
#include "support/ui.h"
#include "support/error_sink.h"
#include "support/file_lock.h"
#include "testing/example_shell_test.h"

namespace tally {
namespace {

using ::testing::IsEmpty;
using tally::testing::message_texts;

class OutsideChangesTest : public tally::testing::ExampleShellTest {};

TEST_F(OutsideChangesTest, TheSummaryFollowsARecordAddedByAnotherProgram) {
  EXPECT_EQ(summarise(frame).records, "30 records (1 deleted)");
  BrowseRows rows(*frame.database());
  ASSERT_TRUE(rows.refresh());
  EXPECT_EQ(rows.row_count(), 29u);
  {
    // Another program: a database of its own over the same files.
    Database other;
    ASSERT_TRUE(other.load_definition(definition, LockMode::kExclusive));
    std::string bytes = records()[0];
    bytes.replace(1, 6, "C2000 ");
    ASSERT_EQ(other.append_record(bytes), ChangeStatus::kDone);
    other.end_command();
  }
  EXPECT_EQ(summarise(frame).records, "30 records (1 deleted)") << "nothing is read before it is asked";
  EXPECT_TRUE(frame.follow_outside_changes());
  EXPECT_EQ(summarise(frame).records, "31 records (1 deleted)");
  EXPECT_THAT(message_texts(), IsEmpty());
  // The grid's rows follow too.
  EXPECT_TRUE(rows.refresh_if_changed());
  EXPECT_EQ(rows.row_count(), 30u);
  EXPECT_EQ(records().back().substr(0, 8), " C2000 A");
  // The index that other program changed in place is read again: the new
  // record is found by its key.
  ui.choose("Match").text("C2000").page(PageButton::kCancel).cancel();
  run(kModifyRecords);
  ASSERT_GE(ui.dialogs.size(), 3u);
  EXPECT_EQ(ui.dialogs[2].substr(0, 11), "page C2000|");
}

TEST_F(OutsideChangesTest, ATableInUseElsewhereIsLeftForLaterWithoutAWord) {
  FileLock held;
  ASSERT_TRUE(held.acquire(table, LockMode::kExclusive));
  EXPECT_FALSE(frame.follow_outside_changes());
  EXPECT_THAT(message_texts(), IsEmpty());
  EXPECT_TRUE(frame.definition_loaded());
}

}  // namespace
}  // namespace tally
