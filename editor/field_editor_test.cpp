/*
 * Runs the field editors through the steps a form takes with them: build an editor over raw field
 * bytes, attach a field description and rules where the test needs them, create the page items,
 * load, change the control's text, validate, store. The bytes are then compared with what was
 * expected, and guard bytes around the field reveal a store that ran over. The table tests make a
 * new editor and page for each case. Other tests cover layout on the page and keeping a field
 * within its record.
 */
#include "editor/field_editor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/editor_page.h"
#include "expr/value.h"
#include "support/file_handle.h"
#include "testing/testing.h"
#include "dbf/codepage.h"
#include "dbf/table.h"

namespace tally {
namespace {

// A field of `length` bytes inside a larger block, with guard bytes on both
// sides that no editor may touch.
class FieldBytes {
 public:
  // Takes at most 64 bytes, since the block holds 8 + 64 + 8 and a longer field would push the
  // rear guard past its end. The '#' fill comes first, so that whatever follows a shorter field is
  // already guard.
  explicit FieldBytes(std::string_view bytes) : length_(static_cast<int>(bytes.size())) {
    std::memset(block_, '#', sizeof block_);
    std::memcpy(block_ + kGuard, bytes.data(), bytes.size());
  }
  char* data() { return block_ + kGuard; }
  int length() const { return length_; }
  std::string field() const { return std::string(block_ + kGuard, length_); }
  bool guards_intact() const {
    for (int i = 0; i < kGuard; ++i) {
      // The rear guard starts right after the field, not at the block's end: for a field of 10
      // bytes it is bytes 18 to 25, so a store one byte too long is caught.
      if (block_[i] != '#' || block_[kGuard + length_ + i] != '#') return false;
    }
    return true;
  }

 private:
  static constexpr int kGuard = 8;
  char block_[2 * kGuard + 64];
  int length_;
};

EditorPage make_page() { return EditorPage("T", 0, 0, 640, 480, CharCell{8, 16}); }

TEST(TextFieldEditorTest, ShowsBytesWithoutTrailingBlanksAndStoresCutOrPadded) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string shown;
    // One case types a NUL. Its explicit length of 5 keeps the CD behind the NUL in the input, so
    // that the cut to AB is the editor's work.
    std::string typed;
    std::string stored;
  };
  const Case cases[] = {
      {"typed longer than the field", "ABC       ", "ABC", "ABCDEFGHIJKL", "ABCDEFGHIJ"},
      {"typed shorter is blank-padded", "ABCDEFGHIJ", "ABCDEFGHIJ", "XY", "XY        "},
      {"emptied field becomes blanks", "ABC       ", "ABC", "", "          "},
      {"leading blanks are kept", "  AB      ", "  AB", " Z", " Z        "},
      {"blank field shows empty text", "          ", "", "Q", "Q         "},
      {"a typed NUL ends the text", "ABC       ", "ABC", std::string("AB\0CD", 5), "AB        "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FieldBytes field(c.bytes);
    TextFieldEditor editor(0, 0, "Name", field.data(), 10, field.length(), kCalcNever, 0);
    EditorPage page = make_page();
    editor.create_items(page);
    ASSERT_NE(editor.control(), nullptr);
    editor.load_value();
    EXPECT_EQ(editor.control()->text, c.shown);
    editor.control()->text = c.typed;
    editor.store_value();
    EXPECT_EQ(field.field(), c.stored);
    EXPECT_TRUE(field.guards_intact());
  }
}

// Bytes the entry box cannot carry survive a confirmation in which the user
// changed nothing.
TEST(TextFieldEditorTest, UnchangedTextKeepsTheStoredBytes) {
  // The length of 10 is spelled out because a string made from the bare literal would end at the
  // NUL after AB.
  const std::string bytes("AB\0\tC   \x01 ", 10);
  FieldBytes field(bytes);
  TextFieldEditor editor(0, 0, "", field.data(), 10, field.length(), kCalcNever, 0);
  EditorPage page = make_page();
  editor.create_items(page);
  editor.load_value();
  // Nothing was typed since the load, so the store has to recognise the shown text as its own and
  // leave the field alone.
  editor.store_value();
  EXPECT_EQ(field.field(), bytes);
}

TEST(DateFieldEditorTest, ShowsDayMonthAndFourDigitYear) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string shown;
  };
  // In "1994 2 5" the month is " 2" and the day " 5", two bytes each, which gives 05/02/1994.
  // Bytes that make no date show as an empty box, just as a blank date does.
  const Case cases[] = {
      {"15 February 1994", "19940215", "15/02/1994"},
      {"blank", "        ", ""},
      {"zeros, an empty date too", "00000000", ""},
      {"after 1999", "20240307", "07/03/2024"},
      {"blanks between the parts are skipped", "1994 2 5", "05/02/1994"},
      {"not a date", "ABCDEFGH", ""},
      {"a year before 1000", "07991225", "25/12/0799"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FieldBytes field(c.bytes);
    DateFieldEditor editor(0, 0, "Born", field.data(), 8, field.length(), kCalcNever, 1);
    EditorPage page = make_page();
    editor.create_items(page);
    editor.load_value();
    EXPECT_EQ(editor.control()->text, c.shown);
    // The box adds two cells to the display width of 8, so (8 + 2) * 8 = 80 pixels, while the text
    // with its two separators takes 10 characters.
    EXPECT_EQ(editor.control()->width, (8 + 2) * 8) << "the width the grid gives a visible width of 8";
    EXPECT_EQ(editor.control()->columns, 10) << "room for dd/mm/yyyy";
  }
}

