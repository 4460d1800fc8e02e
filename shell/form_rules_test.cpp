// The record form on the example database, as the user meets it: a refused
// field is named by its prompt and the form opens again on its page; a text
// longer than its field is refused, not cut.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "db/database.h"
#include "editor/record_editor.h"
#include "shell/menu.h"
#include "support/durable.h"
#include "support/error_sink.h"
#include "support/ui.h"
#include "testing/example_shell_test.h"

namespace tally {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tally::testing::message_texts;

constexpr const char* kPage1 = "clients.dbf (page 1 of 2)";
constexpr const char* kPage2 = "clients.dbf (page 2 of 2)";
constexpr const char* kCaption = "Data editor message";

class FormRulesTest : public tally::testing::ExampleShellTest {};

// (field, text typed on page 1, the message) -> the form opens again on
// page 1 after "OK" on page 2, and the record is as it was.
TEST_F(FormRulesTest, ARefusedFieldIsNamedByItsPromptAndItsPageComesBack) {
  struct Case {
    const char* field;
    std::string typed;
    std::string message;
  } cases[] = {
      {"JOINED", "31/02/2026", "Date 31/02/2026 is not a valid date for \"Customer since\" (field JOINED)"},
      // A prompt that is its field's name is not said twice.
      {"NAME", std::string(46, 'N'), "The text is 46 characters long; field NAME holds 30"},
      {"CITY", "Llanfairpwllgwyngyll-gogery", "The text is 27 characters long; field CITY holds 20"},
  };
  const std::vector<std::string> before = records();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    tally::testing::clear_messages();
    ui.page_titles.clear();
    ui.boxes.clear();
    std::vector<std::string> focused;  // The text of the focused box of each page shown.
    ui.on_page = [&](EditorPage& page) { focused.push_back(page.focus() ? page.focus()->text : "-"); };
    ui.choose("First")
        .page(PageButton::kPageDown, {{c.field, c.typed}})
        .page(PageButton::kOk)
        .page(PageButton::kCancel)
        .cancel();
    run(kModifyRecords);
    ui.on_page = nullptr;
    EXPECT_THAT(ui.page_titles, ElementsAre(kPage1, kPage2, kPage1));
    EXPECT_THAT(focused, ElementsAre("-", "-", c.typed)) << "the keyboard in the refused field";
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].first, c.message);
    EXPECT_EQ(ui.boxes[0].second, kCaption);
    EXPECT_EQ(records(), before);
  }
}

// A text that fills its field exactly is taken; trailing blanks are the
// field's padding and count for nothing.
TEST_F(FormRulesTest, TextThatFitsItsFieldIsTaken) {
  const std::string thirty(30, 'W');
  ui.choose("First").page(PageButton::kOk, {{"NAME", thirty + "   "}}).cancel();
  run(kModifyRecords);
  EXPECT_THAT(ui.boxes, IsEmpty());
  EXPECT_EQ(field_text(1, 6, 30), thirty);
}

// After a Modify that ended on page 2, "&Add new records", "&Undelete
// records" and a row opened from the grid start on page 1; the Delete and
// Undelete confirmations are read-only and change the flag alone.
TEST_F(FormRulesTest, NewFormsStartOnTheFirstPageAndConfirmationsChangeOnlyTheFlag) {
  const std::vector<std::string> before = records();
  // A Modify that leaves the form on page 2 (it opens on the page the
  // last form ended on, so it is sent to page 1 first).
  auto to_page_2 = [&] {
    frame.database()->editor()->show_first_page();
    ui.choose("First").page(PageButton::kPageDown).page(PageButton::kOk).cancel();
    run(kModifyRecords);
  };
  std::vector<bool> read_only;
  ui.on_page = [&](EditorPage& page) {
    bool all = true;
    for (PageItem* entry : page.entries()) all = all && entry->read_only;
    read_only.push_back(all);
  };

  to_page_2();
  ui.page_titles.clear();
  ui.page(PageButton::kCancel);
  run(kAddRecords);
  EXPECT_THAT(ui.page_titles, ElementsAre(kPage1));

  to_page_2();
  ui.page_titles.clear();
  read_only.clear();
  // Record 20 is the deleted one; Credit limit typed 777 on the way.
  ui.page(PageButton::kPageDown).page(PageButton::kOk, {{"CREDIT", "777"}}).choose("Stop undeleting");
  run(kUndeleteRecords);
  EXPECT_THAT(ui.page_titles, ElementsAre("Undelete this record: " + std::string(kPage1),
                                          "Undelete this record: " + std::string(kPage2)));
  EXPECT_THAT(read_only, ElementsAre(true, true));
  std::vector<std::string> expected = before;
  expected[19][0] = ' ';
  EXPECT_EQ(records(), expected) << "the undeletion changed the flag alone";

  to_page_2();
  ui.page_titles.clear();
  read_only.clear();
  ui.choose("Delete").page(PageButton::kOk, {{"CREDIT", "777"}}).choose("First").page(PageButton::kCancel).cancel();
  run(kModifyRecords);
  ASSERT_GE(ui.page_titles.size(), 1u);
  EXPECT_EQ(read_only.at(0), true);
  expected[0][0] = '*';
  EXPECT_EQ(records()[0], expected[0]) << "the deletion changed the flag alone";

  to_page_2();
  ui.page_titles.clear();
  ui.page(PageButton::kCancel);
  frame.run_record_action(CommandFrame::RecordAction::kModify, 5);
  EXPECT_THAT(ui.page_titles, ElementsAre(kPage1));
  ui.on_page = nullptr;
}

// A Reindex that fails says why in one message, with no "..OK"; the index
// files stay as they were.
TEST_F(FormRulesTest, AFailedReindexIsOneMessage) {
  const std::string index = dir.file("custno.idc");
  const std::string before = tally::testing::read_file(index);
  // A folder where the new index file would be made: the creation fails.
  std::filesystem::create_directory(replacement_name(replacement_target(index)));
  run(kReindex);
  ASSERT_EQ(message_texts().size(), 1u) << ::testing::PrintToString(message_texts());
  EXPECT_NE(message_texts()[0].find("Index files left as they were"), std::string::npos) << message_texts()[0];
  EXPECT_NE(message_texts()[0].find('\n'), std::string::npos) << "the steps' messages, one a line";
  EXPECT_EQ(ui.status, "Rebuilding indices...\n");
  EXPECT_EQ(tally::testing::read_file(index), before);
}

// A definition whose calculation does not parse is refused at load, naming
// the field; the definition loaded before stays.
TEST_F(FormRulesTest, ADefinitionWithACalculationThatDoesNotParseIsRefused) {
  std::string text = tally::testing::read_file(definition);
  const std::string good = "(([CREDIT] - [BALANCE]) FFORMAT \"%10.0f\")";
  const std::size_t at = text.find(good);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, good.size(), "(([CREDIT] - ) FFORMAT \"%10.0f\")");
  const std::string broken = dir.file("broken.hdc");
  tally::testing::write_file(broken, text);
  ui.file(broken);
  run(kLoadHeader);
  ASSERT_EQ(message_texts().size(), 1u) << ::testing::PrintToString(message_texts());
  EXPECT_EQ(message_texts()[0].rfind("Syntax error in the calculation of field AVAILABLE: ", 0), 0u)
      << message_texts()[0];
  EXPECT_EQ(frame.database()->definition_path(), definition) << "the definition loaded before stays";
}

}  // namespace
}  // namespace tally
