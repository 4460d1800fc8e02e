/*
 * Drives CommandFrame through scripted conversations: a test queues the user's answers, runs a
 * command, then checks the outcome, the dialogs shown, the reported messages, the status text and
 * which definition is loaded. EmptyFrameTest begins without a database, while the LoadHeaderTest
 * cases begin with a definition already loaded. Messages and the last code outlive a single
 * command, so they are cleared wherever a check must see one command alone. The working directory
 * belongs to the whole process and a successful load moves it, which is why several tests save it
 * first and set it back.
 */
#include "shell/command_frame.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "support/error_sink.h"
#include "shell/menu.h"
#include "testing/shell_test.h"
#include "db/database.h"
#include "dbf/table.h"

namespace tally {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tally::testing::clear_messages;
using tally::testing::message_texts;
using tally::testing::messages;
using tally::testing::ScriptedUi;
using tally::testing::ShellTest;
using tally::testing::TempDir;
using Outcome = CommandFrame::Outcome;

// Alt+letter runs an item only when no other item of its menu has the same
// letter; with two, GTK moves between them and runs neither.
TEST(MenuTest, NoTwoItemsOfAMenuShareAMnemonic) {
  for (const Menu& menu : menus()) {
    // A fresh set for each menu: the same letter in two different menus is no conflict.
    std::set<char> letters;
    for (const MenuItem& item : menu.items) {
      const std::string_view label(item.label);
      const std::size_t amp = label.find('&');
      // This check has to come before the next one: npos + 1 wraps round to 0, so a label without
      // an ampersand would pass the length check and be read at its first character.
      ASSERT_NE(amp, std::string_view::npos) << item.label;
      ASSERT_LT(amp + 1, label.size()) << item.label;
      // Letters are compared in lower case, since Alt+letter ignores case: "Im&port CSV" has its
      // ampersand at 2 and enters 'p', and a later "&Print" would make insert answer false. The
      // cast to unsigned char is needed because tolower is undefined for negative values.
      EXPECT_TRUE(letters.insert(static_cast<char>(std::tolower(static_cast<unsigned char>(label[amp + 1])))).second)
          << menu.title << ": " << item.label;
    }
  }
}

// A frame that was never given a definition.
class EmptyFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_messages();
    clear_last_code();
  }
  // An answer left over means that a dialog the test expected never came up, which the checks on
  // messages alone would not show.
  void TearDown() override { EXPECT_TRUE(ui.done()) << "the script was not used up"; }

  // The frame keeps references to the two members above it, so the order matters: they are
  // constructed before it and destroyed after it.
  ScriptedUi ui;
  StatusWindow status{StatusWindow::kTitle, 7, 6, 10, 73};
  CommandFrame frame{ui, status};
};

TEST_F(EmptyFrameTest, CommandsThatNeedADefinitionRefuseWithoutOne) {
  for (int id = kFirstCommand; id <= kLastCommand; ++id) {
    if (!needs_definition(id)) continue;
    SCOPED_TRACE(command_label(id));
    // Cleared for each command, so that the count of one below belongs to this command and not to
    // those before it.
    clear_messages();
    EXPECT_EQ(frame.run_command(id), Outcome::kRestoreWindow);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].text, "No header loaded");
    EXPECT_EQ(messages()[0].code, 1);
  }
  // No answers were queued and no dialog appeared: the refusal comes before a command's
  // conversation begins, and before anything is written to the status window.
  EXPECT_THAT(ui.dialogs, IsEmpty());
  EXPECT_EQ(ui.status, "");
  EXPECT_FALSE(status.is_open());
}