// What a typed date becomes, in 2026: the stored digits, or the message
// that refuses it (the field then keeps its bytes).
TEST(DateFieldEditorTest, TypedDatesAreStoredAsDigitsOrRefused) {
  struct Case {
    const char* name;
    std::string typed;
    // An emptied date is stored as eight blanks, not as an empty string, so "" is free to mean a
    // refusal.
    std::string stored;   // "" when refused.
    std::string message;  // The refusal.
  };
  // The two-digit years pin the window's edge: with this_year 2026, 46 becomes 2046 and 47 becomes
  // 1947, so it reaches 20 years ahead. With separators, a leading four-digit part is the year;
  // otherwise the order is day, month, year, and 03/14/2024 fails on month 14.
  const Case cases[] = {
      {"dots and a four-digit year", "3.4.1995", "19950403", ""},
      {"ISO year-month-day", "2024-03-14", "20240314", ""},
      {"eight digits", "20240314", "20240314", ""},
      {"blanks around the separators", " 15 / 2 - 94 ", "19940215", ""},
      {"any non-blank separator", "1x2y2003", "20030201", ""},
      {"two-digit year inside the window's reach", "14/03/46", "20460314", ""},
      {"two-digit year past it", "14/03/47", "19470314", ""},
      {"two-digit year 00", "1/1/00", "20000101", ""},
      {"29 February of a leap year", "29/2/2024", "20240229", ""},
      {"an emptied box stores a blank date", "  ", "        ", ""},
      {"month 13", "32/13/2001", "", "Date 32/13/2001 is not a valid date for field BORN"},
      {"month first is refused", "03/14/2024", "", "Date 03/14/2024 is not a valid date for field BORN"},
      {"31 February", "2024-02-31", "", "Date 2024-02-31 is not a valid date for field BORN"},
      {"29 February of 2023", "29.2.2023", "", "Date 29.2.2023 is not a valid date for field BORN"},
      {"two separators in a row", "3//95", "", "Date 3//95 is not a valid date for field BORN"},
      {"missing year", "12.7", "", "Date 12.7 is not a valid date for field BORN"},
      {"a three-digit year", "1/2/195", "", "Date 1/2/195 is not a valid date for field BORN"},
      {"text after the date", "1/2/1995x", "", "Date 1/2/1995x is not a valid date for field BORN"},
      {"a number too large", "99999999999/1/1", "", "Date 99999999999/1/1 is not a valid date for field BORN"},
  };
  const FieldDesc desc("BORN", 'D', 8, 0, 0);
  EntryRules rules;
  rules.codepage = &Codepage::fallback();
  // Fixed, so that the century chosen for two-digit years does not move with the clock;
  // RecordEditor takes it from current_year().
  rules.this_year = 2026;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FieldBytes field("19940215");
    DateFieldEditor editor(0, 0, "Born", field.data(), 8, field.length(), kCalcNever, 1);
    // The refusals name the field from this description, BORN, not from the prompt Born.
    editor.attach(desc, rules);
    EditorPage page = make_page();
    editor.create_items(page);
    editor.load_value();
    editor.control()->text = c.typed;
    const std::optional<std::string> refusal = editor.validate();
    EXPECT_EQ(refusal.value_or(""), c.message);
    // Stores even after a refusal, to show that store_value itself keeps the old bytes.
    // FormEditor::run stores read-only editors without having validated them.
    editor.store_value();
    EXPECT_EQ(field.field(), c.stored.empty() ? "19940215" : c.stored);
    EXPECT_TRUE(field.guards_intact());
  }
}

