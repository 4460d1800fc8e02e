/*
 * Drives a StatusWindow through a scripted Ui and checks its prompts, its history and its frame.
 * Answers are queued first, ask() consumes them, and the dialog log then shows which kind of
 * prompt appeared: "ask" for the plain one, "ask*" for the one that offers the history, with the
 * default text in brackets. History builds up over the calls within a test, so their order decides
 * which prompt is expected.
 */
#include "shell/status_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/scripted_ui.h"
#include "testing/testing.h"

namespace tally {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tally::testing::ScriptedUi;

class StatusWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { window.set_history_budget(StatusWindow::kHistoryBudget); }
  // A leftover answer means that ask() put fewer questions than the test expected, which the other
  // checks might not notice.
  void TearDown() override { EXPECT_TRUE(ui.done()) << "the script was not used up"; }

  // Confirms `answer` at a prompt of its own.
  void confirm(const std::string& answer) {
    // The capacity of 2000 lies above every answer passed in, so no cut interferes with the
    // history tests.
    ui.text(answer);
    std::string buffer;
    ASSERT_EQ(window.ask(ui, "p", buffer, 2000), 1);
  }

  ScriptedUi ui;
  StatusWindow window{StatusWindow::kTitle, 7, 6, 10, 73};
};

TEST_F(StatusWindowTest, TheHistoryPromptAppearsOnceAnAnswerIsKept) {
  // The empty answer is accepted but not kept, so the second prompt is still the plain one. From
  // the third on, "first" is in the history. The final total of 11 is "second" with 6 characters
  // plus "first" with 5.
  ui.text("").text("first").cancel().text("second");
  std::string buffer = "default";
  EXPECT_EQ(window.ask(ui, "Enter:\n", buffer, 1000), 1);
  EXPECT_EQ(buffer, "");
  EXPECT_EQ(window.ask(ui, "Enter:\n", buffer, 1000), 1);
  EXPECT_EQ(buffer, "first");
  EXPECT_EQ(window.ask(ui, "Enter:\n", buffer, 1000), 0);
  EXPECT_EQ(buffer, "first") << "a cancel keeps the default";
  EXPECT_EQ(window.ask(ui, "Enter:\n", buffer, 1000), 1);
  EXPECT_THAT(ui.dialogs, ElementsAre("ask Enter:\n [default]", "ask Enter:\n", "ask* Enter:\n [first]",
                                      "ask* Enter:\n [first]"));
  EXPECT_THAT(window.history(), ElementsAre("second", "first")) << "the empty answer is not kept";
  EXPECT_EQ(window.history_used(), 11);
}

TEST_F(StatusWindowTest, WithoutABudgetNothingIsKept) {
  StatusWindow off(StatusWindow::kTitle, 7, 6, 10, 73);
  ui.text("one").text("two");
  std::string buffer;
  off.ask(ui, "p", buffer, 1000);
  off.ask(ui, "p", buffer, 1000);
  // The second default is "one" because the buffer carries the previous answer, not because a
  // history supplied it.
  EXPECT_THAT(ui.dialogs, ElementsAre("ask p", "ask p [one]"));
  EXPECT_THAT(off.history(), IsEmpty());
}

TEST_F(StatusWindowTest, OldestAnswersMakeRoomWithinTheBudget) {
  // The last digit tells neighbouring entries apart: the oldest ends in 0 and the next in 1. After
  // 99 entries of 10 characters, adding 20 would make 1010, so the oldest goes and the total
  // becomes 980 + 20 = 1000.
  for (int i = 0; i < 99; ++i) confirm(std::string(9, 'a') + static_cast<char>('0' + i % 10));
  ASSERT_EQ(window.history_used(), 990);
  const std::string oldest = window.history().back();
  confirm(std::string(20, 'n'));
  EXPECT_EQ(window.history().size(), 99u) << "one 10-character entry made room";
  EXPECT_EQ(window.history_used(), 1000);
  EXPECT_EQ(window.history().front(), std::string(20, 'n'));
  EXPECT_EQ(window.history().back(), std::string(9, 'a') + "1");
  EXPECT_NE(window.history().back(), oldest);

  // An answer this long is turned away before any eviction, so the existing entries survive. One
  // character less is admitted, and as 999 + 20 still exceeds 1000, even the newest entry has to
  // go.
  confirm(std::string(1000, 'x'));
  EXPECT_EQ(window.history().front(), std::string(20, 'n')) << "an answer of the budget's length is not kept";
  confirm(std::string(999, 'y'));
  EXPECT_THAT(window.history(), ElementsAre(std::string(999, 'y')));
  EXPECT_EQ(window.history_used(), 999);
}