TEST_F(EmptyFrameTest, TheOtherCommandsRunWithoutADefinition) {
  struct Case {
    int id;
    const char* first_dialog;
  };
  const Case cases[] = {
      {kLoadHeader, "file Choose file *.hdc;*.dbf"},
      {kDbfFromHeader, "file Select file to create DBF file from *.hdc"},
      {kHeaderFromDbf, "file DBF file to create header from *.dbf"},
      {kChangeDirectory, "ask Enter directory to change to:\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(command_label(c.id));
    ui.dialogs.clear();
    // One cancel answers the command's first dialog; a command that went on to ask more would add
    // to the list compared below.
    ui.cancel();
    EXPECT_EQ(frame.run_command(c.id), Outcome::kRestoreWindow);
    EXPECT_THAT(ui.dialogs, ElementsAre(c.first_dialog));
  }
  EXPECT_EQ(frame.run_command(kQuit), Outcome::kQuit);
  // The identifiers just outside the range, 0 and kLastCommand + 1, do nothing but still answer
  // kRestoreWindow; kIgnored is kept for a command dropped because another was running.
  EXPECT_EQ(frame.run_command(0), Outcome::kRestoreWindow);
  EXPECT_EQ(frame.run_command(kLastCommand + 1), Outcome::kRestoreWindow);
  EXPECT_THAT(message_texts(), IsEmpty());
  EXPECT_EQ(frame.database(), nullptr) << "cancelled before a database was needed";
}

TEST_F(EmptyFrameTest, ACommandChosenDuringAnotherIsDropped) {
  Outcome inner = Outcome::kRestoreWindow;
  // The callback runs while the directory prompt of the outer command is open, as a menu chosen
  // from inside a modal dialog would. `inner` starts as kRestoreWindow, so the check for kIgnored
  // also fails if the callback never ran.
  ui.cancel().then([&] {
    EXPECT_TRUE(frame.running());
    inner = frame.run_command(kModifyRecords);
  });
  EXPECT_EQ(frame.run_command(kChangeDirectory), Outcome::kRestoreWindow);
  EXPECT_EQ(inner, Outcome::kIgnored);
  EXPECT_THAT(message_texts(), IsEmpty()) << "dropped without a message";
  EXPECT_FALSE(frame.running());
  EXPECT_EQ(frame.run_command(kModifyRecords), Outcome::kRestoreWindow) << "runs again once the first ended";
  EXPECT_THAT(message_texts(), ElementsAre("No header loaded"));
}

TEST_F(EmptyFrameTest, EveryCommandStartsWithTheLastCodeCleared) {
  // Leaves 5 as the last code. The cancelled load reports nothing itself, so the 0 below can only
  // come from the clearing at the command's start.
  report(5, "earlier");
  ui.cancel();
  frame.run_command(kLoadHeader);
  EXPECT_EQ(last_code(), 0);
}

TEST_F(EmptyFrameTest, ChangeWorkingDirectory) {
  const std::filesystem::path before = std::filesystem::current_path();
  TempDir dir;
  tally::testing::write_file(dir.file("here.txt"), "x");
  // Gives the command something to disturb: the old line must be gone afterwards, even when the
  // change fails, while the minimised state must survive.
  status.write_line(ui, "old line");
  status.minimise(ui);
  // Two answers for two runs: the first run takes the missing directory, the second the one that
  // exists.
  ui.text((dir.path() / "missing").string()).text(dir.path().string());
  frame.run_command(kChangeDirectory);
  EXPECT_EQ(std::filesystem::current_path(), before);
  EXPECT_THAT(message_texts(), ElementsAre("Could not change the working directory to " +
                                           (dir.path() / "missing").string() + ": No such file or directory"))
      << "a directory that does not exist is said so and the directory stays";
  EXPECT_EQ(ui.status, "");
  tally::testing::clear_messages();
  frame.run_command(kChangeDirectory);
  const std::filesystem::path after = std::filesystem::current_path();
  std::filesystem::current_path(before);
  EXPECT_EQ(after, dir.path());
  EXPECT_TRUE(ui.status_minimised) << "left as it was; the command does not restore it";
  EXPECT_THAT(message_texts(), IsEmpty());
}

TEST_F(EmptyFrameTest, StartLoadsTheFirstArgument) {
  TempDir dir;
  const std::string definition = dir.file("T.hdc");
  tally::testing::write_file(definition, "DBF=" + dir.file("T.DBF") + "\nNNAME\nTC\nL10\nR3\n");
  tally::testing::write_file(dir.file("other.hdc"), "DBF=" + dir.file("O.DBF") + "\nNNAME\nTC\nL10\nR3\n");
  {
    // The inner scope ends the maker's use of the table before the frame loads it.
    Database maker;
    ASSERT_TRUE(maker.create_table_from_definition(definition));
  }
  const std::string other = dir.file("other.hdc");
  const char* argv[] = {"tallywin", definition.c_str(), other.c_str()};
  error_sink().set_fatal(true);  // As tallywin's start-up has it: start ends that.
  frame.start(3, argv);
  EXPECT_THAT(message_texts(), IsEmpty());
  EXPECT_TRUE(frame.definition_loaded());
  EXPECT_EQ(frame.header_name(), definition);
  EXPECT_EQ(frame.database()->table_name(), dir.file("T.DBF")) << "the second argument is ignored";
  EXPECT_EQ(status.history_budget(), StatusWindow::kHistoryBudget);
  EXPECT_FALSE(error_sink().fatal());
}

// A definition in a folder 150 characters deep, named relative to it on
// the command line, its table named relative to its own folder: the load
// makes that folder the working directory. A second definition that fails
// to load leaves the first loaded, and the working directory where it was.
TEST_F(EmptyFrameTest, LoadingMakesTheDefinitionsFolderCurrentAndAFailedLoadKeepsThePrevious) {
  namespace fs = std::filesystem;
  const fs::path before = fs::current_path();
  TempDir dir;
  fs::path folder = dir.path();
  while (folder.string().size() < 150) folder /= "deeper-folder";
  fs::create_directories(folder);
  tally::testing::write_file((folder / "d.hdc").string(), "DBF=d.dbf\nNNAME\nTC\nL10\nR3\n");
  // The definition itself is readable, but its table does not exist, so the load fails only on
  // opening the table.
  tally::testing::write_file((folder / "bad.hdc").string(), "DBF=missing.dbf\nNNAME\nTC\nL10\nR3\n");
  {
    Database maker;
    // Both d.hdc and the d.dbf it names are relative, so the table is created from inside the
    // folder. Afterwards the directory moves up to the one that the command-line argument is
    // relative to.
    fs::current_path(folder);
    ASSERT_TRUE(maker.create_table_from_definition("d.hdc"));
    fs::current_path(dir.path());
  }
  const std::string relative = fs::relative(folder / "d.hdc", dir.path()).string();
  const char* argv[] = {"tallywin", relative.c_str()};
  frame.start(2, argv);
  EXPECT_THAT(message_texts(), IsEmpty());
  ASSERT_TRUE(frame.definition_loaded());
  EXPECT_EQ(fs::current_path(), folder);
  EXPECT_EQ(frame.header_name(), (folder / "d.hdc").string());
  // Kept to compare the pointer later: equality shows that the same table object stayed open, not
  // that an equal one was loaded again.
  Table* loaded = frame.database()->table();

  // Moves away from the first definition's folder, which also holds bad.hdc. Otherwise a failed
  // load that left its folder current would look the same as one that put the directory back.
  fs::current_path(before);
  ui.file((folder / "bad.hdc").string());
  frame.run_command(kLoadHeader);
  EXPECT_THAT(message_texts(), ElementsAre("Could not open file missing.dbf\n"));
  EXPECT_TRUE(frame.definition_loaded());
  EXPECT_EQ(frame.database()->table(), loaded) << "the previous definition stays";
  EXPECT_EQ(frame.header_name(), (folder / "d.hdc").string());
  EXPECT_EQ(fs::current_path(), before);
  fs::current_path(before);
}

// A table named on the command line opens through the definition of its
// name beside it, written first when there is none (with a DBF= line where
// the default name would not find the table); one that is there is used as
// it stands.
TEST_F(EmptyFrameTest, StartWithATableOpensItThroughTheDefinitionBesideIt) {
  namespace fs = std::filesystem;
  const fs::path before = fs::current_path();
  TempDir dir;
  struct Case {
    const char* table;
    const char* definition;
    const char* first_line;  // Of the definition written.
  } cases[] = {
      {"stock.dbf", "stock.hdc", "NNAME"},
      {"PARTS.DBF", "PARTS.hdc", "DBF=PARTS.DBF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    // The maker's definition is named after the whole file, as in "stock.dbf.maker", so that no
    // stock.hdc lies beside the table when the frame looks for one.
    const std::string maker_definition = dir.file(std::string(c.table) + ".maker");
    tally::testing::write_file(maker_definition, "DBF=" + dir.file(c.table) + "\nNNAME\nTC\nL10\nR3\n");
    {
      Database maker;
      ASSERT_TRUE(maker.create_table_from_definition(maker_definition));
    }
    ScriptedUi quiet;
    StatusWindow shown{StatusWindow::kTitle, 7, 6, 10, 73};
    // A new frame for each table, so that nothing loaded in the first round can satisfy the checks
    // of the second.
    CommandFrame fresh{quiet, shown};
    const std::string table = dir.file(c.table);
    const char* argv[] = {"tallywin", table.c_str()};
    fresh.start(2, argv);
    // Set back before the ASSERT below, which would leave the test at once on failure.
    fs::current_path(before);
    EXPECT_THAT(message_texts(), IsEmpty());
    ASSERT_TRUE(fresh.definition_loaded());
    EXPECT_EQ(fresh.header_name(), dir.file(c.definition));
    const std::string written = tally::testing::read_file(dir.file(c.definition));
    // If the file had no CR LF, find would answer npos and substr the whole text, which differs
    // from the one line expected.
    EXPECT_EQ(written.substr(0, written.find("\r\n")), c.first_line) << "lines end in CR LF";
    EXPECT_EQ(fresh.database()->table()->field(0).name(), std::string("NAME"));
  }
  // A definition already beside the table is used, not replaced.
  tally::testing::write_file(dir.file("stock.hdc"), "NNAME\nTC\nL10\nR5\n");
  CommandFrame again{ui, status};
  const std::string table = dir.file("stock.dbf");
  const char* argv[] = {"tallywin", table.c_str()};
  again.start(2, argv);
  fs::current_path(before);
  EXPECT_TRUE(again.definition_loaded());
  // The text put there has R5 where the table was made with R3, and plain LF line ends, so a
  // definition written anew would not match it.
  EXPECT_EQ(tally::testing::read_file(dir.file("stock.hdc")), "NNAME\nTC\nL10\nR5\n");
}

TEST_F(EmptyFrameTest, StartWithoutArgumentsLoadsNothing) {
  const char* argv[] = {"tallywin"};
  frame.start(1, argv);
  // The database is made by the first load, so a null pointer shows that none was attempted.
  EXPECT_EQ(frame.database(), nullptr);
  EXPECT_FALSE(frame.definition_loaded());
  EXPECT_THAT(message_texts(), IsEmpty());
}

using LoadHeaderTest = ShellTest;

TEST_F(LoadHeaderTest, ACancelledChooserKeepsTheLoadedDefinition) {
  ui.cancel();
  run(kLoadHeader);
  EXPECT_TRUE(frame.definition_loaded());
  EXPECT_EQ(frame.header_name(), definition) << "the loaded definition's name stays with it";
  // Uses the kept definition: Current opens the record's page, the page is cancelled, and the last
  // cancel leaves the choices.
  ui.choose("Current").page(PageButton::kCancel).cancel();
  run(kModifyRecords);
  EXPECT_THAT(message_texts(), IsEmpty());
}

TEST_F(LoadHeaderTest, ADefinitionThatDoesNotLoadLeavesThePreviousLoaded) {
  Database* db = frame.database();
  ui.file(dir.file("missing.hdc"));
  run(kLoadHeader);
  EXPECT_EQ(frame.database(), db) << "the database is reused";
  EXPECT_TRUE(frame.definition_loaded());
  EXPECT_EQ(frame.header_name(), definition);
  // The failed load has reported its error; without this the check after the reindex would see
  // that message.
  clear_messages();
  run(kReindex);
  EXPECT_THAT(message_texts(), IsEmpty());
  // "..OK" is withheld when a command fails, so this text shows that the indices of the previous
  // definition were really rebuilt.
  EXPECT_EQ(ui.status, "Rebuilding indices...\n..OK\n");
}

}  // namespace
}  // namespace tally
