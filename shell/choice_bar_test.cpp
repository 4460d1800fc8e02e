#include "shell/choice_bar.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <list>

#include "testing/scripted_ui.h"
#include "testing/testing.h"

namespace tally {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tally::testing::ScriptedUi;

TEST(ChoiceBarTest, CutsAtEveryCaretAndSkipsEmptyPieces) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> choices;
  };
  const Case cases[] = {
      {"two", "First^Last", {"First", "Last"}},
      {"carets side by side", "Append^^Overwrite", {"Append", "Overwrite"}},
      {"carets at both ends", "^Only^", {"Only"}},
      {"no caret", "Alone", {"Alone"}},
      {"empty", "", {}},
      {"carets alone", "^^^", {}},
      {"blanks are kept", " a ^ b", {" a ", " b"}},
      {"the Modify chooser",
       "First^Last^Previous^Next^Match^Search^Again^Select^Current^Delete",
       {"First", "Last", "Previous", "Next", "Match", "Search", "Again", "Select", "Current", "Delete"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChoiceBar bar(c.text, 8, 7);
    EXPECT_EQ(bar.choices(), c.choices);
  }
}

TEST(ChoiceBarTest, AnswersOneBasedAndZeroForCancelOrANumberThatIsNoChoice) {
  ScriptedUi ui;
  ui.choose("First").choose("Last").cancel().choose_number(3).choose_number(-1);
  ChoiceBar bar("First^Last", 2, 20);
  EXPECT_EQ(bar.ask(ui), 1);
  EXPECT_EQ(bar.ask(ui), 2);
  EXPECT_EQ(bar.ask(ui), 0);
  EXPECT_EQ(bar.ask(ui), 0);
  EXPECT_EQ(bar.ask(ui), 0);
  EXPECT_THAT(ui.captions, ElementsAre("Choose item", "Choose item", "Choose item", "Choose item", "Choose item"));
  EXPECT_TRUE(ui.done());
}

TEST(ChoiceBarTest, NewChoicesReplaceTheOldOnes) {
  ScriptedUi ui;
  ui.choose("Stop undeleting").choose("b").choose("c");
  ChoiceBar bar(8, 7);
  EXPECT_EQ(bar.ask(ui), 0) << "nothing to choose from: no dialog";
  EXPECT_EQ(bar.ask(ui, "Find other deleted records^Stop undeleting"), 2);
  const std::deque<std::string> history{"a", "b"};
  EXPECT_EQ(bar.choose_from(ui, history), 2);
  const std::list<std::string> names{"c"};
  EXPECT_EQ(bar.choose_from(ui, names), 1);
  EXPECT_THAT(ui.dialogs, ElementsAre("choose Find other deleted records^Stop undeleting", "choose a^b", "choose c"));
  EXPECT_EQ(bar.choose_from(ui, std::vector<std::string>{}), 0);
  EXPECT_THAT(bar.choices(), IsEmpty());
  EXPECT_EQ(bar.row(), 8);
  EXPECT_EQ(bar.column(), 7);
}

}  // namespace
}  // namespace tally
