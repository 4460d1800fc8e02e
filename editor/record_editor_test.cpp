/*
 * Tests the record form without widgets: each case builds a form over a small in-memory table, and
 * most of them run it against a scripted Ui that lists, page by page, which button to answer and
 * what to type first. The test then compares the caller's record bytes, the pages and texts that
 * were shown, and the answer of the run. Cases about geometry, titles and order call build_pages
 * directly with a fixed character cell and inspect the pages. Page count, fields and the
 * navigation flag have to be settled before the pages are built, because they are built once and
 * reused by later runs.
 */
#include "editor/record_editor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <deque>
#include <optional>
#include <set>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/file_handle.h"
#include "testing/scripted_ui.h"
#include "testing/testing.h"
#include "dbf/table.h"

namespace tally {
namespace {

using ::testing::ElementsAre;
using tally::testing::ScriptedUi;

// The script takes answers as plain integers, so that a test can also answer a number that is no
// button of the page.
int press(PageButton b) { return static_cast<int>(b); }

// A table of people in memory: NAME C 10, CITY C 8, BORN D 8, QTY N 4.
class RecordEditorTest : public ::testing::Test {
 protected:
  // The record is created last, once the table has its four fields: 10 + 8 + 8 + 4 = 30 data
  // bytes. QTY is filled as "  12" because the numeric field is kept right-aligned in its 4 bytes.
  RecordEditorTest() : table_(file_, 3) {
    table_.add_field("NAME", 'C', 10);
    table_.add_field("CITY", 'C', 8);
    table_.add_field("BORN", 'D', 8);
    table_.add_field("QTY", 'N', 4);
    record_ = std::make_unique<RecordBuffer>(table_);
    record_->clear();
    record_->set_field(0, "ALICE");
    record_->set_field(1, "LEEDS");
    record_->set_field(2, "20240307");
    record_->set_field(3, "  12");
  }

  // Built with an explicit length, so the result is the full 30 bytes including padding.
  // Comparisons therefore check the blanks and the alignment of each field, not just the visible
  // text. The deletion flag is not part of it and is checked separately.
  std::string data() const { return std::string(record_->data(), record_->size()); }

  // A form of `high` rows per page, as the definition loader makes it.
  std::unique_ptr<RecordEditor> make_editor(int high = 18, int wide = 78) {
    // With top 0 and bottom 2 + high, rows_per_page() is (2 + high) - 0 - 2 = high, so `high` is
    // exactly the number of rows on a page.
    return std::make_unique<RecordEditor>(table_, "people.dbf", 0, 0, 2 + high, 1 + wide);
  }

  // A field editor of table field `index` at `row`, `column`.
  void add_field(RecordEditor& editor, int index, int row, int column, std::string prompt) {
    const FieldDesc& fd = table_.field(index);
    // The pointer leads into this form's working copy, not into record_. A field editor must
    // therefore be made for the form it is added to, and an edit reaches record_ only when the
    // form stores its copy on a confirming button.
    char* at = editor.field_data(index);
    if (fd.type() == 'D') {
      editor.add_field_editor(std::make_unique<DateFieldEditor>(row, column, prompt, at, fd.length(),
                                                                fd.length(), kCalcNever, index));
    } else {
      editor.add_field_editor(std::make_unique<TextFieldEditor>(row, column, prompt, at, fd.length(),
                                                                fd.length(), kCalcNever, index));
    }
  }

  // Every field on one page, one per row.
  std::unique_ptr<RecordEditor> one_page_form() {
    auto editor = make_editor();
    add_field(*editor, 0, 0, 10, "Name ");
    add_field(*editor, 1, 1, 10, "City ");
    add_field(*editor, 2, 2, 10, "Born ");
    add_field(*editor, 3, 3, 10, "Qty ");
    return editor;
  }