// Confirming the form without touching a date must not change it, nor a
// blank date into a date; a date typed with two digits of year, the same as
// the year shown ends in, keeps the shown century.
TEST(DateFieldEditorTest, DateWhoseTextWasNotChangedKeepsItsBytes) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string typed;  // What the entry box holds when the form is confirmed.
    std::string stored;
  };
  // The shown year decides first: with 1930 on screen a typed 30 stays 1930, while 31 does not
  // match it and goes through the window to 2031. Zeros left alone stay zeros, because the empty
  // text is the one that was shown.
  const Case cases[] = {
      {"left alone after 1999", "20240307", "07/03/2024", "20240307"},
      {"blank left alone", "        ", "", "        "},
      {"zeros left alone", "00000000", "", "00000000"},
      {"changed day keeps 2024", "20240307", "08/03/24", "20240308"},
      {"changed day keeps 1930, though 30 alone is 2030", "19300307", "08/03/30", "19300308"},
      {"other two digits go through the window", "19300307", "08/03/31", "20310308"},
      {"unchanged 1994 writes the same digits", "19940215", "15/02/1994", "19940215"},
      {"the same date with two digits of year", "19940215", "15/02/94", "19940215"},
  };
  const FieldDesc desc("BORN", 'D', 8, 0, 0);
  EntryRules rules;
  rules.codepage = &Codepage::fallback();
  rules.this_year = 2026;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FieldBytes field(c.bytes);
    DateFieldEditor editor(0, 0, "Born", field.data(), 8, field.length(), kCalcNever, 1);
    editor.attach(desc, rules);
    EditorPage page = make_page();
    editor.create_items(page);
    editor.load_value();
    editor.control()->text = c.typed;
    EXPECT_EQ(editor.validate(), std::nullopt);
    editor.store_value();
    EXPECT_EQ(field.field(), c.stored);
  }
}

