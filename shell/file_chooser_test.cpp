/*
 * Drives file_chooser() with a scripted Ui, which hands out queued answers in order and records
 * each dialog as one line of text. The tests compare those lines, the caller's name after each
 * call and the messages reported. Messages are kept outside the Ui, so each test clears them
 * first.
 */
#include "shell/file_chooser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/error_sink.h"
#include "testing/scripted_ui.h"
#include "testing/testing.h"

namespace tally {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tally::testing::message_texts;
using tally::testing::ScriptedUi;

TEST(FileChooserTest, PresetsPromptAndPatternAndKeepsTheNameOnCancel) {
  tally::testing::clear_messages();
  ScriptedUi ui;
  // One answer for each of the four calls below, the empty path standing for a dialog confirmed
  // without a name.
  ui.file("a.rep").cancel().file("").file("out.txt");
  std::string name = "kept";
  EXPECT_TRUE(file_chooser(ui, name, "*.rep", "Select file containing report commands:"));
  EXPECT_EQ(name, "a.rep");
  EXPECT_FALSE(file_chooser(ui, name, "*.hdc", ""));
  EXPECT_FALSE(file_chooser(ui, name, "", "", true)) << "an empty path counts as cancel";
  EXPECT_EQ(name, "a.rep");
  EXPECT_TRUE(file_chooser(ui, name, "", "Select file to write output to:", true));
  EXPECT_EQ(name, "out.txt");
  // The brackets hold the proposed name. Only save dialogs have one, and a.rep is proposed twice
  // because the failed calls in between left it alone.
  EXPECT_THAT(ui.dialogs, ElementsAre("file Select file containing report commands: *.rep",
                                      "file Choose file *.hdc", "file Choose file *.* save [a.rep]",
                                      "file Select file to write output to: *.* save [a.rep]"));
  EXPECT_THAT(message_texts(), IsEmpty());
}

// A file to be written is proposed by a real name: the one chosen before,
// or the caller's proposal when the name before was a pattern or nothing.
// A name chosen with a wildcard in it is refused.
TEST(FileChooserTest, ASaveDialogProposesARealNameAndRefusesAPattern) {
  tally::testing::clear_messages();
  ScriptedUi ui;
  ui.file("/tmp/out/list.txt").file("/tmp/out/*.txt").file("two.csv");
  // A pattern is no name to propose, so the first dialog falls back to clients.txt.
  std::string name = "*.*";
  EXPECT_TRUE(file_chooser(ui, name, "*.*", "Out:", true, "clients.txt"));
  EXPECT_EQ(name, "/tmp/out/list.txt");
  EXPECT_FALSE(file_chooser(ui, name, "*.*", "Out:", true, "clients.txt"));
  EXPECT_EQ(name, "/tmp/out/list.txt");
  name.clear();
  EXPECT_TRUE(file_chooser(ui, name, "*.csv", "Out:", true, proposed_name("/data/clients.dbf", ".csv")));
  EXPECT_THAT(ui.dialogs, ElementsAre("file Out: *.* save [clients.txt]", "file Out: *.* save [/tmp/out/list.txt]",
                                      "file Out: *.csv save [clients.csv]"));
  EXPECT_THAT(message_texts(), ElementsAre("/tmp/out/*.txt is a pattern, not a file name"));
}

TEST(FileChooserTest, APathOfAnyLengthIsTakenWhole) {
  tally::testing::clear_messages();
  // 276 characters in all, and the file need not exist: the chooser looks only at the text.
  const std::string deep = "/" + std::string(150, 'd') + "/" + std::string(120, 'f') + ".sdf";
  ScriptedUi ui;
  ui.file(deep);
  std::string name;
  EXPECT_TRUE(file_chooser(ui, name, "*.sdf", "p"));
  EXPECT_EQ(name, deep);
  EXPECT_THAT(message_texts(), IsEmpty());
}

}  // namespace
}  // namespace tally
