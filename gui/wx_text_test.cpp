#include "gui/wx_text.h"

#include <gtest/gtest.h>

#include "dbf/codepage.h"

namespace tally::wx {
namespace {

// What bytes look like in a widget and what comes back.
TEST(ShownText, UnchangedTextGivesBackItsBytes) {
  struct Case {
    const char* name;
    std::string bytes;
    bool through_page;
  };
  const Case cases[] = {
      {"ascii", "SMITH      ", false},
      {"utf8", "M\xC3\xBCller", false},
      {"cp1252 letter", "M\xFCller", true},
      {"cp1252 unassigned byte", "\x81\x8D", true},
      {"cut utf8 sequence", "Caf\xC3", true},
      {"overlong slash", "\xC0\xAF", true},
      {"surrogate", "\xED\xA0\x80", true},
      {"nul filled", std::string("\0\0\0", 3), false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ShownText shown(c.bytes);
    EXPECT_EQ(shown.decoded_through_page(), c.through_page);
    EXPECT_EQ(shown.bytes_for(shown.text()), c.bytes);
  }
}

// Bytes that are no UTF-8 are read through the table's code page: a cp850
// u-umlaut, the cp1252 euro sign.
TEST(ShownText, BytesThatAreNoUtf8AreReadThroughTheCodePage) {
  EXPECT_EQ(ShownText("M\x81ller", *Codepage::by_name("cp850")).text(), wxString::FromUTF8("M\xC3\xBCller"));
  EXPECT_EQ(ShownText("\x80 5").text(), wxString::FromUTF8("\xE2\x82\xAC 5"));
  EXPECT_EQ(page_to_wx("\xC6", *Codepage::by_name("cp1251")), wxString::FromUTF8("\xD0\x96"));
}

// A widget that dropped part of the text (a GTK entry ends at a NUL): if
// the user changes nothing, the file keeps its bytes.
TEST(ShownText, TextAsTheWidgetHeldItKeepsTheBytes) {
  const std::string bytes("AB\0\0", 4);
  const ShownText shown(bytes);
  EXPECT_EQ(shown.bytes_for("AB", "AB"), bytes);
  EXPECT_EQ(shown.bytes_for("ABC", "AB"), "ABC");
}

// An edited text goes back as UTF-8, whatever it was decoded from: the
// core encodes it into the table's page, or refuses it; nothing becomes
// "?" here.
TEST(ShownText, EditedTextComesBackAsUtf8) {
  EXPECT_EQ(ShownText("Cafe").bytes_for(wxString::FromUTF8("Caf\xC3\xA9")), "Caf\xC3\xA9");
  EXPECT_EQ(ShownText("Caf\xE9 ").bytes_for(wxString::FromUTF8("\xE2\x82\xAC\xD0\x96")), "\xE2\x82\xAC\xD0\x96");
}

// Message boxes cut long messages: never in the middle of a character of
// a UTF-8 text, byte-wise in any other.
TEST(CutText, KeepsAtMostTheLimitAndWholeCharacters) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t limit;
    std::string expected;
  };
  const Case cases[] = {
      {"short", "abc", 5, "abc"},
      {"exactly the limit", "abcde", 5, "abcde"},
      {"ascii", std::string(300, 'x'), 199, std::string(199, 'x')},
      {"two-byte letter cut in two", "abcd\xC3\xA9", 5, "abcd"},
      {"two-byte letter whole", "abc\xC3\xA9z", 5, "abc\xC3\xA9"},
      {"euro sign cut after one byte", "ab\xE2\x82\xAC", 3, "ab"},
      {"euro sign cut after two bytes", "ab\xE2\x82\xAC", 4, "ab"},
      {"latin1 cut byte-wise", "abcd\xE9\xE9", 5, "abcd\xE9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cut_text(c.text, c.limit), c.expected);
  }
}

TEST(ToWx, NeverShowsNothingForBytes) {
  EXPECT_EQ(to_wx("\xFF\xFE").length(), 2u);
  EXPECT_EQ(from_wx(to_wx("Gr\xC3\xBC\xC3\x9F")), "Gr\xC3\xBC\xC3\x9F");
}

}  // namespace
}  // namespace tally::wx