// Typed texts of number, logical and character fields as a person enters
// them (UTF-8) and the bytes stored, or the refusal.
TEST(TextFieldEditorTest, TypedValuesFollowTheRulesOfTheFieldType) {
  struct Case {
    const char* name;
    char type;
    int length;
    int decimals;
    std::string before;
    std::string typed;
    std::string stored;  // "" when refused: the field keeps `before`.
    std::string message;
  };
  // Width is judged on the finished text: 123 with two decimals becomes 123.00, six characters for
  // a field of five, and is refused, while 999.5 rounds to 1000 and just fits four. In the cp1252
  // case 11 bytes of UTF-8 become 8 encoded bytes and fill the field exactly.
  const Case cases[] = {
      {"number rounded and right-aligned", 'N', 10, 2, "          ", "1234.565", "   1234.57", ""},
      {"rounding half away from zero", 'N', 6, 1, "      ", "-0.25", "  -0.3", ""},
      {"integer field", 'N', 5, 0, "     ", " 42 ", "   42", ""},
      {"negative zero is zero", 'N', 5, 1, "     ", "-0.01", "  0.0", ""},
      {"a point alone before digits", 'N', 5, 2, "     ", ".5", " 0.50", ""},
      {"a carry that adds a digit", 'N', 4, 0, "    ", "999.5", "1000", ""},
      {"blank stays blank", 'N', 5, 0, "   12", "", "     ", ""},
      {"too long for the field", 'N', 10, 0, "         1", "123456789012", "",
       "Value 123456789012 does not fit field F"},
      {"too long once the decimals are written", 'N', 5, 2, "     ", "123", "", "Value 123 does not fit field F"},
      {"not a number", 'N', 5, 0, "     ", "abc", "", "Value abc is not a number for field F"},
      {"a comma is no decimal point", 'N', 8, 2, "        ", "12,50", "", "Value 12,50 is not a number for field F"},
      {"an exponent is not taken", 'N', 8, 0, "        ", "1e3", "", "Value 1e3 is not a number for field F"},
      {"logical lower case", 'L', 1, 0, " ", "y", "Y", ""},
      {"logical unknown", 'L', 1, 0, "T", "?", "?", ""},
      {"logical blank", 'L', 1, 0, "T", "", " ", ""},
      {"logical word", 'L', 1, 0, "T", "yes", "", "Value yes is not T, F, Y, N or ? for field F"},
      {"text in cp1252", 'C', 8, 0, "        ", "M\xC3\xBCller \xE2\x82\xAC", "M\xFCller \x80", ""},
      {"a character cp1252 lacks", 'C', 8, 0, "        ", "\xD0\x96", "",
       "Field F cannot hold the character \xD0\x96 (U+0416) in codepage cp1252"},
  };
  EntryRules rules;
  rules.codepage = &Codepage::fallback();
  rules.this_year = 2026;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FieldDesc desc("F", c.type, static_cast<uint16_t>(c.length), 0, static_cast<uint8_t>(c.decimals));
    FieldBytes field(c.before);
    TextFieldEditor editor(0, 0, "F", field.data(), c.length, field.length(), kCalcNever, 1);
    editor.attach(desc, rules);
    EditorPage page = make_page();
    editor.create_items(page);
    editor.load_value();
    editor.control()->text = c.typed;
    EXPECT_EQ(editor.validate().value_or(""), c.message);
    editor.store_value();
    EXPECT_EQ(field.field(), c.stored.empty() ? c.before : c.stored);
    EXPECT_TRUE(field.guards_intact());
  }
}

// An attached editor shows the table's bytes decoded from its code page.
TEST(TextFieldEditorTest, ShowsTheFieldDecodedFromTheCodePage) {
  const FieldDesc desc("NAME", 'C', 8, 0, 0);
  EntryRules rules;
  // In cp850 the byte 0x81 is ü, which cp1252 encodes as 0xFC, so using the wrong page would show.
  rules.codepage = Codepage::by_name("cp850");
  FieldBytes field("M\x81ller  ");
  TextFieldEditor editor(0, 0, "Name", field.data(), 8, field.length(), kCalcNever, 1);
  editor.attach(desc, rules);
  EditorPage page = make_page();
  editor.create_items(page);
  editor.load_value();
  EXPECT_EQ(editor.control()->text, "M\xC3\xBCller");
  editor.store_value();  // Unchanged: the bytes stay.
  EXPECT_EQ(field.field(), "M\x81ller  ");
  // One more letter is a real change: the text is encoded to seven bytes and padded with one blank
  // to the field's eight.
  editor.control()->text = "M\xC3\xBCllers";
  editor.store_value();
  EXPECT_EQ(field.field(), "M\x81llers ");
}

