// Between commands the window follows what another program did to the
// loaded table: the summary its status line shows, read again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "db/database.h"
#include "editor/record_editor.h"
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

// While a form waits for the user the table is not locked: another program
// takes even an exclusive lock. The same holds for a chooser.
TEST_F(OutsideChangesTest, NoDialogWaitsWithTheTableLocked) {
  std::vector<bool> free_during;
  auto try_lock = [&] {
    FileLock other;
    free_during.push_back(other.acquire(table, LockMode::kExclusive));
  };
  ui.choose("First").then(try_lock).page(PageButton::kCancel).then(try_lock).cancel().then(try_lock);
  run(kModifyRecords);
  EXPECT_THAT(free_during, ::testing::ElementsAre(true, true, true));
  EXPECT_THAT(message_texts(), IsEmpty());
}

// A command's message box, too, waits with the table free: the message is
// shown once the command has let the lock go.
std::vector<bool> lock_free_at_message;
std::string locked_table;

void note_lock_at_message(int code, std::string_view message) {
  FileLock other;
  lock_free_at_message.push_back(other.acquire(locked_table, LockMode::kExclusive));
  tally::testing::record_message(code, message);
}

TEST_F(OutsideChangesTest, NoMessageBoxWaitsWithTheTableLocked) {
  // Undelete takes the exclusive lock; record 20 is the only deleted one.
  ui.page(PageButton::kOk).choose("Find other deleted records");
  locked_table = table;
  lock_free_at_message.clear();
  const DisplayHandler before = error_sink().display_handler();
  error_sink().set_display_handler(&note_lock_at_message);
  run(kUndeleteRecords);
  error_sink().set_display_handler(before);
  EXPECT_THAT(message_texts(), ::testing::ElementsAre("No more deleted records found"));
  EXPECT_THAT(lock_free_at_message, ::testing::ElementsAre(true));
}

// A record another program changed while its form was shown: the save asks
// first; "Keep the other program's" keeps its bytes, "Write mine over it"
// writes the user's.
TEST_F(OutsideChangesTest, ASaveAsksWhenTheRecordChangedSinceTheFormShowedIt) {
  const std::string caption_and_choices = "choose Write mine over it^Keep the other program's";
  int round = 0;
  for (const char* answer : {"Keep the other program's", "Write mine over it"}) {
    SCOPED_TRACE(answer);
    const std::string theirs = "Elsewhere" + std::to_string(++round);
    ui.dialogs.clear();
    auto change_elsewhere = [&] {
      Database other;
      ASSERT_TRUE(other.load_definition(definition, LockMode::kExclusive));
      std::string bytes = records()[0];
      bytes.replace(1 + 6, 10, theirs);
      ASSERT_EQ(other.write_record(1, bytes), ChangeStatus::kDone);
      other.end_command();
    };
    frame.database()->editor()->show_first_page();
    ui.choose("First").page(PageButton::kOk, {{"CITY", "Mine"}}).then(change_elsewhere).choose(answer).cancel();
    run(kModifyRecords);
    EXPECT_THAT(ui.dialogs, ::testing::Contains(caption_and_choices));
    const std::string name = field_text(1, 6, 30);
    const std::string city = field_text(1, 36, 20);
    if (std::string(answer) == "Keep the other program's") {
      EXPECT_EQ(name.substr(0, 10), theirs);
      EXPECT_NE(city, "Mine");
    } else {
      EXPECT_EQ(city, "Mine");
    }
  }
}

}  // namespace
}  // namespace tally
