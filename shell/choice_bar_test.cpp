/*
 * Checks how a ChoiceBar cuts a caret-separated text into choices, what ask() and choose_from()
 * answer for them, and how next_typed_match() walks a list as the user types. A ScriptedUi plays
 * the dialogs: answers are queued first, each dialog takes the next one, and the captions, prompts
 * and choices it was given are compared afterwards. A ChoiceBar's answers count from 1 with 0 for
 * none, while next_typed_match() counts from 0 with -1 for none.
 */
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
  // The last three answers all have to come back as 0: a cancel, a 3 where there are only two
  // choices, and a -1.
  ui.choose("First").choose("Last").cancel().choose_number(3).choose_number(-1);
  ChoiceBar bar("First^Last", 2, 20);
  const ChooserText text{"Ends", "Which end?"};
  EXPECT_EQ(bar.ask(ui, text), 1);
  EXPECT_EQ(bar.ask(ui, text), 2);
  EXPECT_EQ(bar.ask(ui, text), 0);
  EXPECT_EQ(bar.ask(ui, text), 0);
  EXPECT_EQ(bar.ask(ui, text), 0);
  EXPECT_THAT(ui.captions, ElementsAre("Ends", "Ends", "Ends", "Ends", "Ends"));
  EXPECT_THAT(ui.prompts, ElementsAre("Which end?", "Which end?", "Which end?", "Which end?", "Which end?"));
  EXPECT_TRUE(ui.done());
}

TEST(ChoiceBarTest, NewChoicesReplaceTheOldOnes) {
  ScriptedUi ui;
  ui.choose("Stop undeleting").choose("b").choose("c");
  ChoiceBar bar(8, 7);
  const ChooserText text{"T", "P"};
  // With no choices yet, ask() must answer without touching the script, or it would use up the
  // answer meant for the next call.
  EXPECT_EQ(bar.ask(ui, text), 0) << "nothing to choose from: no dialog";
  EXPECT_EQ(bar.ask(ui, "Find other deleted records^Stop undeleting", text), 2);
  // choose_from() gets a deque, a list and a vector in turn, so it cannot rely on indexing its
  // argument.
  const std::deque<std::string> history{"a", "b"};
  EXPECT_EQ(bar.choose_from(ui, history, text), 2);
  const std::list<std::string> names{"c"};
  EXPECT_EQ(bar.choose_from(ui, names, text), 1);
  EXPECT_THAT(ui.dialogs, ElementsAre("choose Find other deleted records^Stop undeleting", "choose a^b", "choose c"));
  EXPECT_EQ(bar.choose_from(ui, std::vector<std::string>{}, text), 0);
  EXPECT_THAT(bar.choices(), IsEmpty());
  // The place given to the constructor outlasts each change of the choices, even to an empty list.
  EXPECT_EQ(bar.row(), 8);
  EXPECT_EQ(bar.column(), 7);
}

TEST(ChoiceBarTest, TypingSelectsTheNextChoiceStartingSo) {
  // Positions count from 0: Search is 5, Select 7 and Delete 9. A single s typed at 5 goes on to
  // 7, and at 7 wraps round to 5.
  const std::vector<std::string> modify = {"First", "Last", "Previous", "Next", "Match", "Search",
                                           "Again", "Select", "Current", "Delete"};
  struct Case {
    const char* name;
    int from;
    const char* typed;
    int expected;
  };
  const Case cases[] = {
      {"a letter from the top", -1, "d", 9},
      {"either case", -1, "D", 9},
      {"the next one with that letter", 5, "s", 7},
      {"round to the top", 7, "s", 5},
      {"the only one stays", 9, "d", 9},
      {"letters typed together", -1, "se", 5},
      {"and further", -1, "sel", 7},
      {"no choice starts so", 3, "x", -1},
      {"nothing typed", 3, "", -1},
      {"a place past the list starts at the top", 42, "f", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(next_typed_match(modify, c.from, c.typed), c.expected);
  }
  EXPECT_EQ(next_typed_match({}, -1, "a"), -1);
}

}  // namespace
}  // namespace tally
