// "&Load header" is tested with the command frame.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "support/error_sink.h"
#include "support/file_lock.h"
#include "shell/menu.h"
#include "testing/shell_test.h"
#include "db/database.h"
#include "dbf/table.h"
#include "testing/test_database.h"

namespace tally {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tally::testing::clear_messages;
using tally::testing::message_texts;
using tally::testing::messages;
using tally::testing::read_file;
using tally::testing::write_file;

// Each test queues the dialog answers on `ui` before it calls run(), because the command takes
// them, in order, while it is running. What the command showed is then read back from ui.dialogs,
// and what it reported from message_texts().
class DefinitionCommandsTest : public tally::testing::ShellTest {
 protected:
  // Loads the definition `text` (written to `name`) with "&Load header".
  void load(const std::string& name, const std::string& text) {
    write_file(dir.file(name), text);
    ui.file(dir.file(name));
    run(kLoadHeader);
  }
  // The record "&Modify records" shows first.
  std::string first_record_shown() {
    // Emptied so that the positions count from this command on: entry 0 is the choice of a record,
    // entry 1 the page it opens, such as "page 0001|Carol|0".
    ui.dialogs.clear();
    // Two cancels are needed: the page's leaves the record, the last one leaves the choice that
    // comes back after it. Nothing is changed in the table.
    ui.choose("First").page(PageButton::kCancel).cancel();
    run(kModifyRecords);
    // A command that stopped before it showed a page gives an empty text here instead of an index
    // past the end.
    return ui.dialogs.size() > 1 ? ui.dialogs[1] : "";
  }
};

TEST_F(DefinitionCommandsTest, ReindexWritesItsStatusLines) {
  const std::string fields = "NCUSTNO\nTC\nL4\nR3\nNNAME\nTC\nL10\nR4\nNCOUNT\nTN\nL4\nR5\n";
  struct Case {
    const char* name;
    std::string index_lines;
    const char* status;
    const char* first_shown;
  };
  // The record shown first tells which order is in force: without an index it is Carol, record
  // 0001 of the table; ordered by NAME it is Alice, record 0002. An empty `first_shown` marks the
  // case where the record command must refuse.
  const Case cases[] = {
      {"no index", "", "Rebuilding indices...\n..OK\n", "page 0001|Carol|0"},
      {"an index not yet made", "INDEX=" + dir.file("NEW.IDX") + " [NAME]\n", "Rebuilding indices...\n..OK\n",
       "page 0002|Alice|0"},
      {"an index that cannot be made",
       "INDEX=" + dir.file("no/such/folder.idx") + " [NAME]\n", "Rebuilding indices...\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    load("R.hdc", "DBF=" + table + "\n" + c.index_lines + fields);
    // Dropped here so that the check after the run sees only what the rebuild reports, not what
    // loading the definition may have said.
    clear_messages();
    run(kReindex);
    EXPECT_EQ(ui.status, c.status);
    // Both sides are truth values: messages must be absent exactly when the status line ends in
    // "..OK". For the folder that does not exist the right side is false, so at least one message
    // is required; its wording is left open.
    EXPECT_EQ(messages().empty(), std::string(c.status).find("..OK") != std::string::npos)
        << ::testing::PrintToString(message_texts());
    // A record command refuses to run over an index it cannot keep.
    if (*c.first_shown == '\0') {
      ui.dialogs.clear();
      clear_messages();
      run(kModifyRecords);
      EXPECT_THAT(ui.dialogs, IsEmpty());
      EXPECT_THAT(message_texts(), ElementsAre("Index file " + dir.file("no/such/folder.idx") +
                                               " cannot be used: Reindex repairs it"));
    } else {
      EXPECT_EQ(first_record_shown(), c.first_shown);
    }
  }
  // Made by the rebuild of the second case; loading the third definition and its failed rebuild
  // leave it in place.
  EXPECT_TRUE(std::filesystem::exists(dir.file("NEW.IDX")));
}

TEST_F(DefinitionCommandsTest, ChangeIndexSwitchesTheOrderOfTheRecordCommands) {
  ui.choose("NO INDEX");
  run(kChangeIndex);
  // The list offers the definition's index file first and "NO INDEX" after it.
  EXPECT_THAT(ui.dialogs, ElementsAre("choose " + index + "^NO INDEX"));
  EXPECT_EQ(first_record_shown(), "page 0001|Carol|0");
  ui.choose(index);
  run(kChangeIndex);
  EXPECT_EQ(first_record_shown(), "page 0002|Alice|0");
  // Index order is in force at this point, so a cancel that fell back to no index would show Carol
  // instead of Alice.
  ui.cancel();
  run(kChangeIndex);
  EXPECT_EQ(first_record_shown(), "page 0002|Alice|0") << "a cancel changes nothing";
  EXPECT_THAT(message_texts(), IsEmpty());
}

TEST_F(DefinitionCommandsTest, DbfFromHeaderCreatesTheTableOnceAndKeepsTheLoadedOne) {
  const std::string made = dir.file("NEW.DBF");
  write_file(dir.file("new.hdc"), "DBF=" + made + "\nNCODE\nTC\nL3\nR3\n");
  ui.file(dir.file("new.hdc"));
  run(kDbfFromHeader);
  EXPECT_THAT(message_texts(), IsEmpty());
  const std::string bytes = read_file(made);
  // 65 bytes: a 32-byte header, 32 bytes for the single field CODE and one terminator byte, with
  // no records after them.
  ASSERT_EQ(bytes.size(), 32u + 32u + 1u) << "header, one descriptor and the terminator";
  // The field's descriptor starts right behind the header, at byte 32, and begins with the field's
  // name.
  EXPECT_EQ(bytes.substr(32, 4), std::string("CODE", 4));
  EXPECT_TRUE(frame.definition_loaded());
  // The new table is created through a Database of its own, so the one loaded in the frame must
  // still be on its old table.
  EXPECT_EQ(frame.database()->table_name(), table);

  const std::string before = read_file(table);
  // The loaded definition names a table that exists. Creation must refuse it, and the bytes are
  // compared as well, since a file opened for writing first and refused later would already be
  // empty.
  ui.file(definition);
  run(kDbfFromHeader);
  EXPECT_THAT(message_texts(), ElementsAre("File " + table + " already exists"));
  EXPECT_EQ(read_file(table), before);
}

TEST_F(DefinitionCommandsTest, HeaderFromDbfWritesADefinitionThatLoads) {
  const std::string written = dir.file("made.hdc");
  // The first answer is the table to read, the second the definition to write; the command asks in
  // that order.
  ui.file(table).file(written);
  run(kHeaderFromDbf);
  // The second dialog proposes the table's own path with its extension replaced by .hdc, so T.hdc
  // in the same folder.
  EXPECT_THAT(ui.dialogs, ElementsAre("file DBF file to create header from *.dbf",
                                      "file Provide file name for new header *.hdc save [" + dir.file("T.hdc") + "]"));
  EXPECT_THAT(message_texts(), IsEmpty());
  EXPECT_EQ(frame.database()->table_name(), table) << "the loaded definition stays";
  // A definition without DBF= names the table after itself.
  std::filesystem::copy_file(table, dir.file("made.dbf"));
  ui.file(written);
  run(kLoadHeader);
  // Carol again, the order of the table itself: the order by name that the fixture's index gives
  // would put Alice first.
  EXPECT_EQ(first_record_shown(), "page 0001|Carol|0");
}

TEST_F(DefinitionCommandsTest, HeaderFromDbfWritesNothingWhenItCannot) {
  write_file(dir.file("bad.dbf"), "not a table");
  const std::string before = read_file(table);
  struct Case {
    const char* name;
    std::string source;
    // False where the command ends after the first dialog: a file that cannot be opened is
    // reported before a target is asked for. An answer queued there would be left over for the
    // next case.
    bool second_chooser;
    std::string target;
    std::vector<std::string> messages;
  };
  // The file that is no table still reaches the second dialog, since it opens and only its header
  // fails to read. The header is read before anything is written, so out.hdc is not made. Writing
  // over the source is refused by the output guard before the target is opened, which would empty
  // it.
  const Case cases[] = {
      {"second chooser cancelled", table, true, "", {}},
      {"no table", dir.file("bad.dbf"), true, dir.file("out.hdc"), {"Error reading header"}},
      {"missing table", dir.file("none.dbf"), false, "", {"Could not open file " + dir.file("none.dbf") + "\n"}},
      {"over the table itself", table, true, table,
       {"Cannot write the header to " + table + ": that file is the table " + table}},
  };
  // Open descriptors of this process: the table file must be closed again.
  const auto open_files = [] {
    // The listing holds a descriptor of its own while it counts. It does so in each count, so the
    // comparison is not disturbed.
    const std::filesystem::directory_iterator fds("/proc/self/fd");
    return std::distance(begin(fds), end(fds));
  };
  const auto files_before = open_files();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clear_messages();
    ui.file(c.source);
    if (c.second_chooser) {
      if (c.target.empty()) ui.cancel();
      else ui.file(c.target);
    }
    run(kHeaderFromDbf);
    EXPECT_EQ(message_texts(), c.messages);
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.hdc")));
    EXPECT_EQ(read_file(table), before);
    EXPECT_EQ(open_files(), files_before);
  }
}

TEST_F(DefinitionCommandsTest, CalculatorShowsResultsUntilCancelled) {
  // The record buffer holds the record another command read last.
  ui.choose("Last").page(PageButton::kCancel).cancel();
  run(kModifyRecords);
  ui.dialogs.clear();
  // "1 +" gets no result box, only its message and a new prompt. [NAME] is a field 10 wide, so
  // "Carol" comes with five blanks before the "!".
  ui.text("1 + 2").text("1 +").text("[NAME] STRCAT \"!\"").cancel();
  run(kCalculator);
  EXPECT_THAT(ui.dialogs, ElementsAre("ask Enter expression to evaluate:\n", "box Result: 3.000000",
                                      "ask* Enter expression to evaluate:\n", "ask* Enter expression to evaluate:\n",
                                      "box Result: Carol     !", "ask* Enter expression to evaluate:\n"));
  EXPECT_THAT(message_texts(), ElementsAre("Syntax error: nothing follows \"1 +\"")) << "the parser's own message, once";
  EXPECT_TRUE(ui.status_minimised);
}

// An expression of 1000 characters is refused, not cut, and the prompt
// comes back.
TEST_F(DefinitionCommandsTest, CalculatorRefusesATextTooLongAndAsksAgain) {
  // Padded with blanks to 1000 characters, one over the limit of 999. Cut to fit, it would still
  // evaluate to 3, so the single result box proves that only the second, short text was evaluated.
  std::string text = "1 + 2";
  text.resize(1000, ' ');
  ui.text(text).text("1 + 2").cancel();
  run(kCalculator);
  EXPECT_THAT(ui.dialogs, ElementsAre("ask Enter expression to evaluate:\n", "ask Enter expression to evaluate:\n",
                                      "box Result: 3.000000", "ask* Enter expression to evaluate:\n"));
  EXPECT_THAT(message_texts(), ElementsAre("The text is longer than 999 characters"));
}

}  // namespace
}  // namespace tally