  // NAME and CITY on page 1, BORN and QTY on page 2 (two rows per page).
  std::unique_ptr<RecordEditor> two_page_form() {
    // Two rows per page put rows 0 and 1 on the first page and rows 2 and 3 on the second. The
    // page count is not derived from the rows: without set_page_count(2) the form would have one
    // page and BORN and QTY would be on none.
    auto editor = make_editor(2);
    add_field(*editor, 0, 0, 10, "Name ");
    add_field(*editor, 1, 1, 10, "City ");
    add_field(*editor, 2, 2, 10, "Born ");
    add_field(*editor, 3, 3, 10, "Qty ");
    editor->set_page_count(2);
    return editor;
  }

  // Declaration order matters: table_ is constructed from file_ and record_ from table_, so file_
  // must come first and is destroyed last.
  FileHandle file_;
  Table table_;
  std::unique_ptr<RecordBuffer> record_;
};

TEST_F(RecordEditorTest, ConfirmingButtonsStoreTheEditsAndAnswerTheirNumber) {
  struct Case {
    const char* name;
    PageButton button;
    int answer;
  };
  const Case cases[] = {
      {"OK", PageButton::kOk, kEditOk},
      {"OK+Previous", PageButton::kOkPrevious, kEditOkPrevious},
      {"OK+Next", PageButton::kOkNext, kEditOkNext},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case stored BOB and 7 into the shared record, so both fields are put back
    // before the next button is tried.
    record_->set_field(0, "ALICE");
    record_->set_field(3, "  12");
    record_->mark_deleted();
    auto editor = one_page_form();
    ScriptedUi ui;
    // The number before each typed text counts the entry boxes of the page shown, from 0. It
    // equals the table field's index only because this form has all the fields on one page in
    // table order.
    ui.page_at(press(c.button), {{0, "BOB"}, {3, "7"}});
    EXPECT_EQ(editor->edit(ui, *record_, true), c.answer);
    EXPECT_EQ(data(), "BOB       LEEDS   20240307   7");
    EXPECT_TRUE(record_->is_deleted()) << "the deletion flag is never touched";
    // These are the texts as the page opened, before anything was typed: character fields lose
    // their trailing blanks, the date is shown day first, and the number keeps its leading blanks.
    EXPECT_THAT(ui.page_texts, ElementsAre(ElementsAre("ALICE", "LEEDS", "07/03/2024", "  12")));
  }
}

TEST_F(RecordEditorTest, CancelLeavesTheRecordAndTheNextRunShowsItAgain) {
  auto editor = one_page_form();
  const std::string before = data();
  ScriptedUi ui;
  // The second page is confirmed without typing. If the ZED or the date typed in the cancelled run
  // had survived in the working copy or the entry boxes, this OK would store it; loading the
  // record afresh at the start of a run prevents that.
  ui.page_at(press(PageButton::kCancel), {{0, "ZED"}, {2, "1/1/11"}})
      .page_at(press(PageButton::kOk));
  EXPECT_EQ(editor->edit(ui, *record_, true), kEditCancelled);
  EXPECT_EQ(data(), before);
  EXPECT_EQ(editor->edit(ui, *record_, true), kEditOk);
  EXPECT_EQ(data(), before);
  ASSERT_EQ(ui.page_texts.size(), 2u);
  EXPECT_EQ(ui.page_texts[1], ui.page_texts[0]);
}

TEST_F(RecordEditorTest, PageDownThenOkStoresTheValuesOfBothPages) {
  auto editor = two_page_form();
  ScriptedUi ui;
  // Boxes are numbered anew on each page, so 0 and 1 on the second page are BORN and QTY. CAROL
  // must survive the page change and be stored by the OK pressed on the other page. The date
  // 1.2.1960 is read day first and stored as 19600201.
  ui.page_at(press(PageButton::kPageDown), {{0, "CAROL"}})
      .page_at(press(PageButton::kOk), {{0, "1.2.1960"}, {1, "99"}});
  EXPECT_EQ(editor->edit(ui, *record_, true), kEditOk);
  EXPECT_EQ(data(), "CAROL     LEEDS   19600201  99");
  EXPECT_THAT(ui.page_titles,
              ElementsAre("people.dbf (page 1 of 2)", "people.dbf (page 2 of 2)"));
  EXPECT_THAT(ui.page_texts, ElementsAre(ElementsAre("ALICE", "LEEDS"), ElementsAre("07/03/2024", "  12")));
}

TEST_F(RecordEditorTest, PageButtonsMoveBetweenPagesAndTheCurrentPageIsKept) {
  auto editor = two_page_form();
  ScriptedUi ui;
  // The first run uses up four of these pages, down, up, down and OK+Next, and the second run
  // takes the fifth. current_page() counts from 0, so 1 means the second page.
  ui.page_at(press(PageButton::kPageDown))
      .page_at(press(PageButton::kPageUp))
      .page_at(press(PageButton::kPageDown))
      .page_at(press(PageButton::kOkNext))
      // The next record opens on the page that was showing.
      .page_at(press(PageButton::kCancel));
  EXPECT_EQ(editor->edit(ui, *record_, true), kEditOkNext);
  EXPECT_EQ(editor->current_page(), 1);
  EXPECT_EQ(editor->edit(ui, *record_, true), kEditCancelled);
  EXPECT_THAT(ui.page_titles, ElementsAre("people.dbf (page 1 of 2)", "people.dbf (page 2 of 2)",
                                     "people.dbf (page 1 of 2)", "people.dbf (page 2 of 2)",
                                     "people.dbf (page 2 of 2)"));
}

// A Ui can only answer the buttons it was shown; anything else is taken as
// leaving the form without storing.
TEST_F(RecordEditorTest, AnAnswerThatIsNotAButtonOfThePageCancels) {
  struct Case {
    const char* name;
    int answer;
    bool navigation;
  };
  // A form of one page is first and last at once, so it has neither "Page up" nor "Page down". The
  // two OK+ answers are tried without navigation, which leaves their buttons out. ZED is typed in
  // each case to show that the text is dropped as well.
  const Case cases[] = {
      {"Page up on the first page", press(PageButton::kPageUp), true},
      {"Page down on the last page", press(PageButton::kPageDown), true},
      {"OK+Next without navigation", press(PageButton::kOkNext), false},
      {"OK+Previous without navigation", press(PageButton::kOkPrevious), false},
      {"negative", -1, true},
      {"beyond the buttons", 6, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto editor = one_page_form();
    const std::string before = data();
    ScriptedUi ui;
    ui.page_at(c.answer, {{0, "ZED"}});
    EXPECT_EQ(editor->edit(ui, *record_, c.navigation), kEditCancelled);
    EXPECT_EQ(data(), before);
    EXPECT_TRUE(ui.done());
  }
}

TEST_F(RecordEditorTest, ARefusedValueIsShownInAMessageAndTheSamePageComesBack) {
  auto editor = two_page_form();
  const std::string before = data();
  std::vector<std::string> record_at_show;
  ScriptedUi ui;
  // NOBODY is accepted on the first page, then x is refused for QTY on the second. The OK ends in
  // a message instead of a store, and the second page is shown again, where 5 is accepted. That
  // makes three pages shown for two distinct ones.
  ui.page_at(press(PageButton::kPageDown), {{0, "NOBODY"}})
      .page_at(press(PageButton::kOk), {{1, "x"}})
      .page_at(press(PageButton::kOk), {{1, "5"}});
  // Copies the caller's record each time a page is shown. Comparing only at the end would not
  // reveal a NOBODY written too early, before the x was refused.
  ui.on_page = [&](EditorPage&) { record_at_show.push_back(data()); };
  EXPECT_EQ(editor->edit(ui, *record_, true), kEditOk);
  EXPECT_THAT(ui.boxes, ElementsAre(std::make_pair(std::string("Value x is not a number for field QTY"),
                                                   std::string("Data editor message"))));
  EXPECT_THAT(ui.page_titles, ElementsAre("people.dbf (page 1 of 2)", "people.dbf (page 2 of 2)",
                                     "people.dbf (page 2 of 2)"));
  // Nothing was stored before every editor accepted, and the refused page
  // came back with what had been typed.
  EXPECT_THAT(record_at_show, ElementsAre(before, before, before));
  EXPECT_EQ(ui.page_texts[2][1], "x");
  EXPECT_EQ(data(), "NOBODY    LEEDS   20240307   5");
}

// A label that counts what the form asks of it.
class SpyLabel : public FieldEditor {
 public:
  using FieldEditor::FieldEditor;
  // Answers a refusal on purpose: a form that did validate its labels would show a message box and
  // not finish with OK, so the test would fail by more than the count.
  std::optional<std::string> validate() const override {
    ++calls;
    return "refused";
  }
  void store_value() override { ++calls; }
  void load_value() override { ++calls; }
  // Static because the form takes ownership of the label, and because validate() is const yet has
  // to count. The value is shared by all instances and outlives them, so a test must reset it
  // before its run.
  static inline int calls = 0;
};

TEST_F(RecordEditorTest, ALabelIsPlacedButNeverLoadedStoredOrValidated) {
  auto editor = one_page_form();
  editor->add_field_editor(std::make_unique<SpyLabel>(0, 30, "-- person --"));
  SpyLabel::calls = 0;
  ScriptedUi ui;
  ui.page_at(press(PageButton::kOk), {{0, "DAVE"}});
  EXPECT_EQ(editor->edit(ui, *record_, true), kEditOk);
  EXPECT_EQ(SpyLabel::calls, 0);
  EXPECT_TRUE(ui.boxes.empty());
  EXPECT_EQ(data().substr(0, 10), "DAVE      ");
  bool placed = false;
  for (const PageItem& item : editor->page(0)->items()) placed |= item.text == "-- person --";
  EXPECT_TRUE(placed);
}

TEST_F(RecordEditorTest, TheNavigationFlagCountsWhenThePagesAreBuilt) {
  auto editor = one_page_form();
  ScriptedUi ui;
  ui.page_at(press(PageButton::kOk)).page_at(press(PageButton::kOkNext));
  // The first run builds the pages without navigation. The second asks for it, but the pages exist
  // already, so "OK+Next" is still not one of their buttons and its answer cancels.
  EXPECT_EQ(editor->edit(ui, *record_, false), kEditOk);
  EXPECT_EQ(editor->edit(ui, *record_, true), kEditCancelled);
  EXPECT_THAT(editor->page(0)->buttons(), ElementsAre(PageButton::kOk, PageButton::kCancel));
}

TEST_F(RecordEditorTest, TitlesAndButtonsOfEachPage) {
  using B = PageButton;
  // In page_keys the first of a pair is for PageDown and the second for PageUp. A key presses its
  // page button if the page has one, else "OK+Next" or "OK+Previous" if navigation is on, else
  // nothing. On page 1 of 3, PageDown turns the page while PageUp gives "OK+Previous".
  struct Case {
    const char* name;
    int pages;
    bool navigation;
    std::vector<std::string> titles;
    std::vector<std::vector<B>> buttons;
    // What PageDown and PageUp press on each page.
    std::vector<std::pair<std::optional<B>, std::optional<B>>> page_keys;
  };
  const Case cases[] = {
      {"one page", 1, true, {"people.dbf"},
       {{B::kOk, B::kCancel, B::kOkPrevious, B::kOkNext}},
       {{B::kOkNext, B::kOkPrevious}}},
      {"one page without navigation", 1, false, {"people.dbf"}, {{B::kOk, B::kCancel}}, {{std::nullopt, std::nullopt}}},
      {"three pages",
       3,
       true,
       {"people.dbf (page 1 of 3)", "people.dbf (page 2 of 3)", "people.dbf (page 3 of 3)"},
       {{B::kOk, B::kCancel, B::kOkPrevious, B::kOkNext, B::kPageDown},
        {B::kOk, B::kCancel, B::kOkPrevious, B::kOkNext, B::kPageDown, B::kPageUp},
        {B::kOk, B::kCancel, B::kOkPrevious, B::kOkNext, B::kPageUp}},
       {{B::kPageDown, B::kOkPrevious}, {B::kPageDown, B::kPageUp}, {B::kOkNext, B::kPageUp}}},
      {"two pages without navigation",
       2,
       false,
       {"people.dbf (page 1 of 2)", "people.dbf (page 2 of 2)"},
       {{B::kOk, B::kCancel, B::kPageDown}, {B::kOk, B::kCancel, B::kPageUp}},
       {{B::kPageDown, std::nullopt}, {std::nullopt, B::kPageUp}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No fields are added: pages are built from the page count alone, even when they hold nothing.
    auto editor = make_editor();
    editor->set_page_count(c.pages);
    editor->build_pages(CharCell{8, 16}, c.navigation);
    ASSERT_EQ(editor->page(c.pages), nullptr);
    for (int p = 0; p < c.pages; ++p) {
      ASSERT_NE(editor->page(p), nullptr);
      EXPECT_EQ(editor->page(p)->title(), c.titles[p]);
      EXPECT_EQ(editor->page(p)->buttons(), c.buttons[p]);
      EXPECT_EQ(editor->page(p)->page_key_button(true), c.page_keys[p].first) << "PageDown on page " << p + 1;
      EXPECT_EQ(editor->page(p)->page_key_button(false), c.page_keys[p].second) << "PageUp on page " << p + 1;
      // Every button of the page has a mnemonic of its own.
      std::set<char> letters;
      for (B b : editor->page(p)->buttons()) {
        const std::string_view label = button_label(b);
        const std::size_t amp = label.find('&');
        ASSERT_NE(amp, std::string_view::npos) << label;
        ASSERT_LT(amp + 1, label.size());
        // Letters are compared without case, since two labels differing only in case would share a
        // mnemonic; insert() reports false for a letter already taken. The cast to unsigned char
        // is needed because tolower is undefined for negative char values.
        EXPECT_TRUE(letters.insert(static_cast<char>(std::tolower(static_cast<unsigned char>(label[amp + 1])))).second)
            << label << " shares its mnemonic on page " << p + 1;
        std::string plain(label);
        plain.erase(amp, 1);
        EXPECT_EQ(plain, button_caption(b)) << "the mnemonic only marks a letter of the caption";
      }
    }
  }
  std::vector<std::string> captions;
  for (B b : {B::kOk, B::kCancel, B::kOkPrevious, B::kOkNext, B::kPageDown, B::kPageUp}) {
    captions.emplace_back(button_caption(b));
  }
  EXPECT_THAT(captions, ElementsAre("OK", "Cancel", "OK+Previous", "OK+Next", "Page down", "Page up"));
}

TEST_F(RecordEditorTest, LongTitlesAreCutAndPageCountIsAtLeastOne) {
  const std::string long_name(150, 'x');
  RecordEditor editor(table_, long_name, 0, 0, 20, 79);
  EXPECT_EQ(editor.title(), long_name.substr(0, 99));
  editor.set_page_count(0);
  EXPECT_EQ(editor.page_count(), 1);
  editor.set_page_count(2);
  editor.build_pages(CharCell{8, 16}, true);
  // The cut applies to the title before the page suffix is added, so the suffix stays whole and
  // the page title reaches 99 + 14 = 113 characters.
  EXPECT_EQ(editor.page(1)->title(), long_name.substr(0, 99) + " (page 2 of 2)");
}

TEST_F(RecordEditorTest, PageFrameInPixels) {
  struct Case {
    const char* name;
    int top, left, bottom, right;
    CharCell cell;
    int x, y, width, height;
  };
  // For 8 by 16, the width is 79 * 8 * 1.2 = 758.4, cut to 758, and the height is 24 * 16 * 1.3 =
  // 499.2, cut to 499. The 7 by 15 case tells truncation from rounding: 79 * 7 * 1.2 = 663.6 must
  // give 663, not 664.
  const Case cases[] = {
      // TOP=2, LEFT=1, HIGH=18, WIDE=78.
      {"8 by 16", 2, 1, 22, 80, {8, 16}, 8, 32, 758, 499},
      {"7 by 15, truncated", 2, 1, 22, 80, {7, 15}, 7, 30, 663, 468},
      {"origin", 0, 0, 20, 79, {8, 16}, 0, 0, 758, 499},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordEditor editor(table_, "people.dbf", c.top, c.left, c.bottom, c.right);
    EXPECT_EQ(editor.rows_per_page(), 18);
    editor.build_pages(c.cell, true);
    const EditorPage& page = *editor.page(0);
    EXPECT_EQ(page.x(), c.x);
    EXPECT_EQ(page.y(), c.y);
    EXPECT_EQ(page.width(), c.width);
    EXPECT_EQ(page.height(), c.height);
  }
}

TEST_F(RecordEditorTest, FieldEditorsAreSortedByRowThenColumnWhenThePagesAreBuilt) {
  auto editor = make_editor();
  add_field(*editor, 0, 3, 5, "a");
  add_field(*editor, 1, 1, 30, "b");
  add_field(*editor, 2, 1, 2, "c");
  add_field(*editor, 3, 1, 2, "d");  // Same place as "c", added later: stays after it.
  // Until this call the list is in the order of adding. The sort must be stable, or "c" and "d",
  // both at row 1, column 2, could change places.
  editor->build_pages(CharCell{8, 16}, true);
  std::vector<std::string> order;
  for (const auto& e : editor->field_editors()) order.push_back(e->prompt());
  EXPECT_THAT(order, ElementsAre("c", "d", "b", "a"));
}

// The whole picture of one page: every item's kind, line, x, width, text.
TEST_F(RecordEditorTest, ItemsArePlacedOnTheCharacterGrid) {
  auto editor = make_editor();
  // Row 2: the page's first field, two rows below its top.
  add_field(*editor, 0, 2, 10, "Name ");  // Entry 12 cells wide.
  // Row 3 directly below, at column 0: no leading blank.
  add_field(*editor, 1, 3, 0, "City ");
  // Row 6, after two empty rows, with a second field on the same row.
  add_field(*editor, 2, 6, 1, "Born ");
  add_field(*editor, 3, 6, 40, "Qty ");
  // A label whose column (400 pixels) lies left of the last item's right
  // edge (402) follows that item at the normal spacing.
  editor->add_field_editor(std::make_unique<FieldEditor>(6, 50, "!"));
  editor->build_pages(CharCell{8, 16}, true);
  const EditorPage& page = *editor->page(0);

  using K = PageItem::Kind;
  struct Expect {
    K kind;
    int line, x, width;
    std::string text;
  };
  // Items on a line are 2 pixels apart: "Name " starts at 10 * 8 = 80 and is 5 * 8 = 40 wide, so
  // its box starts at 122. A line whose first field is not at column 0 opens with a blank 8 pixels
  // wide, which pushes "Born " from 8 to 10. "!" would start at 400, but the box before it ends at
  // 354 + 48 = 402, so it moves to 404.
  const Expect expected[] = {
      {K::kMessage, 1, 0, 8, " "},
      {K::kMessage, 1, 80, 40, "Name "},
      {K::kText, 1, 122, 96, "ALICE"},
      {K::kMessage, 2, 0, 40, "City "},
      {K::kText, 2, 42, 80, "LEEDS"},
      {K::kMessage, 3, 0, 8, " "},
      {K::kMessage, 3, 10, 40, "Born "},    // Column 1 is within 2 pixels of the blank.
      {K::kText, 3, 52, 80, "07/03/2024"},
      {K::kMessage, 3, 320, 32, "Qty "},
      {K::kText, 3, 354, 48, "  12"},
      {K::kMessage, 3, 404, 8, "!"},
  };
  ScriptedUi ui;
  ui.page_at(press(PageButton::kCancel));
  // The pages were built above with the 8 by 16 cell and are not built again here, so `page` stays
  // valid and the geometry is unchanged. The run is needed for its loading, which fills the boxes
  // with the record's texts.
  editor->edit(ui, *record_, true);  // Loads the entries.
  ASSERT_EQ(page.items().size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    const PageItem& item = page.items()[i];
    EXPECT_EQ(item.kind, expected[i].kind);
    EXPECT_EQ(item.line, expected[i].line);
    EXPECT_EQ(item.x, expected[i].x);
    EXPECT_EQ(item.width, expected[i].width);
    EXPECT_EQ(item.text, expected[i].text);
  }
  // Two rows skipped above the first line, none above row 3, two (rows 4
  // and 5) above row 6.
  EXPECT_EQ(page.line_count(), 4);
  EXPECT_EQ(page.line_gap(1), 32);
  EXPECT_EQ(page.line_gap(2), 0);
  EXPECT_EQ(page.line_gap(3), 32);
  // The distance between two line tops is the height of one line, 24 here, plus the gap above the
  // lower line.
  EXPECT_EQ(page.line_top(3, 24) - page.line_top(2, 24), 24 + 32);
}

TEST_F(RecordEditorTest, RowsAreSplitIntoPagesOfHighRows) {
  auto editor = make_editor(18);
  add_field(*editor, 0, 0, 10, "Name ");
  add_field(*editor, 1, 35, 10, "City ");
  add_field(*editor, 2, 36, 10, "Born ");
  add_field(*editor, 3, 40, 10, "Qty ");
  // The highest row decides the count: 40 / 18 is 2 in integer division, plus 1 gives 3 pages,
  // covering rows 0 to 17, 18 to 35 and 36 to 53. Rows 35 and 36 test both sides of a page
  // boundary.
  editor->set_page_count(40 / 18 + 1);
  editor->build_pages(CharCell{8, 16}, true);
  auto prompts = [&](int p) {
    std::vector<std::string> texts;
    for (const PageItem& item : editor->page(p)->items()) {
      if (item.kind == PageItem::Kind::kMessage && item.text != " ") texts.push_back(item.text);
    }
    return texts;
  };
  EXPECT_THAT(prompts(0), ElementsAre("Name "));
  EXPECT_THAT(prompts(1), ElementsAre("City "));
  EXPECT_THAT(prompts(2), ElementsAre("Born ", "Qty "));
  // Row 35 is the last row of page 2: 17 rows below its top.
  EXPECT_EQ(editor->page(1)->line_gap(1), 17 * 16);
  // Rows 36 and 40 on page 3: no gap, then three empty rows.
  EXPECT_EQ(editor->page(2)->line_gap(1), 0);
  // 40 - 36 - 1 = 3 empty rows lie between the two fields, 48 pixels in all.
  EXPECT_EQ(editor->page(2)->line_gap(2), 3 * 16);
}

TEST_F(RecordEditorTest, WorkingCopyHoldsTheFieldsAtTheirOffsets) {
  auto editor = make_editor();
  EXPECT_EQ(editor->field_data(0), editor->working_copy().data());
  // NAME and CITY come first, 10 + 8 = 18 bytes; data() starts behind the deletion flag, so no
  // byte is added for it.
  EXPECT_EQ(editor->field_data(2), editor->working_copy().data() + 18);
  // A field editor that would reach past the record is shortened to it.
  editor->add_field_editor(
      std::make_unique<TextFieldEditor>(0, 0, "", editor->field_data(3), 10, 50, kCalcNever, 3));
  // QTY starts at byte 26 of 30, so only 4 bytes remain for the field, whatever length its editor
  // asked for. Without the limit, a store could write past the record's data.
  EXPECT_EQ(editor->field_editors().back()->field_length(), 4);
}

}  // namespace
}  // namespace tally