TEST(FieldEditorTest, LabelHasNoFieldAndPlacesOnlyItsPrompt) {
  FieldEditor label(4, 10, "Customer details");
  EXPECT_FALSE(label.has_field());
  EXPECT_EQ(label.field_length(), 0);
  EXPECT_EQ(label.display_width(), 0);
  EXPECT_EQ(label.calc_mode(), kCalcNever);
  // RecordEditor's add_field_editor and type_into use as_calc to find the editors that take rules
  // and typed text, so null keeps labels out of both.
  EXPECT_EQ(label.as_calc(), nullptr);
  EditorPage page = make_page();
  page.new_line();
  label.create_items(page);
  ASSERT_EQ(page.items().size(), 1u);
  EXPECT_EQ(page.items()[0].kind, PageItem::Kind::kMessage);
  EXPECT_EQ(page.items()[0].text, "Customer details");
  // Sixteen characters of 8 pixels, counted from the line's start. The label's column 10 adds
  // nothing here, because FormEditor::place_items is what steers an item to its column.
  EXPECT_EQ(label.right_edge(), 16 * 8);
  EXPECT_EQ(label.control(), nullptr);
}

TEST(FieldEditorTest, ItemsArePromptThenEntryBoxTwoPixelsFurther) {
  char bytes[12];
  struct Case {
    const char* name;
    const char* prompt;
    int display_width;
    int field_length;
    int entry_x;
    int entry_width;
    int length_kept;
    int spacing_after;  // 2 after a prompt; else what the caller had set.
  };
  // In the first case the prompt takes 6 * 8 = 48 pixels, and the box starts at 50, is (10 + 2) *
  // 8 = 96 wide and ends at 146. The width follows the display width; that the field length is
  // also 12 is a coincidence.
  const Case cases[] = {
      {"prompt and entry", "Name: ", 10, 12, 6 * 8 + 2, 12 * 8, 12, 2},
      {"no prompt", "", 10, 12, 0, 12 * 8, 12, 40},
      {"length -1 stands for the display width", "N", 5, -1, 8 + 2, 7 * 8, 5, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditorPage page = make_page();
    page.new_line();
    page.set_horizontal_spacing(40);  // Spacing before the prompt is the caller's.
    TextFieldEditor editor(0, 0, c.prompt, bytes, c.display_width, c.field_length, kCalcNever, 0);
    editor.create_items(page);
    ASSERT_NE(editor.control(), nullptr);
    EXPECT_EQ(editor.control()->kind, PageItem::Kind::kText);
    EXPECT_EQ(editor.control()->x, c.entry_x);
    EXPECT_EQ(editor.control()->width, c.entry_width);
    EXPECT_EQ(editor.right_edge(), c.entry_x + c.entry_width);
    EXPECT_EQ(editor.field_length(), c.length_kept);
    // The changed spacing does not carry over on a form: FormEditor::place_items sets it back to
    // kItemSpacing after each editor.
    EXPECT_EQ(page.horizontal_spacing(), c.spacing_after);
  }
}

TEST(FieldEditorTest, ConfinedToItsRecordItNeverReachesPastIt) {
  // A record of 20 bytes at the start of a larger block, so that the
  // misplaced fields below still point into memory that exists.
  char block[40];
  char* record = block;
  std::memset(block, 'x', sizeof block);
  TextFieldEditor inside(0, 0, "", record + 4, 10, 10, kCalcNever, 0);
  // RecordEditor::add_field_editor makes this call with its working copy. A field that fits, here
  // bytes 4 to 13, keeps its length.
  inside.confine_to(record, 20);
  EXPECT_EQ(inside.field_length(), 10);

  // Starts inside the record but claims 40 bytes; from offset 15 only 20 - 15 = 5 remain.
  TextFieldEditor overlong(0, 0, "", record + 15, 10, 40, kCalcNever, 0);
  overlong.confine_to(record, 20);
  EXPECT_EQ(overlong.field_length(), 5);

  // Offset 25 lies past the record's 20 bytes, so no part of the field can be kept. The editor
  // then counts as having no field, and FormEditor::run passes over it.
  TextFieldEditor outside(0, 0, "P", record + 25, 10, 10, kCalcNever, 0);
  outside.confine_to(record, 20);
  EXPECT_FALSE(outside.has_field());
  EditorPage page = make_page();
  outside.create_items(page);
  EXPECT_EQ(outside.control(), nullptr);
}

}  // namespace
}  // namespace tally