namespace tally {
namespace {

TEST_F(DefinitionCommandsTest, ATableInUseElsewhereIsOfferedAgainOrLeftAlone) {
  FileLock other;  // Another program writing the table.
  ASSERT_TRUE(other.acquire(table, LockMode::kExclusive));
  clear_messages();
  ui.dialogs.clear();
  // Declining to wait ends the command before its own dialog: the list of indices must not appear.
  ui.choose("Cancel");
  run(kChangeIndex);
  EXPECT_THAT(ui.dialogs, ElementsAre("choose Try again^Cancel"));
  EXPECT_THAT(message_texts(), ElementsAre(table + " is in use by another program"));

  // Tried again once the other program is done: the command runs.
  ui.dialogs.clear();
  // The lock is let go between the answer "Try again" and the next attempt, so that attempt
  // succeeds and the last answer goes to the list of indices.
  ui.choose("Try again").then([&] { other.release(); }).choose("NO INDEX");
  run(kChangeIndex);
  EXPECT_THAT(ui.dialogs, ElementsAre("choose Try again^Cancel", "choose " + index + "^NO INDEX"));
}

TEST_F(DefinitionCommandsTest, LoadHeaderOpensATableThroughItsDefinition) {
  // The dialog offers definitions and tables; a table without a definition
  // beside it gets one written, then loads as that definition.
  std::filesystem::copy_file(table, dir.file("plain.dbf"));
  const unsigned loads = frame.loads();
  ui.dialogs.clear();
  ui.file(dir.file("plain.dbf"));
  run(kLoadHeader);
  EXPECT_THAT(ui.dialogs, ElementsAre("file Choose file *.hdc;*.dbf"));
  EXPECT_THAT(message_texts(), IsEmpty());
  ASSERT_TRUE(frame.definition_loaded());
  // Two names are kept: the definition that was loaded and the file the user picked. They differ
  // here because a table was picked.
  EXPECT_EQ(frame.header_name(), dir.file("plain.hdc"));
  EXPECT_EQ(frame.opened_name(), dir.file("plain.dbf")) << "what the user opened, for the recent files";
  EXPECT_EQ(frame.loads(), loads + 1);
  EXPECT_EQ(first_record_shown(), "page 0001|Carol|0");
  // Opened again, the table goes through the definition now beside it,
  // which is not written again.
  const auto long_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
  // Dated a day back so that a rewrite would show: a file written again now would carry a new
  // time.
  std::filesystem::last_write_time(dir.file("plain.hdc"), long_ago);
  ui.file(dir.file("plain.dbf"));
  run(kLoadHeader);
  EXPECT_THAT(message_texts(), IsEmpty());
  EXPECT_EQ(std::filesystem::last_write_time(dir.file("plain.hdc")), long_ago);
  EXPECT_EQ(frame.loads(), loads + 2);
}

TEST_F(DefinitionCommandsTest, RecentFilesOpenOrSayTheyAreGone) {
  std::filesystem::copy_file(table, dir.file("other.dbf"));
  // Starts as the opposite of the expected answer, so the check below proves that open_recent()
  // sets it.
  bool missing = true;
  EXPECT_EQ(frame.open_recent(dir.file("other.dbf"), missing), CommandFrame::Outcome::kRestoreWindow);
  EXPECT_FALSE(missing);
  EXPECT_THAT(message_texts(), IsEmpty());
  EXPECT_EQ(frame.header_name(), dir.file("other.hdc"));
  EXPECT_EQ(frame.opened_name(), dir.file("other.dbf"));

  const unsigned loads = frame.loads();
  EXPECT_EQ(frame.open_recent(dir.file("gone.hdc"), missing), CommandFrame::Outcome::kRestoreWindow);
  EXPECT_TRUE(missing);
  EXPECT_THAT(message_texts(), ElementsAre(dir.file("gone.hdc") + " is no longer there: it is taken off the recent files"));
  EXPECT_EQ(tally::last_code(), kMissing);
  EXPECT_EQ(frame.loads(), loads) << "nothing loaded";
  EXPECT_EQ(frame.header_name(), dir.file("other.hdc")) << "the loaded definition stays";

  // Chosen while another command runs, it is dropped.
  clear_messages();
  // The callback runs while the directory command is still waiting in its dialog. The file is
  // gone, yet the call must answer kIgnored without the message that it is taken off the list.
  ui.cancel().then([&] { EXPECT_EQ(frame.open_recent(dir.file("gone.hdc"), missing), CommandFrame::Outcome::kIgnored); });
  run(kChangeDirectory);
  EXPECT_THAT(message_texts(), IsEmpty());
}

}  // namespace
}  // namespace tally
