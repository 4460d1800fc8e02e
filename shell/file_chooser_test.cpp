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
  ui.file("a.rep").cancel().file("").file("out.txt");
  std::string name = "kept";
  EXPECT_TRUE(file_chooser(ui, name, "*.rep", "Select file containing report commands:"));
  EXPECT_EQ(name, "a.rep");
  EXPECT_FALSE(file_chooser(ui, name, "*.hdc", ""));
  EXPECT_FALSE(file_chooser(ui, name, "", "", true)) << "an empty path counts as cancel";
  EXPECT_EQ(name, "a.rep");
  EXPECT_TRUE(file_chooser(ui, name, "", "Select file to write output to:", true));
  EXPECT_EQ(name, "out.txt");
  EXPECT_THAT(ui.dialogs, ElementsAre("file Select file containing report commands: *.rep",
                                      "file Choose file *.hdc", "file Choose file *.* save",
                                      "file Select file to write output to: *.* save"));
  EXPECT_THAT(message_texts(), IsEmpty());
}

TEST(FileChooserTest, APathLongerThanTheNameLimitIsRefusedNotCut) {
  tally::testing::clear_messages();
  const std::string fits = "/" + std::string(kFileNameLimit - 1, 'f');
  const std::string too_long = fits + "g";
  ScriptedUi ui;
  ui.file(fits).file(too_long).file(too_long);
  std::string name;
  EXPECT_TRUE(file_chooser(ui, name, "*.sdf", "p"));
  EXPECT_EQ(name, fits);
  EXPECT_FALSE(file_chooser(ui, name, "*.sdf", "p"));
  EXPECT_EQ(name, fits);
  EXPECT_THAT(message_texts(), ElementsAre("File name too long (more than 99 characters): " + too_long));
  EXPECT_EQ(last_code(), 1);
  EXPECT_TRUE(file_chooser(ui, name, "*.sdf", "p", false, 1999)) << "the work buffer holds it";
  EXPECT_EQ(name, too_long);
}

}  // namespace
}  // namespace tally