TEST_F(StatusWindowTest, HistoryOffersTheEarlierAnswersAndComesBackToThePrompt) {
  confirm("older");
  confirm("newest");
  ui.dialogs.clear();
  const std::string typed(300, 't');
  // Two rounds through the history: cancelling the chooser brings back the typed text, cut from
  // 300 to 235 characters, while choosing "older" replaces the typed "x".
  ui.history(typed).cancel().history("x").choose("older").text("older!");
  std::string buffer;
  EXPECT_EQ(window.ask(ui, "Enter:\n", buffer, 1000), 1);
  EXPECT_EQ(buffer, "older!");
  EXPECT_THAT(ui.dialogs, ElementsAre("ask* Enter:\n", "choose newest^older",
                                      "ask* Enter:\n [" + std::string(235, 't') + "]", "choose newest^older",
                                      "ask* Enter:\n [older]"));
}

TEST_F(StatusWindowTest, TheAnswerIsCutToTheCapacity) {
  struct Case {
    const char* name;
    int capacity;
    std::size_t kept;
  };
  const Case cases[] = {
      {"ten", 10, 9}, {"the default", -1, 59}, {"a prompt's", 1000, 999}, {"none", 0, 0}, {"one", 1, 0},
  };
  // At 1200 characters the answer exceeds the history budget and is not remembered, so each case
  // starts from an empty history and the plain prompt.
  const std::string answer(1200, 'z');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui.text(answer);
    std::string buffer = "default";
    EXPECT_EQ(window.ask(ui, "p", buffer, c.capacity), 1);
    EXPECT_EQ(buffer, std::string(c.kept, 'z'));
  }
  ui.text("0123456789abc");
  std::string buffer;
  window.ask(ui, "p", buffer, 10);
  EXPECT_EQ(window.history().front(), "0123456789abc") << "the history keeps what was typed";
}

TEST_F(StatusWindowTest, WritesShowTheWindowAndAPromptClearsIt) {
  EXPECT_FALSE(window.is_open());
  window.write_line(ui, "Rebuilding indices...");
  EXPECT_TRUE(window.is_open());
  window.minimise(ui);
  EXPECT_TRUE(ui.status_minimised);
  // The "..OK" line is built from three writes, which shows that text is appended as given and
  // that write_line() alone adds a line end.
  window.write(ui, "..");
  window.write_char(ui, 'O');
  window.write_line(ui, "K");
  EXPECT_FALSE(ui.status_minimised) << "writing brings the window back";
  EXPECT_EQ(ui.status, "Rebuilding indices...\n..OK\n");

  ui.text("a").text("b");
  std::string buffer;
  window.ask(ui, std::nullopt, buffer, 100);
  EXPECT_EQ(ui.status, "Rebuilding indices...\n..OK\n") << "no prompt: the lines stay";
  window.ask(ui, "Prompt", buffer, 100);
  EXPECT_EQ(ui.status, "");
  EXPECT_THAT(ui.dialogs, ElementsAre("ask ", "ask* Prompt [a]"));
}

TEST_F(StatusWindowTest, TheFrameStandsOnTheCharacterGrid) {
  EXPECT_EQ(window.cell().width, 0) << "not measured before the window opens";
  window.open(ui);
  EXPECT_EQ(window.cell().width, 8);
  EXPECT_EQ(window.cell().height, 16);
  const StatusWindow::FrameRect rect = window.frame_rect(window.cell());
  EXPECT_FALSE(rect.library_default);
  EXPECT_EQ(rect.x, 6 * 8);
  EXPECT_EQ(rect.y, 7 * 16);
  EXPECT_EQ(rect.width, 67 * 8);
  EXPECT_EQ(rect.height, 104) << "five rows of 16 pixels times 1.3";
  // Five rows of 15 pixels make 75, and 75 * 1.3 = 97.5; rounding to the nearest pixel would give
  // 98 instead.
  EXPECT_EQ(window.frame_rect(CharCell{7, 15}).height, 97) << "97.5 truncated";

  // The negative top row alone selects the library's placement, whatever cell is passed in.
  StatusWindow loose("t", -1, 0, 0, 0);
  EXPECT_TRUE(loose.frame_rect(CharCell{8, 16}).library_default);
}

}  // namespace
}  // namespace tally
